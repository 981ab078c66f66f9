// Blob colour training helpers: the ray-sphere test and the pixel box of the projected blobs.
#pragma once

#include <vector>

#include "kernel/bvh.h"
#include "kernel/vec.h"
#include "tracker/blobs/blob.h"
#include "tracker/camera/camera.h"

// Nearest non-negative parameter t at which ray.org + t ray.dir meets the sphere (centre, radius),
// by the cancellation-free quadratic in single precision; from inside the sphere the far hit.
// False when the ray misses or the sphere lies behind the origin.
bool intersectRaySphere(const Ray& ray, const Vec3& centre, float radius, float& t);

// Pixel columns [x0, x1) and rows [y0, y1); empty when x0 >= x1 or y0 >= y1.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The box around every blob's projected disc (radius focal * sigma / depth, the pose's scale not
// applied), clipped to a width x height image. A blob whose centre projects with depth <= 0 or to
// a coordinate that is not finite is left out, so no bound is converted to an integer unclamped.
PixelBox blobPixelBox(const Camera& camera, const std::vector<Vec3>& centres, const std::vector<Blob>& blobs, int width,
                      int height);
