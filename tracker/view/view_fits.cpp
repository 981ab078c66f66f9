/*
 * Runs the fits of one GUI frame on animation[frame]. The anchor fit packs the pose into a flat
 * parameter array, with or without scale, and points an AlignProblem at the inputs. It minimizes
 * the alignment energy and unpacks the result only when the result is well formed. runViewFits
 * calls the anchor fit, then the model fit, then the tracking step, so each one starts from the
 * pose the previous one left.
 */
#include "tracker/view/view_fits.h"

#include <cmath>

#include "tracker/fitting/align_energy.h"
#include "tracker/fitting/fit_drivers.h"
#include "tracker/fitting/tracking_step.h"

namespace {

// Any NaN or infinite entry fails the check.
bool allFinite(const DynArray<float>& v) {
  for (int i = 0; i < v.count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

bool fitPoseToAnchors(const AnchorFitInput& in, int iterations, Pose<float>& pose) {
  // The same choice selects the unpack function below, so the parameter layouts match.
  const DynArray<float> start = in.optimizeScale ? packPoseWithScale(pose) : packPose(pose);
  AlignProblem problem;
  problem.cameras = in.cameraFrames;
  problem.anchors = in.anchors;
  problem.samples = in.samples;
  // in.samples is dereferenced here, so it must not be null.
  problem.sampleWeights = &in.samples->weights;
  problem.fixedIds = in.fixedIds;
  problem.fixedPositions = in.fixedPoints;
  problem.joints = &in.model->joints;
  problem.referenceAngles = in.referenceAngles;
  problem.anglePriorWeight = in.anglePriorWeight;
  // Without scale optimization, the pose's scale is held fixed. With it, this field is 0 and the
  // scale is a parameter.
  problem.fixedScale = in.optimizeScale ? 0.0f : pose.scale;
  problem.scaleIsParameter = in.optimizeScale;
  // An iteration count of 0 or less still runs one iteration.
  const DynArray<float> result = minimizeAlignEnergy(problem, start, iterations > 0 ? iterations : 1);
  // On failure, pose keeps its previous value.
  if (result.count != start.count || !allFinite(result)) return false;
  return in.optimizeScale ? unpackPoseWithScale(result, pose) : unpackPose(result, pose);
}

void runViewFits(Session& s) {
  // The frame is checked before animation is indexed.
  if (s.frame < 0 || static_cast<size_t>(s.frame) >= animation.size()) return;
  if (!anchors.empty()) {
    const AnchorFitInput input{&s.cameraFrames,     &anchors,           &anchorSamples,
                               &fixedAnchorIds,     &fixedAnchorPoints, &s.model,
                               &referenceRotations, anglePriorWeight,   optimizeScale};
    fitPoseToAnchors(input, kAnchorFitIterations, animation[s.frame]);
  }
  if (fitRequested) {
    fitModelPose(s.cameraFrames, blobModel, s.model, animation, s.frame, optimizationIterations);
    // Clearing the flag makes "Fit Model Pose" run once per request.
    fitRequested = false;
  }
  if (trackingDirection != 0)
    trackingStep(s.cameraFrames, blobModel, s.model, animation, s.frame, trackingDirection, optimizationIterations,
                 posePredictionVelocity);
}
