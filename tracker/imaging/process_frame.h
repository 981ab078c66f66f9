// The per-frame image pipeline: every camera's decoded frame, background mask, colour distances,
// image blobs and blob overlap sum for one frame number.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tracker/animation/animation.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/model/skinned_model.h"
#include "tracker/video/video_source.h"

// Fills cameraFrames (the camera count is its size; videos, cameras and backgrounds are indexed in
// the same order) for frame: decode (a frame the video cannot give leaves the image as it was, or
// black when it had no picture of the video's size yet), copy the camera, regions of interest from
// the blob model in animation[frame], background subtraction with threshold, then image blobs of
// cellSize pixels and their overlap sums. A camera beyond the videos or cameras keeps its image or
// camera; one beyond the backgrounds gets an all-background mask; a frame that the animation does
// not hold gets empty regions (no blobs).
void processFrame(const std::vector<VskContext*>& videos, const std::vector<Camera>& cameras, int frame,
                  const std::vector<Array2D<RGB8>>& backgrounds, const Animation& animation, const SkinnedModel& model,
                  const BlobModel& blobModel, float threshold, int cellSize, std::vector<CameraFrame>& cameraFrames);
