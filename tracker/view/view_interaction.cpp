/*
 * Turns the tracking view's key and mouse input into session changes, once per GUI frame.
 * runMouseInteraction packs the buttons and keys into a MouseModeInput, lets stepMouseMode choose
 * the next mode, navigates the current camera's image view, then runs that mode's work and, when
 * the step ends the mode, applies a pending rectangle selection and goes back to None. Drags keep
 * their start state in the caller's ViewDragState across frames, and each drag frame rebuilds its
 * result from that saved state rather than from the previous frame's result. The modes share
 * global state: mouseMode, anchors, animation, cameras and the selection.
 */
#include "tracker/view/view_interaction.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/mesh.h"
#include "kernel/timer.h"
#include "platform/gui/gui.h"
#include "tracker/model/kinematics.h"
#include "tracker/view/camera_moves.h"
#include "tracker/view/image_view.h"
#include "tracker/view/mouse_modes.h"
#include "tracker/view/picking.h"
#include "tracker/view/selection.h"
#include "tracker/view/view_display.h"

namespace {

Vec2 cursorPoint() { return Vec2(static_cast<float>(gui::mouseX()), static_cast<float>(gui::mouseY())); }

bool validCamera(const Session& s, int camera) {
  // Negative indices and indices past the last camera frame are rejected.
  return camera >= 0 && static_cast<size_t>(camera) < s.cameraFrames.size();
}

// Writes a camera into both copies: the camera frame's and the process-wide one.
void setCamera(Session& s, size_t j, const Camera& camera) {
  // Each list is bounds-checked on its own, so an index past the end of one list still updates the
  // other.
  if (j < s.cameraFrames.size()) s.cameraFrames[j].camera = camera;
  if (j < cameras.size()) cameras[j] = camera;
}

// The rig drags apply their offset to these saved copies in every frame, so the moves do not pile
// up from frame to frame.
void captureRigDrag(Session& s, ViewDragState& drag) {
  drag.dragStartX = gui::mouseX();
  drag.savedTranslation = animation[s.frame].translation;
  drag.camerasBackup.clear();
  for (const CameraFrame& cf : s.cameraFrames) drag.camerasBackup.push_back(cf.camera);
}

// Applies the rectangle selection made in selectionCamera (a selection without a valid camera only
// clears, unless Shift is held).
void applyRectangleSelection(Session& s, const std::vector<Vec3>& posedVertices) {
  const bool shift = gui::keyPressed(gui::Key_Shift);
  const Pose<float>& pose = animation[s.frame];
  // The samples are skinned with the frame's joint angles and then scaled and translated like the
  // mesh, so they share posedVertices' space.
  std::vector<Vec3> posedSamples =
      skinVertices(anchorSamples.positions, anchorSamples.weights, s.model.joints, {}, s.model.joints, pose.angles);
  transformPoints(scaleTranslationMatrix(pose), posedSamples);
  // The timer spans applySelection; the elapsed milliseconds are printed as seconds.
  timerStart();
  const Camera* camera = validCamera(s, selectionCamera) ? &s.cameraFrames[selectionCamera].camera : nullptr;
  applySelection(camera, selectionRect, shift, posedSamples, posedVertices, fixedAnchorIds, fixedAnchorPoints,
                 selectedVertices);
  std::printf("AlignEnergy(): %fs, ||fixedAnchorPoints|| = %d\n", timerElapsedMs() * 0.001,
              static_cast<int>(fixedAnchorPoints.size()));
}

void endMouseMode(Session& s, const std::vector<Vec3>& posedVertices) {
  // Only the fixed-point selection has work to do on ending; every mode returns to None.
  if (mouseMode == SelectFixedPoints) applyRectangleSelection(s, posedVertices);
  mouseMode = None;
}

// True while button b drags: held, or let go in this GUI frame (the drag's last position is the
// cursor of the release).
bool dragging(gui::MouseButton b) { return gui::mousePressed(b) || gui::mouseUp(b); }

void runModeWork(Session& s, const CursorPick& pick, ViewDragState& drag) {
  // Image positions are taken in the current camera's view; s.currentCamera must index viewStates.
  ImageViewState& vs = s.viewStates[s.currentCamera];
  const bool leftDown = gui::mouseDown(gui::LeftButton), leftHeld = dragging(gui::LeftButton);
  switch (mouseMode) {
    case DragAnchor:
      // On the press, the list and the pick are saved. Every frame then restores that list and
      // appends one anchor at the cursor, so the dragged anchor is always the last one and is
      // replaced rather than added again.
      if (leftDown) {
        drag.pickedPoint = pick.restPoint;
        drag.anchorsBackup = anchors;
        drag.dragWeights = pick.weights;
      }
      anchors = drag.anchorsBackup;
      anchors.push_back(Anchor{drag.pickedPoint, widgetToImage(vs, cursorPoint()), drag.dragWeights, s.currentCamera});
      break;
    case SelectFixedPoints: {
      selectionCamera = s.currentCamera;
      const Vec2 p = widgetToImage(vs, cursorPoint());
      if (leftDown) {
        drag.selectionStart = p;
        // The press starts a zero-size rectangle at the cursor.
        selectionRect = Box2D{p[0], p[1], p[0], p[1]};
      }
      if (leftHeld) {
        // Min and max let the drag go in any direction: start (10, 40) and cursor (4, 50) give {4,
        // 40, 10, 50}.
        selectionRect = Box2D{std::min(drag.selectionStart[0], p[0]), std::min(drag.selectionStart[1], p[1]),
                              std::max(drag.selectionStart[0], p[0]), std::max(drag.selectionStart[1], p[1])};
      }
      break;
    }
    case MoveVertical:
      if (leftDown) captureRigDrag(s, drag);
      if (leftHeld) {
        // Horizontal cursor motion drives the vertical offset: 200 pixels to the right gives dy =
        // 0.1.
        const float dy = static_cast<float>(gui::mouseX() - drag.dragStartX) * 0.0005f;
        animation[s.frame].translation =
            Vec3(drag.savedTranslation[0], drag.savedTranslation[1] + dy, drag.savedTranslation[2]);
        // Every camera shifts by the same dy, so the rig and the cameras move together.
        for (size_t j = 0; j < drag.camerasBackup.size(); ++j)
          setCamera(s, j, translateCamera(drag.camerasBackup[j], Vec3(0.0f, dy, 0.0f)));
      }
      break;
    case ScaleCameras:
      if (gui::mouseDown(gui::RightButton)) captureRigDrag(s, drag);
      if (dragging(gui::RightButton)) {
        // exp makes the scale multiplicative and always positive: 0 pixels gives 1, +693 gives
        // about 2, and -693 about 0.5.
        const float scale = std::exp(static_cast<float>(gui::mouseX() - drag.dragStartX) * 0.001f);
        for (size_t j = 0; j < drag.camerasBackup.size(); ++j)
          setCamera(s, j, scaleCamera(drag.camerasBackup[j], scale));
      }
      break;
    default:
      break;
  }
}

}  // namespace

