// The exported file read back by an independent FBX importer (Assimp): mesh, colours, skeleton,
// skin weights, cameras and the animation must come out as the tracker holds them.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "export_fixture.h"
#include "tracker/export/fbx_export.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skeleton.h"

namespace {

using Key = std::tuple<float, float, float>;

class AssimpReadback : public ::testing::Test {
 protected:
  static constexpr int kFrames = 12;
  static TempDir* folder;
  static SkinnedModel* model;
  static Animation* animation;
  static Assimp::Importer* importer;
  static const aiScene* scene;

  static void SetUpTestSuite() {
    folder = new TempDir("export_test_");
    model = new SkinnedModel;
    ASSERT_TRUE(loadSampleModel(*folder, *model));
    animation = new Animation(makeTestAnimation(kFrames));
    const std::string path = folder->file("capture.fbx");
    bool ok = false;
    captureStdout([&] { ok = exportFbx(*model, *animation, makeTestCameras(), path, 30.0f); });
    ASSERT_TRUE(ok);
    importer = new Assimp::Importer;
    // Assimp gives every triangle corner its own vertex; the tests map them back by position.
    scene = importer->ReadFile(path, 0);
    ASSERT_NE(scene, nullptr) << importer->GetErrorString();
  }
  static void TearDownTestSuite() {
    delete importer;
    delete animation;
    delete model;
    delete folder;
  }

  // Model vertex index of every imported vertex, matched by position.
  std::vector<int> vertexMap(const aiMesh& mesh) const {
    std::map<Key, int> byPosition;
    for (size_t v = 0; v < model->vertices.size(); ++v) {
      const Vec3& p = model->vertices[v];
      byPosition[Key(p[0], p[1], p[2])] = static_cast<int>(v);
    }
    std::vector<int> map(mesh.mNumVertices, -1);
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
      const aiVector3D& p = mesh.mVertices[i];
      const auto it = byPosition.find(Key(p.x, p.y, p.z));
      if (it != byPosition.end()) map[i] = it->second;
    }
    return map;
  }

  static const aiNode* node(const std::string& name) { return scene->mRootNode->FindNode(name.c_str()); }
};
TempDir* AssimpReadback::folder = nullptr;
SkinnedModel* AssimpReadback::model = nullptr;
Animation* AssimpReadback::animation = nullptr;
Assimp::Importer* AssimpReadback::importer = nullptr;
const aiScene* AssimpReadback::scene = nullptr;

TEST_F(AssimpReadback, OneMeshWithTheModelsVerticesTrianglesAndColours) {
  ASSERT_EQ(scene->mNumMeshes, 1u);
  const aiMesh& mesh = *scene->mMeshes[0];
  EXPECT_EQ(mesh.mNumFaces, model->triangles.size());
  ASSERT_TRUE(mesh.HasVertexColors(0));
  const std::vector<int> map = vertexMap(mesh);
  std::vector<bool> seen(model->vertices.size(), false);
  for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
    ASSERT_GE(map[i], 0) << "imported vertex " << i << " is no model vertex";
    seen[map[i]] = true;
    const Vec3& c = model->vertexColors[map[i]];
    const aiColor4D& got = mesh.mColors[0][i];
    EXPECT_NEAR(got.r, c[0], 1e-6);
    EXPECT_NEAR(got.g, c[1], 1e-6);
    EXPECT_NEAR(got.b, c[2], 1e-6);
    EXPECT_EQ(got.a, 1.0f);
  }
  // The positions are distinct, so every model vertex must come back, and no other.
  for (size_t v = 0; v < seen.size(); ++v) EXPECT_TRUE(seen[v]) << "model vertex " << v << " missing";
  // Every triangle comes back with its corners in order (up to rotation of the corners).
  std::map<std::tuple<int, int, int>, int> triangles;
  for (const Vec3i& t : model->triangles) ++triangles[std::make_tuple(t[0], t[1], t[2])];
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    ASSERT_EQ(mesh.mFaces[f].mNumIndices, 3u);
    int c[3];
    for (int k = 0; k < 3; ++k) c[k] = map[mesh.mFaces[f].mIndices[k]];
    const bool found = triangles.count(std::make_tuple(c[0], c[1], c[2])) ||
                       triangles.count(std::make_tuple(c[1], c[2], c[0])) ||
                       triangles.count(std::make_tuple(c[2], c[0], c[1]));
    EXPECT_TRUE(found) << "face " << f;
  }
}

