/*
 * Checks a tracking workflow's results against ground truth: it loads a capture's skinned model
 * from inside its folder, poses its joints for each animation frame, and reads joint motion,
 * camera positions and mesh vertices from an FBX file through Assimp. It also reads a rig's
 * calibration files and measures joint and pixel errors between tracks. checkRig fits the rigid
 * motion that carries the original camera centres onto the saved ones, and moveWithRig applies
 * that motion to a joint track so both tracks can be compared in the same coordinates.
 */
#include "tests/e2e/workflow_check.h"

#include <assimp/scene.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <filesystem>
#include <map>

#include "kernel/format.h"
#include "tools/capture/capture_body.h"
#include "tracker/model/skeleton.h"

namespace e2e {

namespace {

Eigen::Vector3d toEigen(const Vec3& v) { return Eigen::Vector3d(v[0], v[1], v[2]); }

Eigen::Matrix<double, 3, 4> toEigen(const Mat34& m) {
  Eigen::Matrix<double, 3, 4> out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = m(r, c);
  return out;
}

// The centre of a finite camera: P (C, 1) = 0, so C = -M^-1 p4 with M the left 3x3 block.
bool projectionCentre(const Eigen::Matrix<double, 3, 4>& P, Eigen::Vector3d& centre) {
  const Eigen::Matrix3d M = P.leftCols<3>();
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(M);
  // A singular left block means the camera centre is at infinity, so there is no finite centre and
  // the function returns false.
  if (!lu.isInvertible()) return false;
  centre = -lu.solve(P.col(3));
  // The solve can still give infinite or NaN entries, and those are rejected here too.
  return centre.allFinite();
}

Eigen::Vector2d project(const Eigen::Matrix<double, 3, 4>& P, const Eigen::Vector3d& X) {
  // homogeneous() appends 1, and the result is divided by the depth p[2]; a zero depth gives inf
  // or NaN, which the callers catch with isfinite.
  const Eigen::Vector3d p = P * X.homogeneous();
  return Eigen::Vector2d(p[0] / p[2], p[1] / p[2]);
}

// The node's local transform at key k: its own transform with the channel's keys in place of
// rotation and position where the channel has them.
aiMatrix4x4 localAtKey(const aiNode& node, const aiNodeAnim* channel, unsigned k) {
  // Without a channel, the node keeps its rest transform.
  if (!channel) return node.mTransformation;
  aiVector3D scaling, position;
  aiQuaternion rotation;
  // The rest transform is split into parts so that the keys replace only the parts the channel
  // has; the other parts stay as they were.
  node.mTransformation.Decompose(scaling, rotation, position);
  if (channel->mNumRotationKeys > 0)
    rotation = channel->mRotationKeys[std::min(k, channel->mNumRotationKeys - 1)].mValue;
  if (channel->mNumPositionKeys > 0)
    position = channel->mPositionKeys[std::min(k, channel->mNumPositionKeys - 1)].mValue;
  if (channel->mNumScalingKeys > 0) scaling = channel->mScalingKeys[std::min(k, channel->mNumScalingKeys - 1)].mValue;
  return aiMatrix4x4(scaling, rotation, position);
}

Vec3 toVec3(const aiVector3D& v) { return Vec3(v.x, v.y, v.z); }

}  // namespace

bool loadCaptureModel(const std::string& folder, const std::string& file, SkinnedModel& model) {
  std::error_code error;
  // model.load gets file as given, so a relative name resolves against folder; the previous
  // directory is restored afterwards.
  const std::filesystem::path previous = std::filesystem::current_path(error);
  if (error) return false;
  std::filesystem::current_path(folder, error);
  if (error) return false;
  const bool loaded = model.load(file.c_str());
  std::filesystem::current_path(previous, error);
  // If restoring the directory fails, the result is false even when the model loaded.
  return loaded && !error;
}

JointTrack animationJoints(const SkinnedModel& model, const Animation& animation) {
  JointTrack track;
  track.reserve(animation.size());
  for (const Pose<float>& pose : animation) track.push_back(posedJoints(model, pose));
  return track;
}

JointError jointError(const JointTrack& tracked, const JointTrack& truth, int frames) {
  JointError r;
  // frames is clamped to the shorter track and to at least 0; with 0 frames the default JointError
  // is returned.
  r.frames = std::max(0, std::min({frames, static_cast<int>(tracked.size()), static_cast<int>(truth.size())}));
  std::vector<double> perFrame;
  int within = 0, count = 0;
  for (int f = 0; f < r.frames; ++f) {
    // A frame whose two sides differ in joint count compares only the joints both have.
    const size_t joints = std::min(tracked[f].size(), truth[f].size());
    double sum = 0;
    for (size_t j = 0; j < joints; ++j) {
      // Distances are scaled by 1000, and within counts those at most 50 on that scale, which
      // gives pck50.
      const double e = 1000.0 * (toEigen(tracked[f][j]) - toEigen(truth[f][j])).norm();
      sum += e;
      within += e <= 50.0;
      ++count;
      r.worstJoint = std::max(r.worstJoint, e);
    }
    // A frame with no joints counts as 0 in the mean and the median.
    perFrame.push_back(joints ? sum / joints : 0.0);
    // The comparison is strict, so maxFrame keeps the first frame that reaches the maximum.
    if (perFrame.back() > r.max) r.max = perFrame.back(), r.maxFrame = f;
  }
  if (perFrame.empty()) return r;
  for (double e : perFrame) r.mean += e / perFrame.size();
  std::vector<double> sorted = perFrame;
  std::sort(sorted.begin(), sorted.end());
  // For an even count this takes the upper middle value: with 4 frames it picks sorted[2].
  r.median = sorted[sorted.size() / 2];
  r.pck50 = count ? static_cast<double>(within) / count : 0.0;
  return r;
}

bool readFbxMotion(const std::string& path, const std::string& prefix, FbxMotion& out, std::string* why) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, 0);
  if (!scene || !scene->mRootNode) {
    *why = "Assimp cannot read " + path + ": " + importer.GetErrorString();
    return false;
  }
  if (scene->mNumAnimations != 1) {
    *why = formatString("%u animations instead of 1", scene->mNumAnimations);
    return false;
  }
  const aiAnimation& animation = *scene->mAnimations[0];
  std::map<std::string, const aiNodeAnim*> channels;
  // Channels are keyed by node name; a repeated name keeps the last channel.
  for (unsigned c = 0; c < animation.mNumChannels; ++c)
    channels[animation.mChannels[c]->mNodeName.C_Str()] = animation.mChannels[c];
  std::vector<const aiNode*> nodes;
  unsigned keys = 0;
  for (int j = 0; j < kJointCount; ++j) {
    const std::string name = prefix + jointName(j);
    const aiNode* node = scene->mRootNode->FindNode(name.c_str());
    const auto channel = channels.find(name);
    if (!node || channel == channels.end() || channel->second->mNumRotationKeys == 0) {
      *why = "no animated node " + name;
      return false;
    }
    // Every joint must have as many rotation keys as the first joint, and that count becomes the
    // number of frames.
    if (j > 0 && channel->second->mNumRotationKeys != keys) {
      *why = "joints with different key counts";
      return false;
    }
    keys = channel->second->mNumRotationKeys;
    nodes.push_back(node);
  }
  out.ticksPerSecond = animation.mTicksPerSecond;
  out.joints.assign(keys, std::vector<Vec3>(kJointCount));
  for (unsigned k = 0; k < keys; ++k) {
    for (int j = 0; j < kJointCount; ++j) {
      aiMatrix4x4 world;
      // The loop walks from the joint up to the root, multiplying each parent's local transform on
      // the left, which gives root * ... * joint. Nodes without a channel use their rest
      // transform.
      for (const aiNode* n = nodes[j]; n; n = n->mParent) {
        const auto channel = channels.find(n->mName.C_Str());
        world = localAtKey(*n, channel == channels.end() ? nullptr : channel->second, k) * world;
      }
      // The translation column of the world transform is the joint's world position.
      out.joints[k][j] = Vec3(world.a4, world.b4, world.c4);
    }
  }
  out.cameraPositions.clear();
  for (int c = 0;; ++c) {
    // Camera nodes are looked up from number 0 until the first missing one, so a gap ends the
    // list. Their positions come from rest transforms only, with no keys applied.
    const aiNode* node = scene->mRootNode->FindNode(formatString("BexolantCam%d", c).c_str());
    if (!node) break;
    aiMatrix4x4 world;
    for (const aiNode* n = node; n; n = n->mParent) world = n->mTransformation * world;
    out.cameraPositions.push_back(Vec3(world.a4, world.b4, world.c4));
  }
  out.vertexColors.clear();
  out.vertexPositions.clear();
  // Vertex data is read only when the scene has exactly one mesh. Colours are read only when
  // colour set 0 exists, so vertexColors can be empty while vertexPositions is not.
  if (scene->mNumMeshes == 1) {
    const aiMesh& mesh = *scene->mMeshes[0];
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      out.vertexPositions.push_back(toVec3(mesh.mVertices[v]));
      if (mesh.HasVertexColors(0)) {
        const aiColor4D& c = mesh.mColors[0][v];
        out.vertexColors.push_back(Vec3(c.r, c.g, c.b));
      }
    }
  }
  return true;
}