void handleViewKeys(Session& s) {
  if (s.cameraCount > 0) {
    if (gui::keyDown(gui::Key_Left)) {
      s.currentCamera -= 1;
      // Left wraps from camera 0 to the last camera, and Right wraps from the last camera to 0;
      // with no cameras the index stays as it is.
      if (s.currentCamera < 0) s.currentCamera = s.cameraCount - 1;
    }
    if (gui::keyDown(gui::Key_Right)) s.currentCamera = (s.currentCamera + 1) % s.cameraCount;
  }
  if (gui::keyDown(gui::Key_C)) showCameras = !showCameras;
  if (gui::keyDown(gui::Key_M)) showMesh = !showMesh;
  if (gui::keyDown(gui::Key_J)) showJoints = !showJoints;
  if (gui::keyDown(gui::Key_B)) showBlobModel = !showBlobModel;
  if (gui::keyDown(gui::Key_I)) showImageBlobs = !showImageBlobs;
}

Vec3 unprojectMouse(int x, int y) {
  GLdouble modelview[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLdouble wx = 0, wy = 0, wz = 0;
  // GL window y runs upwards, so y is flipped against the viewport height; a depth of 1.0 is the
  // far plane.
  gluUnProject(static_cast<GLdouble>(x), static_cast<GLdouble>(viewport[3] - y), 1.0, modelview, projection, viewport,
               &wx, &wy, &wz);
  return Vec3(static_cast<float>(wx), static_cast<float>(wy), static_cast<float>(wz));
}

CursorPick pickMesh(const Ray& ray, bool enabled, const SkinnedModel& model, const std::vector<Vec3>& posedVertices) {
  CursorPick pick;
  // The weights always have one entry per joint, zero when nothing is hit.
  pick.weights.assign(model.joints.size(), 0.0f);
  if (!enabled) return pick;
  const TrianglePick hit = pickTriangle(ray, posedVertices, model.triangles);
  if (!hit.hit) return pick;
  const Vec3i& f = model.triangles[hit.triangle];
  // The triangle's vertex indices must lie inside the rest mesh; otherwise no hit is reported.
  if (static_cast<size_t>(std::max(f[0], std::max(f[1], f[2]))) >= model.vertices.size()) return pick;
  const Vec3 o(ray.org[0], ray.org[1], ray.org[2]), d(ray.dir[0], ray.dir[1], ray.dir[2]);
  // The barycentric coordinates of the hit in the posed triangle are reused on the rest triangle,
  // so restPoint is the same surface point whatever the pose.
  const Vec3 b = barycentricCoordinates(o + hit.t * d, posedVertices[f[0]], posedVertices[f[1]], posedVertices[f[2]]);
  pick.hit = true;
  pick.triangle = hit.triangle;
  pick.restPoint = b[0] * model.vertices[f[0]] + b[1] * model.vertices[f[1]] + b[2] * model.vertices[f[2]];
  // Weights are indexed (joint, vertex). Joints past the table's width, or vertices past its
  // height, leave the weights at zero.
  const int joints = std::min(static_cast<int>(model.joints.size()), model.weights.width);
  if (std::max(f[0], std::max(f[1], f[2])) < model.weights.height)
    for (int j = 0; j < joints; ++j)
      pick.weights[j] = b[0] * model.weights(j, f[0]) + b[1] * model.weights(j, f[1]) + b[2] * model.weights(j, f[2]);
  return pick;
}

void runMouseInteraction(Session& s, const CursorPick& pick, const std::vector<Vec3>& posedVertices,
                         ViewDragState& drag) {
  MouseModeInput in;
  in.leftDown = gui::mouseDown(gui::LeftButton);
  in.leftUp = gui::mouseUp(gui::LeftButton);
  in.rightDown = gui::mouseDown(gui::RightButton);
  in.fHeld = gui::keyPressed(gui::Key_F);
  in.controlHeld = gui::keyPressed(gui::Key_Control);
  in.meshHit = pick.hit;
  const MouseModeStep step = stepMouseMode(mouseMode, in);
  // Drops the last anchor, which is the one an anchor drag appends.
  if (step.removeLastAnchor && !anchors.empty()) anchors.pop_back();
  mouseMode = step.mode;
  // Navigation runs after the mode is chosen and before its work.
  navigateImageView(mouseMode, s.viewStates[s.currentCamera]);
  runModeWork(s, pick, drag);
  // A release ends the mode after its work of this frame, which took the cursor of the release:
  // a drag ends where the pointer let go, and a selection is applied with its whole rectangle.
  if (step.ends) endMouseMode(s, posedVertices);
}
