/*
 * Builds the export records of the cameras from their current frames. Each record takes the camera
 * centre as its position and, as its target, the centre plus the unnormalised world ray through
 * the image's middle pixel. The film size is the frame size in pixels times 0.001.
 */
#include "tracker/export/export_camera.h"

#include "kernel/format.h"

ExportCamera makeExportCamera(int index, const CameraFrame& frame) {
  const int w = frame.image.width;
  const int h = frame.image.height;
  const Camera& camera = frame.camera;
  // Integer halves: a frame 1921 pixels wide gives u = 960.
  const Vec3 ray = pixelRay(camera, Vec2(static_cast<float>(w / 2), static_cast<float>(h / 2)));
  ExportCamera c;
  c.name = formatString("BexolantCam%d", index);
  c.position = camera.C;
  c.target = Vec3(camera.C[0] + ray[0], camera.C[1] + ray[1], camera.C[2] + ray[2]);
  c.filmWidth = static_cast<float>(w) * 0.001f;
  c.filmHeight = static_cast<float>(h) * 0.001f;
  return c;
}

std::vector<ExportCamera> makeExportCameras(const std::vector<CameraFrame>& frames) {
  std::vector<ExportCamera> cameras;
  cameras.reserve(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) cameras.push_back(makeExportCamera(static_cast<int>(i), frames[i]));
  return cameras;
}
