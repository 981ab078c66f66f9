#include "tracker/app/panel_actions.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/atomic_file.h"
#include "platform/gui/gui.h"
#include "tracker/app/command_line.h"
#include "tracker/blobs/vertex_colors.h"
#include "tracker/camera/rig_align.h"
#include "tracker/export/export_camera.h"
#include "tracker/export/fbx_export.h"
#include "tracker/video/video_source.h"

namespace {

// The blob fits weigh every overlap by colour similarity: with the colours of a fresh build a fit
// barely moves the body, and a tracking run would step through the whole video leaving its frames
// as they were. A fit asked for on them says so and does not start; true when the colours are trained.
bool colorsTrainedFor(const char* action) {
  if (blobModel.colorsTrained) return true;
  std::printf("%s: the blob colours must be trained first, with \"Train Colors\" (for example on the first frame)\n",
              action);
  return false;
}

}  // namespace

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

void actionTrainColors(Session& session) {
  const Pose<float>& pose = animation[session.frame];
  blobModel.trainColors(session.cameraFrames, session.model, pose);
  std::vector<Vec3> colors = computeVertexColors(session.cameraFrames, session.model, pose);
  // One colour per vertex or none: a partial result would leave the mesh drawing out of range.
  if (colors.size() == session.model.vertices.size()) session.model.vertexColors = std::move(colors);
}

void actionStartTracking(int direction) {
  if (colorsTrainedFor(direction < 0 ? "<< Track" : "Track >>")) trackingDirection = direction;
}

void actionFitModelPose() {
  if (colorsTrainedFor("Fit Model Pose")) fitRequested = true;
}

void actionFilterAnimation(Session&) { animation = filterAnimation(animation, 2.0f); }

void actionSaveAnimation(Session& session) {
  std::string why;
  if (!saveAnimation(animation, session.animationPath, &why)) reportNotStored(session.animationPath, why);
}

void actionExportAnimation(Session& session) {
  const std::vector<ExportCamera> exportCameras = makeExportCameras(session.cameraFrames);
  const char* chosen = gui::FileSaveDialog("Export Animation", nullptr, "*.fbx");
  if (!chosen) return;  // cancelled: nothing is written
  // The dialog's text lives only until its next call; keep a copy.
  const std::string path = chosen;
  const float frameRate = session.videos.empty() ? 0.0f : videoFrameRate(session.videos[0]);
  // exportFbx prints its own progress and failures.
  exportFbx(session.model, animation, exportCameras, path, frameRate);
}

void actionAlignCameras(Session& session) {
  // Every frame's pose and the fixed points move with the rig, so they stay on the images. Nothing
  // moves when the alignment is not found; the reason was printed.
  const Vec3 rootOffset = session.model.joints.empty() ? Vec3(0.0f, 0.0f, 0.0f) : session.model.joints[0].offset;
  if (!alignRigWithScene(cameras, animation, rootOffset, fixedAnchorPoints)) return;
  const size_t n = std::min(cameras.size(), session.cameraFrames.size());
  for (size_t j = 0; j < n; ++j) session.cameraFrames[j].camera = cameras[j];
}

void actionSaveCameras(Session& session) {
  for (size_t j = 0; j < cameras.size(); ++j) {
    const std::string name = cameraFileName(session.calibrationPattern, session.first + static_cast<int>(j));
    std::printf("Saving %s\n", name.c_str());
    std::string why;
    if (!writeCalibration(name, cameras[j], &why)) reportNotStored(name, why);
  }
}