double maxJointDistance(const JointTrack& a, const JointTrack& b) {
  const size_t frames = std::min(a.size(), b.size());
  // The result is -1 when there is no common frame or any frame's joint counts differ; otherwise
  // it is the largest unscaled distance.
  if (frames == 0) return -1;
  double worst = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (a[f].size() != b[f].size()) return -1;
    for (size_t j = 0; j < a[f].size(); ++j) worst = std::max(worst, (toEigen(a[f][j]) - toEigen(b[f][j])).norm());
  }
  return worst;
}

RigCheck checkRig(const std::vector<Mat34>& original, const std::vector<Mat34>& saved,
                  const std::vector<Vec3>& points) {
  RigCheck r;
  const int n = static_cast<int>(original.size());
  // Umeyama's fit needs at least three centres.
  if (n < 3 || saved.size() != original.size()) {
    r.why = "need the same number (at least 3) of original and saved cameras";
    return r;
  }
  std::vector<Eigen::Matrix<double, 3, 4>> P0, P1;
  Eigen::Matrix3Xd from(3, n), to(3, n);
  for (int i = 0; i < n; ++i) {
    P0.push_back(toEigen(original[i]));
    P1.push_back(toEigen(saved[i]));
    Eigen::Vector3d a, b;
    if (!projectionCentre(P0.back(), a) || !projectionCentre(P1.back(), b)) {
      r.why = formatString("camera %d has no finite centre", i);
      return r;
    }
    from.col(i) = a;
    to.col(i) = b;
  }
  // Least-squares rigid motion (no scaling) of the original centres onto the saved ones.
  const Eigen::Matrix4d T = Eigen::umeyama(from, to, false);
  const Eigen::Matrix3d Q = T.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = T.topRightCorner<3, 1>();
  for (int i = 0; i < 3; ++i) {
    r.translation[i] = t[i];
    for (int j = 0; j < 3; ++j) r.rotation[i * 3 + j] = Q(i, j);
  }
  // This measures how far Q is from a proper rotation: the larger of its departure from
  // orthonormality and |det - 1|.
  r.rotationError = std::max((Q.transpose() * Q - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(),
                             std::fabs(Q.determinant() - 1.0));
  for (int i = 0; i < n; ++i) {
    // centreResidual is what remains after the fit; maxCentreShift is how far the cameras moved
    // before any fit.
    r.centreResidual = std::max(r.centreResidual, (Q * from.col(i) + t - to.col(i)).norm());
    r.maxCentreShift = std::max(r.maxCentreShift, (to.col(i) - from.col(i)).norm());
  }
  // These are the distance of the saved centres' mean from the origin and their largest absolute
  // second coordinate.
  r.centroidNorm = to.rowwise().mean().norm();
  r.maxHeight = to.row(1).cwiseAbs().maxCoeff();
  for (int i = 0; i < n; ++i)
    for (const Vec3& p : points) {
      const Eigen::Vector3d X = toEigen(p);
      // Each point is projected by the original camera, and the moved point by the saved camera;
      // the two agree when the saved rig is the original moved by (Q, t). A non-finite difference
      // is recorded as HUGE_VAL.
      const double d = (project(P0[i], X) - project(P1[i], Q * X + t)).norm();
      r.maxPixelDifference = std::max(r.maxPixelDifference, std::isfinite(d) ? d : HUGE_VAL);
    }
  r.ok = true;
  return r;
}

JointTrack moveWithRig(const RigCheck& rig, const JointTrack& track) {
  // checkRig stores rotation[i * 3 + j] = Q(i, j), so the matrix is mapped back as row-major.
  const Eigen::Matrix3d Q = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(rig.rotation);
  const Eigen::Vector3d t(rig.translation[0], rig.translation[1], rig.translation[2]);
  JointTrack out = track;
  for (std::vector<Vec3>& frame : out)
    for (Vec3& p : frame) {
      const Eigen::Vector3d q = Q * toEigen(p) + t;
      // The moved coordinates are computed in double and stored back as float.
      p = Vec3(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
    }
  return out;
}

PixelError pixelError(const JointTrack& a, const std::vector<Mat34>& rigA, const JointTrack& b,
                      const std::vector<Mat34>& rigB, int frames) {
  PixelError e;
  e.frames = std::max(0, std::min({frames, static_cast<int>(a.size()), static_cast<int>(b.size())}));
  // Cameras are paired by index, and any extra cameras in the longer rig are ignored.
  const size_t cameras = std::min(rigA.size(), rigB.size());
  double sum = 0;
  long count = 0;
  for (int f = 0; f < e.frames; ++f)
    for (size_t c = 0; c < cameras; ++c) {
      const Eigen::Matrix<double, 3, 4> Pa = toEigen(rigA[c]), Pb = toEigen(rigB[c]);
      for (size_t j = 0; j < std::min(a[f].size(), b[f].size()); ++j) {
        const double d = (project(Pa, toEigen(a[f][j])) - project(Pb, toEigen(b[f][j]))).norm();
        sum += d;
        ++count;
        e.max = std::max(e.max, std::isfinite(d) ? d : HUGE_VAL);
      }
    }
  e.mean = count ? sum / count : 0.0;
  return e;
}

bool readProjections(const std::string& folder, const std::string& pattern, int first, int last,
                     std::vector<Mat34>& out, std::string* why) {
  // On failure, out keeps the cameras read before the failing file.
  out.clear();
  const size_t at = pattern.find("%d");
  // The pattern must hold exactly one '%', and it must begin "%d": "cam%d.txt" passes, while
  // "cam%02d.txt" has no "%d" and is rejected.
  if (at == std::string::npos || pattern.find('%', at + 2) != std::string::npos) {
    *why = "the calibration pattern " + pattern + " does not hold exactly one %d";
    return false;
  }
  for (int number = first; number <= last; ++number) {
    // The number is substituted by hand: for number 3, "cam%d.txt" becomes folder/cam3.txt.
    const std::string name = folder + "/" + pattern.substr(0, at) + std::to_string(number) + pattern.substr(at + 2);
    Camera camera;
    if (!readCalibration(name, &camera)) {
      *why = "cannot read " + name;
      return false;
    }
    out.push_back(camera.P);
  }
  return true;
}

}  // namespace e2e
