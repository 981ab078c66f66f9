#include "tracker/app/main_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/format.h"
#include "platform/gui/gui.h"
#include "tracker/app/frame_steps.h"
#include "tracker/app/panel_actions.h"
#include "tracker/imaging/process_frame.h"
#include "tracker/view/tracking_view.h"

namespace {

struct LoopTrace {
  bool on = false;
  int guiFrame = 0;
};

// The image pipeline for session.frame with the panel's current settings.
void runImagePipeline(Session& session, const LoopTrace& trace) {
  processFrame(session.videos, cameras, session.frame, backgrounds, animation, session.model, blobModel, bgsThreshold,
               imageBlobSize, session.cameraFrames);
  if (trace.on) std::printf("trace gui %d processFrame %d\n", trace.guiFrame, session.frame);
}

// The frame label's width, fixed from start-up: 70 pixels, or more when the text of the largest
// frame number needs it (made of the widest digit), so that the label never wraps and the row
// under the view, and with it the view's size, never changes with the frame number.
int frameLabelWidth(int frameCount) {
  const int digits = static_cast<int>(std::to_string(std::max(frameCount - 1, 0)).size());
  int width = 70;
  for (char d = '0'; d <= '9'; ++d)
    width = std::max(width, gui::textWidth(("Frame: " + std::string(digits, d)).c_str()));
  return width;
}

// Ids 1 to 7: the view and the frame row.
void viewColumn(Session& session, gui::GLContext* context, int labelWidth) {
  gui::HBoxLayoutBegin(1);
  gui::VBoxLayoutBegin(2);
  gui::HBoxLayoutBegin(3);
  gui::GLWidgetBegin(4, context, gui::Opts().minimumWidth(800));
  runTrackingView(session);
  gui::GLWidgetEnd();
  gui::HBoxLayoutEnd();
  gui::HBoxLayoutBegin(5);
  gui::Label(6, formatString("Frame: %d", session.frame).c_str(), gui::Opts().fixedWidth(labelWidth));
  gui::HScrollBar(7, 0, session.frameCount - 1, &session.frame,
                  gui::Opts().pageStep(framePageStep(session.frameCount)));
  gui::HBoxLayoutEnd();
  gui::VBoxLayoutEnd();
}

// Ids 8 to 22: the panel's top, the display flags and the model view mode.
void panelDisplay(Session& session) {
  gui::FrameBegin(8, gui::Opts().fixedWidth(160));
  gui::VBoxLayoutBegin(9);
  if (gui::Button(10, "Clear Anchors")) actionClearAnchors(session);
  gui::HSeparator(11);
  gui::CheckBox(12, "Show Cameras", &showCameras);
  gui::CheckBox(13, "Hide Video", &hideVideo);
  gui::CheckBox(14, "Show Mesh", &showMesh);
  gui::CheckBox(15, "Show Joints", &showJoints);
  gui::CheckBox(16, "Show Blob Model", &showBlobModel);
  gui::CheckBox(17, "Show BGS Mask", &showBgsMask);
  gui::CheckBox(18, "Show Image Blobs", &showImageBlobs);
  gui::Label(19, "Model View Mode:");
  gui::RadioButton(20, "Normals", 0, &modelViewMode);
  gui::RadioButton(21, "Colors", 1, &modelViewMode);
  gui::RadioButton(22, "Skinning Weights", 2, &modelViewMode);
}

// Ids 23 to 33: the settings; a new threshold or blob size re-runs the image pipeline at once.
void panelSettings(Session& session, const LoopTrace& trace) {
  gui::CheckBox(23, "Optimize Scale", &optimizeScale);
  gui::Label(24, "Optimization Iterations:");
  gui::SpinBox(25, 1, 10000, &optimizationIterations);
  gui::Label(26, "Pose Prediction Velocity:");
  gui::SpinBox(27, 0.0f, 1.0f, &posePredictionVelocity);
  gui::Label(28, "Background Subtraction\nThreshold:");
  if (gui::SpinBox(29, 0.0f, 255.0f, &bgsThreshold)) runImagePipeline(session, trace);
  gui::Label(30, "Image Blob Size:");
  if (gui::SpinBox(31, 2, 64, &imageBlobSize)) runImagePipeline(session, trace);
  gui::Label(32, "Opacity:");
  gui::SpinBox(33, 0.0f, 1.0f, &meshOpacity);
}

// Ids 34 to 41 with their actions, and the playback advance.
void panelTracking(Session& session) {
  if (gui::Button(34, "Train Colors")) actionTrainColors(session);
  if (trackingDirection != 0) {
    if (gui::Button(35, "Stop Tracking")) trackingDirection = 0;
  } else {
    gui::HBoxLayoutBegin(36);
    if (gui::Button(37, "<< Track")) actionStartTracking(-1);
    if (gui::Button(38, "Track >>")) actionStartTracking(+1);
    gui::HBoxLayoutEnd();
  }
  if (gui::Button(39, "Fit Model Pose")) actionFitModelPose();
  if (gui::Button(40, "Reset Pose")) actionResetPose(session);
  gui::ToggleButton(41, playing ? "Stop Playback" : "Start Playback", &playing,
                    gui::Opts().enabled(trackingDirection == 0));
  // Also while tracking runs: only the toggle is locked then.
  if (playing) session.frame = nextPlaybackFrame(session.frame, session.frameCount);
}

// Ids 42 to 47 with their actions, and the ends of the panel and the window.
void panelFiles(Session& session) {
  if (gui::Button(42, "Filter Animation")) actionFilterAnimation(session);
  if (gui::Button(43, "Save Animation")) actionSaveAnimation(session);
  if (gui::Button(44, "Export Animation")) actionExportAnimation(session);
  if (gui::Button(45, "Align Cameras")) actionAlignCameras(session);
  if (gui::Button(46, "Save Cameras")) actionSaveCameras(session);
  gui::Spacer(47);
  gui::VBoxLayoutEnd();
  gui::FrameEnd();
  gui::HBoxLayoutEnd();
}

// True while something goes on without input: tracking, playback, a requested fit, the anchor
// fit (it refines the pose every GUI frame while anchors exist), a drag in the view, or a frame
// whose images the next iteration still has to process.
bool workRunning(const Session& session) {
  return trackingDirection != 0 || playing || fitRequested || !anchors.empty() ||
         session.frame != session.lastFrame || gui::mousePressed(gui::LeftButton) ||
         gui::mousePressed(gui::RightButton);
}

}  // namespace