TEST_F(AssimpReadback, TwentyFourJointsWithNamesHierarchyAndOffsets) {
  for (int j = 0; j < kJointCount; ++j) {
    const std::string name = std::string("SmplSkeleton") + jointName(j);
    const aiNode* n = node(name);
    ASSERT_NE(n, nullptr) << name;
    const int parent = model->joints[j].parent;
    if (parent < 0) {
      EXPECT_EQ(n->mParent, scene->mRootNode);
    } else {
      ASSERT_NE(n->mParent, nullptr);
      EXPECT_EQ(std::string(n->mParent->mName.C_Str()), std::string("SmplSkeleton") + jointName(parent));
    }
    const aiMatrix4x4& t = n->mTransformation;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i][3], model->joints[j].offset[i], 1e-6) << name;
  }
  EXPECT_NE(node("SmplSkeletonPelvis"), nullptr);
  EXPECT_NE(node("Mesh"), nullptr);
}

TEST_F(AssimpReadback, SkinWeightsEqualTheModels) {
  const aiMesh& mesh = *scene->mMeshes[0];
  ASSERT_EQ(mesh.mNumBones, static_cast<unsigned>(kJointCount));
  const std::vector<int> map = vertexMap(mesh);
  for (unsigned b = 0; b < mesh.mNumBones; ++b) {
    const aiBone& bone = *mesh.mBones[b];
    int j = -1;
    for (int k = 0; k < kJointCount; ++k)
      if (std::string("SmplSkeleton") + jointName(k) == bone.mName.C_Str()) j = k;
    ASSERT_GE(j, 0) << bone.mName.C_Str();
    // Every imported vertex carries the weight of the model vertex it came from, zeros included.
    std::vector<int> count(mesh.mNumVertices, 0);
    for (unsigned w = 0; w < bone.mNumWeights; ++w) {
      const unsigned i = bone.mWeights[w].mVertexId;
      ASSERT_LT(i, mesh.mNumVertices);
      ++count[i];
      ASSERT_NEAR(bone.mWeights[w].mWeight, model->weights(j, map[i]), 1e-6) << "joint " << j << " vertex " << map[i];
    }
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) ASSERT_EQ(count[i], 1) << "joint " << j << " vertex " << map[i];
  }
}

TEST_F(AssimpReadback, CamerasAtTheirPositions) {
  const std::vector<ExportCamera> cameras = makeTestCameras();
  ASSERT_EQ(scene->mNumCameras, cameras.size());
  for (const ExportCamera& c : cameras) {
    const aiNode* n = node(c.name);
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_EQ(n->mParent, scene->mRootNode);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(n->mTransformation[i][3], c.position[i], 1e-6) << c.name;
    bool named = false;
    for (unsigned i = 0; i < scene->mNumCameras; ++i) named |= c.name == scene->mCameras[i]->mName.C_Str();
    EXPECT_TRUE(named) << c.name;
  }
}

