// A synthetic tracking scene for tests and benchmarks: the sample body as a skinned model, a blob
// model clustered from its vertices, cameras on a ring around it, and camera frames rendered from
// the posed blobs (each blob a disc of its colour on a black background) and run through the
// image pipeline (regions of interest, background subtraction, image blobs).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/imaging/background.h"
#include "tracker/imaging/image_blobs.h"
#include "tracker/imaging/rois.h"
#include "tracker/model/pose.h"
#include "tracker/model/skeleton.h"
#include "tracker/model/skinned_model.h"

namespace scene {

// The sample body as the tracker holds a loaded model (joints as offsets, rest vertices, weights);
// also sets the global joint limits.
inline SkinnedModel sampleModel(const SampleBody& body) {
  SkinnedModel model;
  model.meshFile = "body.obj";
  for (int j = 0; j < static_cast<int>(body.parents.size()); ++j) {
    const int p = body.parents[j];
    const Vec3 offset = p < 0 ? body.jointPositions[j] : body.jointPositions[j] - body.jointPositions[p];
    model.joints.push_back(Joint{offset, p});
  }
  model.vertices = body.vertices;
  model.triangles = body.triangles;
  model.weights = body.weights;
  model.vertexColors = body.colors;
  model.jointLimits(jointLowerLimits, jointUpperLimits);
  return model;
}

// About `target` blobs clustered from the vertices, joint by joint (each vertex to its strongest
// joint, blob counts in proportion to the vertex counts, three k-means passes from evenly spaced
// seeds); sigma the RMS distance to the cluster, weights the mean skin weights of the cluster,
// colour and colour feature of the cluster's first vertex.
inline BlobModel clusteredBlobs(const SampleBody& body, int target) {
  const int n = static_cast<int>(body.vertices.size());
  const int joints = body.weights.width;
  std::vector<std::vector<int>> members(joints);
  for (int v = 0; v < n; ++v) {
    int best = 0;
    for (int j = 1; j < joints; ++j)
      if (body.weights(j, v) > body.weights(best, v)) best = j;
    members[best].push_back(v);
  }
  BlobModel model;
  std::vector<std::vector<float>> weightRows;
  for (int j = 0; j < joints; ++j) {
    const std::vector<int>& m = members[j];
    if (m.empty()) continue;
    const int k = std::max(1, static_cast<int>(std::lround(static_cast<double>(target) * m.size() / n)));
    std::vector<Vec3> centres;
    for (int c = 0; c < k; ++c) centres.push_back(body.vertices[m[(c * m.size()) / k]]);
    std::vector<int> assigned(m.size(), 0);
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<Vec3> sums(k, Vec3(0.0f, 0.0f, 0.0f));
      std::vector<int> counts(k, 0);
      for (size_t i = 0; i < m.size(); ++i) {
        const Vec3& p = body.vertices[m[i]];
        int best = 0;
        for (int c = 1; c < k; ++c)
          if (norm(p - centres[c]) < norm(p - centres[best])) best = c;
        assigned[i] = best;
        sums[best] += p;
        ++counts[best];
      }
      for (int c = 0; c < k; ++c)
        if (counts[c] > 0) centres[c] = sums[c] / static_cast<float>(counts[c]);
    }
    for (int c = 0; c < k; ++c) {
      double squares = 0.0;
      int count = 0, first = -1;
      std::vector<float> row(joints, 0.0f);
      for (size_t i = 0; i < m.size(); ++i) {
        if (assigned[i] != c) continue;
        const float d = norm(body.vertices[m[i]] - centres[c]);
        squares += static_cast<double>(d) * d;
        ++count;
        if (first < 0) first = m[i];
        for (int jj = 0; jj < joints; ++jj) row[jj] += body.weights(jj, m[i]);
      }
      if (count == 0) continue;
      float sum = 0.0f;
      for (float w : row) sum += w;
      for (float& w : row) w /= sum;
      model.blobs.push_back(
          Blob{centres[c][0], centres[c][1], centres[c][2], static_cast<float>(std::sqrt(squares / count))});
      model.colors.push_back(body.colors[first]);
      model.colorFeatures.push_back(colorFeature(rgbToHsv(body.colors[first])));
      weightRows.push_back(row);
    }
  }
  model.weights = Array2D<float>(joints, static_cast<int>(weightRows.size()));
  for (int b = 0; b < model.weights.height; ++b)
    for (int j = 0; j < joints; ++j) model.weights(j, b) = weightRows[b][j];
  return model;
}

// A camera at centre looking at target, focal length f in pixels, principal point (cx, cy).
inline Camera lookAtCamera(const Vec3& centre, const Vec3& target, float f, float cx, float cy) {
  Camera camera;
  const Vec3 forward = normalize(target - centre);
  const Vec3 right = normalize(cross(forward, Vec3(0.0f, 1.0f, 0.0f)));
  const Vec3 down = cross(forward, right);
  camera.R = Mat3(right[0], right[1], right[2], down[0], down[1], down[2], forward[0], forward[1], forward[2]);
  camera.K = Mat3(f, 0.0f, cx, 0.0f, f, cy, 0.0f, 0.0f, 1.0f);
  camera.C = centre;
  rebuildProjection(camera);
  return camera;
}

