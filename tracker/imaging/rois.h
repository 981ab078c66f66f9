// Regions of interest: per camera, the pixel box around the body's blob model in the frame's pose.
#pragma once

#include <vector>

#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/imaging/background.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// One box per camera, in camera order: the projected blobs (centre plus and minus f sigma / w)
// clamped to the camera's current image and grown by a tenth on each side, staying inside it.
// A blob at or behind a camera's image plane (w <= 0) or with a non-finite projection does not
// widen that camera's box. With no usable blob the box stays inverted (x0 > x1): no pixel.
std::vector<ImageRoi> computeRois(const BlobModel& blobModel, const SkinnedModel& model, const Pose<float>& pose,
                                  const std::vector<CameraFrame>& cameraFrames);
