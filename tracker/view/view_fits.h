// The fits that the tracking view runs after drawing: the anchor fit of every GUI frame while 2D
// anchors exist, "Fit Model Pose" on request and the tracking fit with the pose prediction.
#pragma once

#include <vector>

#include "tracker/camera/camera.h"
#include "tracker/fitting/anchor.h"
#include "tracker/fitting/anchor_samples.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"
#include "tracker/view/app_state.h"

// Iterations of the anchor fit in one GUI frame.
constexpr int kAnchorFitIterations = 5;

// What the anchor fit reads besides the pose.
struct AnchorFitInput {
  const std::vector<CameraFrame>* cameraFrames;
  const std::vector<Anchor>* anchors;
  const AnchorSampleSet* samples;
  const std::vector<int>* fixedIds;
  const std::vector<Vec3>* fixedPoints;
  const SkinnedModel* model;
  const std::vector<Vec3>* referenceAngles;
  float anglePriorWeight;
  bool optimizeScale;  // the scale is a parameter; otherwise the pose's scale is held
};

// A few iterations of the anchor alignment energy from pose, the result written into pose. A result
// holding a non-finite entry (or of the wrong size) changes nothing; false then.
bool fitPoseToAnchors(const AnchorFitInput& input, int iterations, Pose<float>& pose);

// The fits of one GUI frame on animation[session.frame], in order: the anchor fit when anchors
// exist, "Fit Model Pose" when fitRequested (cleared afterwards), the tracking fit and the
// prediction of the next frame when trackingDirection is not 0.
void runViewFits(Session& session);
