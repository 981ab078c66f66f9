// The cameras as the FBX export sees them: name, centre, a point on the optical axis and the
// film size from the video frame size.
#pragma once

#include <string>
#include <vector>

#include "kernel/vec.h"
#include "tracker/camera/camera.h"

struct ExportCamera {
  std::string name;  // "BexolantCam%d", index from 0
  Vec3 position;     // the camera centre C
  Vec3 target;       // C + pixelRay of the frame's centre pixel (w / 2, h / 2), integer halves
  float filmWidth;   // w * 0.001
  float filmHeight;  // h * 0.001
};

// The export record of camera index from its current frame (w and h: the decoded frame's size).
ExportCamera makeExportCamera(int index, const CameraFrame& frame);

// makeExportCamera of every camera frame, in order.
std::vector<ExportCamera> makeExportCameras(const std::vector<CameraFrame>& frames);
