// The tracking energy: the model's 3D blobs, skinned to the pose and projected into every camera,
// overlapped with that camera's 2D image blobs and weighted by colour similarity, plus the
// joint-limit and spine / neck coupling priors. Minimised by "Fit Model Pose" and every tracking step.
#pragma once

#include <vector>

#include "kernel/dense_dual.h"
#include "kernel/dual_vec.h"
#include "kernel/dynarray.h"
#include "kernel/lane_mat4.h"
#include "kernel/sparse_dual.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/fitting/blob_pair_run.h"
#include "tracker/imaging/image_blob.h"
#include "tracker/model/kinematics_dual.h"
#include "tracker/model/pose_dual.h"
#include "tracker/model/skinned_model.h"

// The model blobs as one camera sees them: those in view with their projected centre, sigma and
// colour, and for every blob the partials of u, v and sigma with respect to its posed x, y, z.
struct ProjectedBlobs {
  SeenBlobs seen;
  std::vector<float> du, dv, ds;  // three partials per blob
};

// One piece of one camera, the unit of the parallel loop: image blobs [first, end) of `camera`, and
// what they add up to: the sum of their clamped overlaps and, per model blob, the derivatives of that
// sum with respect to the blob's projected u, v and sigma.
struct TrackingPiece {
  int camera = 0, first = 0, end = 0;
  float total = 0.0f;
  std::vector<float> su, sv, ss;
  RunScratch runs;
};

// The buffers of an evaluation, kept by the problem so that evaluations do not allocate them anew;
// they hold what the last evaluation left.
struct TrackingScratch {
  DualPose pose;
  std::vector<Mat4> restInverses;   // of the joints, once per problem
  LaneMatrices skinning;            // the joint matrices
  std::vector<float> matrixValues;  // scratch of the centres' values
  std::vector<Vec3> restCentres, centreValues;
  LaneCentres posedCentres;  // the skinned centres of the last evaluation with dense gradients
  std::vector<ProjectedBlobs> cameras;
  std::vector<std::vector<ImageBlobRun>> imageRuns;  // per camera, once per problem
  std::vector<TrackingPiece> pieces;  // of the cameras with image blobs, in camera order, once per problem
  std::vector<int> order;             // the pieces in the order they are handed out
  std::vector<float> centreGradient, su, sv, ss;
};

// Filled by the caller for one fit and handed to the optimiser as its instance. The pointed-to
// data belong to the caller and must not change during the fit.
struct TrackingProblem {
  const std::vector<CameraFrame>* cameras = nullptr;  // P, K, image blobs and overlapSum of each camera
  const BlobModel* blobs = nullptr;                   // rest blobs, colorFeatures, weights
  const std::vector<Joint>* joints = nullptr;
  float scale = 1.0f;  // the frame's scale, held during the fit
  TrackingScratch scratch;
  int evaluations = 0;  // increased by one per evaluation
};

// Overlap integral of two isotropic 2D Gaussians (only x, y and sigma are read); 0 beyond three
// times the sum of the sigmas. A blob with itself gives 3.1416 sigma^2.
float gaussianOverlap(const ImageBlob& a, const ImageBlob& b);

// (4|r| + 1)(1 - |r|)^4 for |r| < 1, else 0 (a negative power counts as 0).
float wendland(float r);

// Adds the energy of params (the pose layout without scale; the scale is problem.scale) and its
// gradient to result and counts the evaluation. Adds nothing but the count when params does not
// hold the layout's entries. A camera without image blobs, or whose overlapSum is not positive,
// adds nothing; a model blob at or behind a camera's image plane (w <= 0) or whose projection is
// not finite is not seen by that camera.
void TrackBlobsEnergy(TrackingProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result);
