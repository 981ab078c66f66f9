// The body as 3D Gaussian blobs: built once from the skinned model's rest pose, body part by body
// part (k-means seeding or blobs along the bone, then a blob fit), each blob skinned to the
// skeleton by its own row of joint weights and carrying a colour and a colour feature.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tracker/blobs/blob.h"
#include "tracker/camera/camera.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// Blob count of a build of the 24-joint body.
constexpr int kBuiltBlobCount = 117;

struct BlobModel {
  std::vector<Blob> blobs;          // in build order
  std::vector<Vec3> colors;         // RGB 0..1 per blob; (1, 0, 0) after a build
  std::vector<Vec3> colorFeatures;  // (cos 2 pi h, v, sin 2 pi h) per blob; zero after a build
  Array2D<float> weights;           // width J, height B: (j, b) is joint j's weight of blob b
  bool colorsTrained = false;       // set by trainColors; false after a build

  // Replaces the whole model by the 117 blobs fitted to model's rest pose (joints 0 .. 21 by
  // number; needs J >= 22). False, with a message naming the body part and the model unchanged,
  // when a clustered part (Head, Spine1) has fewer usable vertices than blobs. Draws its seeds
  // from crtRand.
  bool build(const SkinnedModel& model);

  // The blob centres in pose: skinned from the rest pose with `weights`, then scale and translation.
  std::vector<Vec3> posedCentres(const SkinnedModel& model, const Pose<float>& pose) const;

  // weights := per blob the sum of the skin-weight rows of the vertices whose nearest blob surface
  // it is (| |v - c_b| - sigma_b | smallest, the lower index on a tie), each row divided by its sum.
  // A blob that is the nearest of no weighted vertex takes the row of the weighted vertex nearest
  // its own surface. False, with a message and weights unchanged, when no vertex is weighted.
  bool computeWeights(const std::vector<Vec3>& vertices, const Array2D<float>& vertexWeights);

  // Colours and colour features from the pixels of the posed blobs in every camera's frame; the
  // colours count as trained from then on.
  void trainColors(const std::vector<CameraFrame>& frames, const SkinnedModel& model, const Pose<float>& pose);
};

// k blobs clustered from the vertices of joint (weight above 0.5) into out: the centres start at
// the first k seeds when seeds are given, otherwise at distinct vertices of weight at least 0.5
// drawn with crtRand; then `iterations` passes of nearest-centre assignment and means (the centres
// stay at the seeds with keepSeeds). Each sigma is the root of the mean squared distance of its
// vertices to the centre they were assigned to in the last pass; a cluster that a pass leaves
// empty keeps its centre, and its sigma is then the distance to the part's nearest vertex. False,
// with a message naming the joint, when there are fewer seeds than k, or fewer than k vertices of
// weight at least 0.5 (seeds) or above 0.5 (members).
bool kMeansBodyPart(const std::vector<Vec3>& vertices, const Array2D<float>& vertexWeights,
                    const std::vector<Vec3>& seeds, int k, int joint, int iterations, bool keepSeeds,
                    std::vector<Blob>& out);
