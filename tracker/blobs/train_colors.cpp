// Blob colour training: every pixel near the posed body casts a viewing ray, the first blob sphere
// it meets collects the pixel's colour, and each blob keeps the mean colour and its feature.
#include "tracker/blobs/train_colors.h"

#include <cmath>

#include "kernel/linalg.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/imaging/image_blobs.h"

bool intersectRaySphere(const Ray& ray, const Vec3& centre, float radius, float& t) {
  const Vec3 o(ray.org[0], ray.org[1], ray.org[2]);
  const Vec3 d(ray.dir[0], ray.dir[1], ray.dir[2]);
  const Vec3 oc = o - centre;
  const float a = dot(d, d);
  const float b = 2.0f * dot(d, oc);
  const float c0 = dot(oc, oc) - radius * radius;
  float t0 = 0.0f, t1 = 0.0f;
  if (!solveQuadratic(a, b, c0, t0, t1)) return false;
  if (!(t1 >= 0.0f)) return false;  // the sphere lies behind the origin (or the roots are NaN)
  t = t0 >= 0.0f ? t0 : t1;         // t0 < 0 <= t1: the origin is inside the sphere
  return true;
}

PixelBox blobPixelBox(const Camera& camera, const std::vector<Vec3>& centres, const std::vector<Blob>& blobs, int width,
                      int height) {
  const float focal = 0.5f * (std::fabs(camera.K(0, 0)) + std::fabs(camera.K(1, 1)));
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  float minX = w, minY = h, maxX = 0.0f, maxY = 0.0f;
  for (size_t b = 0; b < blobs.size() && b < centres.size(); ++b) {
    const Vec3 q = camera.P * homogeneous(centres[b]);
    if (!(q[2] > 0.0f)) continue;  // at or behind the camera plane: no disc in the image
    const float x = q[0] / q[2], y = q[1] / q[2];
    const float rho = focal * blobs[b].sigma / q[2];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(rho)) continue;
    minX = std::fmin(minX, x - rho);
    minY = std::fmin(minY, y - rho);
    maxX = std::fmax(maxX, x + rho);
    maxY = std::fmax(maxY, y + rho);
  }
  // Clamping to [0, size] before the truncation gives the same columns as truncating first and
  // clipping to the image afterwards, and keeps every converted value in the int range.
  PixelBox box;
  box.x0 = static_cast<int>(std::fmin(std::fmax(minX, 0.0f), w));
  box.y0 = static_cast<int>(std::fmin(std::fmax(minY, 0.0f), h));
  box.x1 = static_cast<int>(std::fmin(std::fmax(maxX, 0.0f), w));
  box.y1 = static_cast<int>(std::fmin(std::fmax(maxY, 0.0f), h));
  return box;
}

namespace {

// Adds the pixels of one camera's frame inside the blobs' box to the sums and counts of the blob
// that each pixel's viewing ray meets first (the lower index on an equal distance).
void accumulateCameraColors(const CameraFrame& frame, const std::vector<Vec3>& centres, const std::vector<Blob>& blobs,
                            std::vector<Vec3>& sums, std::vector<int>& counts) {
  const Camera& camera = frame.camera;
  const Array2D<RGB8>& image = frame.image;
  const PixelBox box = blobPixelBox(camera, centres, blobs, image.width, image.height);
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
  const Mat3 kInverse = invert3x3(camera.K);
  Mat3 m;  // R^T K^-1: pixel (x, y, 1) to a world direction
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      float s = camera.R(0, r) * kInverse(0, c);
      for (int i = 1; i < 3; ++i) s += camera.R(i, r) * kInverse(i, c);
      m(r, c) = s;
    }
  Ray ray;
  for (int i = 0; i < 3; ++i) ray.org[i] = camera.C[i];
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const Vec3 d = normalize(Vec3(m(0, 0) * fx + m(0, 1) * fy + m(0, 2), m(1, 0) * fx + m(1, 1) * fy + m(1, 2),
                                    m(2, 0) * fx + m(2, 1) * fy + m(2, 2)));
      for (int i = 0; i < 3; ++i) ray.dir[i] = d[i];
      int nearest = -1;
      float nearestT = 0.0f;
      for (size_t b = 0; b < blobs.size(); ++b) {
        float t = 0.0f;
        if (!intersectRaySphere(ray, centres[b], blobs[b].sigma, t)) continue;
        if (nearest < 0 || t < nearestT) {
          nearest = static_cast<int>(b);
          nearestT = t;
        }
      }
      if (nearest < 0) continue;
      const RGB8& pixel = image(x, y);
      sums[nearest] += Vec3(static_cast<float>(pixel[0]), static_cast<float>(pixel[1]), static_cast<float>(pixel[2]));
      counts[nearest] += 1;
    }
}

}  // namespace

void BlobModel::trainColors(const std::vector<CameraFrame>& frames, const SkinnedModel& model,
                            const Pose<float>& pose) {
  const size_t count = blobs.size();
  const std::vector<Vec3> centres = posedCentres(model, pose);
  std::vector<Vec3> sums(count, Vec3(0.0f, 0.0f, 0.0f));
  std::vector<int> pixelCounts(count, 0);
  for (const CameraFrame& frame : frames) accumulateCameraColors(frame, centres, blobs, sums, pixelCounts);

  colors.assign(count, Vec3(1.0f, 0.0f, 0.0f));
  colorFeatures.assign(count, Vec3(0.0f, 0.0f, 0.0f));
  for (size_t b = 0; b < count; ++b)
    if (pixelCounts[b] >= 1) colors[b] = sums[b] / (static_cast<float>(pixelCounts[b]) * 255.0f);
  for (size_t b = 0; b < count; ++b) colorFeatures[b] = colorFeature(rgbToHsv(colors[b]));
  colorsTrained = true;
}
