#include "tracker/view/tracking_view.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <vector>

#include "kernel/mesh.h"
#include "platform/gui/gui.h"
#include "tracker/model/kinematics.h"
#include "tracker/view/draw_helpers.h"
#include "tracker/view/image_view.h"
#include "tracker/view/picking.h"
#include "tracker/view/view_display.h"
#include "tracker/view/view_fits.h"
#include "tracker/view/view_interaction.h"

namespace {

// Owned by the view: the image texture of the last GUI frame (0 before the first) and the drag
// state kept between GUI frames.
GLuint imageTexture = 0;
ViewDragState dragState;

constexpr float kClearGrey = 0.359375f;
constexpr float kFitMargin = 8.0f;

// The visible image rectangle: the image points at the widget's top-left and bottom-right corners.
struct VisibleRect {
  float x0, y0, x1, y1;
};

void set3DMatrices(const VisibleRect& r, const GlCameraMatrices& m) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(r.x0, r.x1, r.y1, r.y0, 0.1, 1000.0);
  glMultMatrixf(m.projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m.modelview);
}

void set2DMatrices(const VisibleRect& r) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(r.x0, r.x1, r.y1, r.y0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// The image the texture shows this GUI frame (the frame itself, or an overlay made from it).
Array2D<RGB8> overlayImage(ImageSource source, const CameraFrame& cf) {
  if (source == ImageSource::ImageBlobs) return imageBlobOverlay(cf.image.width, cf.image.height, cf.imageBlobs);
  return maskOverlay(cf.image, cf.bgsMask);
}

}  // namespace

void runTrackingView(Session& s) {
  handleViewKeys(s);
  const int W = gui::widgetWidth(), H = gui::widgetHeight();
  glViewport(0, 0, W, H);
  glClearColor(kClearGrey, kClearGrey, kClearGrey, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Nothing to show without a camera, its view state, or the current frame's pose.
  if (s.currentCamera < 0 || static_cast<size_t>(s.currentCamera) >= s.cameraFrames.size() ||
      static_cast<size_t>(s.currentCamera) >= s.viewStates.size() || s.frame < 0 ||
      static_cast<size_t>(s.frame) >= animation.size())
    return;

  // Image view fitted to the widget when its size changed, and on Home.
  {
    const CameraFrame& cf = s.cameraFrames[s.currentCamera];
    ImageViewState& vs = s.viewStates[s.currentCamera];
    if (vs.widgetWidth != static_cast<float>(W) || vs.widgetHeight != static_cast<float>(H)) {
      vs.widgetWidth = static_cast<float>(W);
      vs.widgetHeight = static_cast<float>(H);
      vs = fitImageView(vs, static_cast<float>(cf.image.width), static_cast<float>(cf.image.height), kFitMargin);
    }
    if (gui::keyDown(gui::Key_Home))
      vs = fitImageView(vs, static_cast<float>(cf.image.width), static_cast<float>(cf.image.height), kFitMargin);
  }

  // 3D projection of the current camera over the visible part of its image.
  const ImageViewState& vs = s.viewStates[s.currentCamera];
  const Vec2 topLeft = widgetToImage(vs, Vec2(0.0f, 0.0f));
  const Vec2 bottomRight = widgetToImage(vs, Vec2(static_cast<float>(W), static_cast<float>(H)));
  const VisibleRect rect{topLeft[0], topLeft[1], bottomRight[0], bottomRight[1]};
  const GlCameraMatrices matrices = cameraGlMatrices(s.cameraFrames[s.currentCamera].camera);
  set3DMatrices(rect, matrices);

  const std::vector<Vec3> posedVertices = posedMeshVertices(s.model, animation[s.frame]);

  // Interaction; the drags may change the cameras and the frame's translation.
  const Vec3 far = unprojectMouse(gui::mouseX(), gui::mouseY());
  const CursorPick pick =
      pickMesh(rayThrough(s.cameraFrames[s.currentCamera].camera.C, far), showMesh, s.model, posedVertices);
  runMouseInteraction(s, pick, posedVertices, dragState);

  // The image, or its overlay.
  const CameraFrame& cf = s.cameraFrames[s.currentCamera];
  set2DMatrices(rect);
  const ImageSource source = chooseImageSource(showImageBlobs, showBgsMask, cf);
  if (source == ImageSource::Frame) {
    uploadImageTexture(imageTexture, cf.image);
  } else {
    uploadImageTexture(imageTexture, overlayImage(source, cf));
  }
  if (!hideVideo) drawImageQuad(cf.image.width, cf.image.height);

  // 3D content.
  glClear(GL_DEPTH_BUFFER_BIT);
  set3DMatrices(rect, matrices);
  glEnable(GL_DEPTH_TEST);
  if (showCameras)
    for (const CameraFrame& other : s.cameraFrames) drawCameraGizmo(other, other.image.width, other.image.height, 5.2f);
  const Pose<float>& pose = animation[s.frame];
  const std::vector<Vec3> posedNormals = computeVertexNormals(posedVertices, s.model.triangles);
  if (showBlobModel && !blobModel.blobs.empty()) drawBlobModel(blobModel, s.model, pose, cf.camera.C, modelViewMode);
  if (showMesh) {
    drawMesh(s.model, posedVertices, posedNormals, pick.triangle, modelViewMode, meshOpacity, selectedVertices);
    drawGridAndAxes();
  }
  glDisable(GL_BLEND);
  if (showJoints) drawBones(s.model, pose, cf.camera.C);

  // 2D overlay: anchors of this camera and the selection rectangle of its view.
  glDisable(GL_DEPTH_TEST);
  set2DMatrices(rect);
  drawAnchors(anchors, s.currentCamera, s.model, pose, cf.camera);
  if (s.currentCamera == selectionCamera) drawSelectionRect(selectionRect);

  runViewFits(s);
}
