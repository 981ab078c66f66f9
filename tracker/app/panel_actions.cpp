#include "tracker/app/panel_actions.h"

#include <algorithm>

void actionClearAnchors(Session& session) {
  anchors.clear();
  referenceRotations = animation[session.frame].angles;
  selectionCamera = -1;
  fixedAnchorIds.clear();
  fixedAnchorPoints.clear();
  // Serial: neighbouring bits of a vector<bool> share a word, so threads may not write them apart.
  std::fill(selectedVertices.begin(), selectedVertices.end(), false);
}

void actionResetPose(Session& session) {
  Pose<float>& pose = animation[session.frame];
  pose.translation = Vec3{0.0f, 0.0f, 0.0f};
  std::fill(pose.angles.begin(), pose.angles.end(), Vec3{0.0f, 0.0f, 0.0f});
}

void actionTrainColors(Session&) {}

void actionFilterAnimation(Session&) {}

void actionSaveAnimation(Session&) {}

void actionExportAnimation(Session&) {}

void actionAlignCameras(Session&) {}

void actionSaveCameras(Session&) {}