void runMainLoop(Session& session, gui::GLContext* context) {
  LoopTrace trace;
  const char* traceVariable = std::getenv("POLVANDER_TRACE");
  trace.on = traceVariable && *traceVariable;
  const std::string title = formatString("Bexolant [%s]", session.animationPath.c_str());
  const int labelWidth = frameLabelWidth(session.frameCount);
  for (;; ++trace.guiFrame) {
    referenceRotations = animation[session.frame].angles;
    if (session.frame != session.lastFrame) {
      anchors.clear();
      runImagePipeline(session, trace);
      session.lastFrame = session.frame;
    }
    gui::WindowBegin(0, "", title.c_str(), gui::Opts().showMaximized(true));
    if (gui::windowCloseRequest() || gui::keyDown(gui::Key_Escape)) break;
    // The view fits the current frame before the tracking step moves on from it.
    viewColumn(session, context, labelWidth);
    panelDisplay(session);
    stepTracking(session.frame, trackingDirection, session.frameCount);
    panelSettings(session, trace);
    panelTracking(session);
    panelFiles(session);
    gui::WindowEnd();
    if (trace.on) {
      std::printf("trace gui %d frame %d tracking %d playing %d hideVideo %d iterations %d", trace.guiFrame,
                  session.frame, trackingDirection, playing ? 1 : 0, hideVideo ? 1 : 0, optimizationIterations);
      // The view's drags: mouse mode, anchors and the newest one's target, the selection.
      const Vec2 target = anchors.empty() ? Vec2(-1.0f, -1.0f) : anchors.back().target;
      std::printf(" mode %d anchors %d target %.2f %.2f rect %.2f %.2f %.2f %.2f fixed %d\n", static_cast<int>(mouseMode),
                  static_cast<int>(anchors.size()), target[0], target[1], selectionRect.minX, selectionRect.minY,
                  selectionRect.maxX, selectionRect.maxY, static_cast<int>(fixedAnchorPoints.size()));
      std::fflush(stdout);
    }
    // With nothing running the loop waits for input (or a short timeout) instead of spinning.
    gui::guiUpdate(!workRunning(session));
  }
}