// count cameras on a ring of the given radius at 1.3 m, looking at the body's middle; the focal
// length makes the 1.8 m body fill about 80 % of the image height.
inline std::vector<Camera> ringCameras(int count, int width, int height, float radius = 3.5f) {
  std::vector<Camera> cameras;
  const float f = 0.8f * height * radius / 1.8f;
  for (int c = 0; c < count; ++c) {
    const float a = 6.2831853f * (c + 0.125f) / count;
    const Vec3 centre(radius * std::sin(a), 1.3f, radius * std::cos(a));
    cameras.push_back(lookAtCamera(centre, Vec3(0.0f, 0.9f, 0.0f), f, 0.5f * width, 0.5f * height));
  }
  return cameras;
}

// The camera's image of the posed blobs: every blob in front of the camera a disc of radius
// f sigma / w in its colour, far ones first; black elsewhere.
inline Array2D<RGB8> renderBlobs(const Camera& camera, int width, int height, const BlobModel& blobs,
                                 const std::vector<Vec3>& centres) {
  Array2D<RGB8> image(width, height);
  for (int i = 0; i < width * height; ++i) image[i] = RGB8(0, 0, 0);
  const float f = (std::fabs(camera.K.e[0]) + std::fabs(camera.K.e[4])) * 0.5f;
  std::vector<std::pair<float, int>> order;
  for (size_t b = 0; b < centres.size(); ++b) {
    const Vec3 q = camera.P * homogeneous(centres[b]);
    if (q[2] > 0.0f) order.push_back({-q[2], static_cast<int>(b)});
  }
  std::sort(order.begin(), order.end());
  for (const auto& entry : order) {
    const int b = entry.second;
    const Vec3 q = camera.P * homogeneous(centres[b]);
    const float u = q[0] / q[2], v = q[1] / q[2], r = f * blobs.blobs[b].sigma / q[2];
    const Vec3 c = blobs.colors[b] * 255.0f;
    const RGB8 colour(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
    const int x0 = std::max(0, static_cast<int>(std::floor(u - r))), x1 = std::min(width - 1, static_cast<int>(u + r));
    const int y0 = std::max(0, static_cast<int>(std::floor(v - r))), y1 = std::min(height - 1, static_cast<int>(v + r));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float dx = x + 0.5f - u, dy = y + 0.5f - v;
        if (dx * dx + dy * dy <= r * r) image(x, y) = colour;
      }
  }
  return image;
}

// Camera frames of the body in truePose, seen by cameras: rendered images, then the pipeline with
// regions of interest from roiPose (the pose estimate the tracker would have), a black background,
// the given threshold and cell size.
inline std::vector<CameraFrame> renderFrames(const std::vector<Camera>& cameras, int width, int height,
                                             const BlobModel& blobs, const SkinnedModel& model,
                                             const Pose<float>& truePose, const Pose<float>& roiPose,
                                             float threshold = 96.0f, int cellSize = 4) {
  initBackgroundLut();
  const std::vector<Vec3> centres = blobs.posedCentres(model, truePose);
  std::vector<CameraFrame> frames(cameras.size());
  for (size_t c = 0; c < cameras.size(); ++c) {
    frames[c].camera = cameras[c];
    frames[c].image = renderBlobs(cameras[c], width, height, blobs, centres);
  }
  const std::vector<ImageRoi> rois = computeRois(blobs, model, roiPose, frames);
  Array2D<RGB8> black(width, height);
  for (int i = 0; i < width * height; ++i) black[i] = RGB8(0, 0, 0);
  for (size_t c = 0; c < cameras.size(); ++c) subtractBackground(black, threshold, rois[c], &frames[c]);
  extractImageBlobs(rois, cellSize, frames);
  return frames;
}

// A pose within the joint limits: a step with bent knee and elbows, raised arms, turned torso.
inline Pose<float> walkingPose() {
  Pose<float> pose = makeRestPose(1.0f);
  pose.translation = Vec3(0.05f, 0.02f, -0.04f);
  pose.angles[0] = Vec3(0.05f, 0.3f, 0.0f);
  pose.angles[1] = Vec3(-0.35f, 0.0f, 0.05f);
  pose.angles[2] = Vec3(0.25f, 0.0f, -0.05f);
  pose.angles[4] = Vec3(-0.5f, 0.0f, 0.0f);
  pose.angles[16] = Vec3(0.0f, 0.2f, -0.6f);
  pose.angles[17] = Vec3(0.0f, -0.2f, 0.5f);
  pose.angles[18] = Vec3(0.0f, 0.8f, 0.0f);
  pose.angles[19] = Vec3(0.0f, -0.6f, 0.0f);
  return pose;
}

// RMS distance between the blob centres of two poses.
inline float centreRms(const BlobModel& blobs, const SkinnedModel& model, const Pose<float>& a, const Pose<float>& b) {
  const std::vector<Vec3> ca = blobs.posedCentres(model, a), cb = blobs.posedCentres(model, b);
  double sum = 0.0;
  for (size_t i = 0; i < ca.size(); ++i) {
    const float d = norm(ca[i] - cb[i]);
    sum += static_cast<double>(d) * d;
  }
  return static_cast<float>(std::sqrt(sum / ca.size()));
}

}  // namespace scene