// Assimp samples the curves into quaternions per key; converted to matrices they must equal
// the pose's joint rotations, and the root's position keys the translation plus its offset.
TEST_F(AssimpReadback, AnimationRotationsEqualThePoses) {
  ASSERT_EQ(scene->mNumAnimations, 1u);
  const aiAnimation& anim = *scene->mAnimations[0];
  EXPECT_DOUBLE_EQ(anim.mTicksPerSecond, 30.0);  // the scene's time mode: the video's rate
  int jointsFound = 0;
  for (unsigned ch = 0; ch < anim.mNumChannels; ++ch) {
    const aiNodeAnim& channel = *anim.mChannels[ch];
    int j = -1;
    for (int k = 0; k < kJointCount; ++k)
      if (std::string("SmplSkeleton") + jointName(k) == channel.mNodeName.C_Str()) j = k;
    ASSERT_GE(j, 0) << channel.mNodeName.C_Str();
    ++jointsFound;
    ASSERT_EQ(channel.mNumRotationKeys, static_cast<unsigned>(kFrames));
    for (int k : {0, 1, 5, kFrames - 1}) {
      const aiQuatKey& key = channel.mRotationKeys[k];
      EXPECT_NEAR(key.mTime, k, 1e-6);  // one key per frame of the time mode
      const aiMatrix3x3 got = key.mValue.GetMatrix();
      const Mat3 expected = eulerToMatrix((*animation)[k].angles[j]);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(got[r][c], expected(r, c), 1e-4) << "joint " << j << " frame " << k << " (" << r << c << ")";
    }
    if (j == 0) {
      ASSERT_EQ(channel.mNumPositionKeys, static_cast<unsigned>(kFrames));
      for (int k : {0, 3, kFrames - 1})
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(channel.mPositionKeys[k].mValue[i], (*animation)[k].translation[i] + model->joints[0].offset[i],
                      1e-5);
    }
  }
  EXPECT_EQ(jointsFound, kJointCount);
}

