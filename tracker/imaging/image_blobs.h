// Image blobs: the foreground of each camera cut into square cells, one Gaussian per cell.
#pragma once

#include <vector>

#include "kernel/vec.h"
#include "tracker/camera/camera.h"
#include "tracker/imaging/background.h"

// HSV of an RGB colour in 0 to 1: h in [0, 1), s and v in 0 to 1.
Vec3 rgbToHsv(const Vec3& rgb);

// The colour feature (cos 2 pi h, v, sin 2 pi h) of an HSV colour.
Vec3 colorFeature(const Vec3& hsv);

// Blobs of one camera from its mask and image inside the box, cells of g pixels.
void extractCameraBlobs(const ImageRoi& roi, int g, CameraFrame& frame);

// The blobs extractCameraBlobs finds in the cells whose top row lies in [rowBegin, rowEnd),
// appended to blobs in the same order; such a cell reads the mask and image rows [top, top + g)
// only. Bands of rows at multiples of g, taken in order, give that camera's blobs.
void extractCameraBlobRows(const ImageRoi& roi, int g, const CameraFrame& frame, int rowBegin, int rowEnd,
                           std::vector<ImageBlob>& blobs);

// Sum of the pairwise Gaussian overlaps of one camera's blobs (each pair twice, each blob with
// itself once), limited to the 7 x 7 cells around each blob.
float blobOverlapSum(const std::vector<ImageBlob>& blobs, int g, int width, int height);

// Per camera, one camera per worker: its blobs, then its overlapSum; rois holds one box per camera.
void extractImageBlobs(const std::vector<ImageRoi>& rois, int g, std::vector<CameraFrame>& cameraFrames);