// Value of a node's keys at time t (ticks): the neighbouring keys interpolated (linearly, or
// spherically for rotations), the first or last key outside their span; fallback without keys.
aiVector3D vectorAt(const aiVectorKey* keys, unsigned n, double t, const aiVector3D& fallback) {
  if (n == 0) return fallback;
  if (t <= keys[0].mTime) return keys[0].mValue;
  for (unsigned i = 0; i + 1 < n; ++i)
    if (t <= keys[i + 1].mTime) {
      const double f = (t - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
      return keys[i].mValue + static_cast<ai_real>(f) * (keys[i + 1].mValue - keys[i].mValue);
    }
  return keys[n - 1].mValue;
}
aiQuaternion rotationAt(const aiQuatKey* keys, unsigned n, double t, const aiQuaternion& fallback) {
  if (n == 0) return fallback;
  if (t <= keys[0].mTime) return keys[0].mValue;
  for (unsigned i = 0; i + 1 < n; ++i)
    if (t <= keys[i + 1].mTime) {
      const double f = (t - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
      aiQuaternion q;
      aiQuaternion::Interpolate(q, keys[i].mValue, keys[i + 1].mValue, static_cast<ai_real>(f));
      return q;
    }
  return keys[n - 1].mValue;
}

// Global transform of node at time t: every node's channel evaluated at t, its static transform
// where it has no channel, composed up to the scene root.
aiMatrix4x4 globalAt(const aiNode* node, const aiAnimation& anim, double t) {
  aiMatrix4x4 g;
  for (; node; node = node->mParent) {
    aiMatrix4x4 local = node->mTransformation;
    for (unsigned c = 0; c < anim.mNumChannels; ++c) {
      const aiNodeAnim& ch = *anim.mChannels[c];
      if (ch.mNodeName != node->mName) continue;
      aiVector3D scale, position;
      aiQuaternion rotation;
      node->mTransformation.Decompose(scale, rotation, position);
      position = vectorAt(ch.mPositionKeys, ch.mNumPositionKeys, t, position);
      rotation = rotationAt(ch.mRotationKeys, ch.mNumRotationKeys, t, rotation);
      scale = vectorAt(ch.mScalingKeys, ch.mNumScalingKeys, t, scale);
      local = aiMatrix4x4(scale, rotation, position);
    }
    g = local * g;
  }
  return g;
}

// What a consumer of the file shows: every imported vertex skinned from the bones' offset matrices,
// the node animation at the frame's time and the weights, against the tracker's own skinning of
// the same poses with their scale and translation (frame 0's scale is the animation's scale).
TEST(AssimpSkinning, PosedVerticesEqualTheTrackersSkinning) {
  constexpr int kFrames = 12;
  constexpr float kScale = 0.9f;
  TempDir folder("export_test_");
  SkinnedModel model;
  ASSERT_TRUE(loadSampleModel(folder, model));
  const Animation animation = makeTestAnimation(kFrames, kScale);
  const std::string path = folder.file("skinned.fbx");
  bool ok = false;
  captureStdout([&] { ok = exportFbx(model, animation, makeTestCameras(), path, 30.0f); });
  ASSERT_TRUE(ok);
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  ASSERT_EQ(scene->mNumMeshes, 1u);
  ASSERT_EQ(scene->mNumAnimations, 1u);
  const aiMesh& mesh = *scene->mMeshes[0];
  const aiAnimation& anim = *scene->mAnimations[0];
  const aiNode* meshNode = scene->mRootNode->FindNode("Mesh");
  ASSERT_NE(meshNode, nullptr);
  ASSERT_EQ(mesh.mNumBones, static_cast<unsigned>(kJointCount));

  // The file holds the vertices scaled by frame 0's scale in float, as the export scales them.
  std::map<Key, int> byPosition;
  for (size_t v = 0; v < model.vertices.size(); ++v) {
    Vec3 p = model.vertices[v];
    for (int i = 0; i < 3; ++i) p[i] *= kScale;
    byPosition[Key(p[0], p[1], p[2])] = static_cast<int>(v);
  }
  std::vector<int> map(mesh.mNumVertices, -1);
  for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
    const aiVector3D& p = mesh.mVertices[i];
    const auto it = byPosition.find(Key(p.x, p.y, p.z));
    ASSERT_NE(it, byPosition.end()) << "imported vertex " << i << " is no model vertex";
    map[i] = it->second;
  }

  for (int k : {0, kFrames / 2, kFrames - 1}) {
    const double t = k * anim.mTicksPerSecond / 30.0;  // frame k's time in the animation's ticks
    aiMatrix4x4 toMesh = globalAt(meshNode, anim, t);
    toMesh.Inverse();
    std::vector<aiVector3D> posed(mesh.mNumVertices, aiVector3D(0, 0, 0));
    std::vector<double> weightSum(mesh.mNumVertices, 0.0);
    for (unsigned b = 0; b < mesh.mNumBones; ++b) {
      const aiBone& bone = *mesh.mBones[b];
      const aiNode* boneNode = scene->mRootNode->FindNode(bone.mName);
      ASSERT_NE(boneNode, nullptr) << bone.mName.C_Str();
      const aiMatrix4x4 m = toMesh * globalAt(boneNode, anim, t) * bone.mOffsetMatrix;
      for (unsigned w = 0; w < bone.mNumWeights; ++w) {
        const aiVertexWeight& vw = bone.mWeights[w];
        ASSERT_LT(vw.mVertexId, mesh.mNumVertices);
        posed[vw.mVertexId] += vw.mWeight * (m * mesh.mVertices[vw.mVertexId]);
        weightSum[vw.mVertexId] += vw.mWeight;
      }
    }
    const Pose<float>& pose = animation[k];
    std::vector<Vec3> expected =
        skinVertices(model.vertices, model.weights, model.joints, {}, model.joints, pose.angles);
    const Mat4 st = scaleTranslationMatrix(pose);
    double maxError = 0.0;
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
      ASSERT_NEAR(weightSum[i], 1.0, 1e-5) << "vertex " << map[i];
      const Vec4 e = st * Vec4(expected[map[i]][0], expected[map[i]][1], expected[map[i]][2], 1.0f);
      for (int c = 0; c < 3; ++c) maxError = std::max(maxError, std::fabs(double(posed[i][c]) - e[c]));
    }
    std::printf("frame %d: largest posed-vertex difference %.6f mm\n", k, 1000.0 * maxError);
    EXPECT_LE(1000.0 * maxError, 0.1) << "frame " << k;
  }
}

// Assimp's own consistency checks of the imported scene pass as well.
TEST(AssimpValidation, ExportedSceneValidates) {
  TempDir folder("export_test_");
  SkinnedModel model;
  ASSERT_TRUE(loadSampleModel(folder, model));
  const std::string path = folder.file("validate.fbx");
  bool ok = false;
  captureStdout([&] { ok = exportFbx(model, makeTestAnimation(3), makeTestCameras(), path, 25.0f); });
  ASSERT_TRUE(ok);
  Assimp::Importer importer;
  EXPECT_NE(importer.ReadFile(path, aiProcess_ValidateDataStructure), nullptr) << importer.GetErrorString();
}

}  // namespace
