/*
 * Builds pinhole cameras that circle a subject and look toward it. makeRingCameras places each
 * centre on the layout's ring and perturbs its angle, radius, height, aim, roll, focal length,
 * aspect and principal point with a random stream made from seed and kCameraPurpose. It then
 * passes the result to lookAtCamera, which derives R from the view direction and world +y and
 * calls rebuildProjection to fill P. The draws for each camera come in a fixed order, so one seed
 * always gives the same cameras.
 */
#include "tools/capture/ring_cameras.h"

#include <cmath>

#include "tools/capture/capture_random.h"

namespace {

constexpr uint64_t kCameraPurpose = 0xCA3E;

Vec3 normalized(const Vec3& v) { return v * (1.0f / norm(v)); }

}  // namespace

Camera lookAtCamera(const Vec3& c, const Vec3& target, float roll, float fx, float fy, float cx, float cy) {
  // Camera axes in world coordinates: z along the view, x to the image's right, y down the image.
  const Vec3 up(0.0f, 1.0f, 0.0f);
  const Vec3 z = normalized(target - c);
  const Vec3 x0 = normalized(cross(z, up));
  // For a view direction of (0, 0, 1), x0 = (−1, 0, 0) and y0 = (0, −1, 0), so the image v axis
  // runs down the world's y.
  const Vec3 y0 = cross(z, x0);
  const float cr = std::cos(roll), sr = std::sin(roll);
  // Turns x0 and y0 by roll within their own plane.
  const Vec3 x = x0 * cr + y0 * sr;
  const Vec3 y = y0 * cr - x0 * sr;

  Camera cam;
  cam.K = Mat3(fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f);
  // The rows are the camera axes, so R maps world directions into camera coordinates.
  cam.R = Mat3(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  cam.C = c;
  rebuildProjection(cam);
  return cam;
}

std::vector<Camera> makeRingCameras(int count, int width, int height, uint32_t seed, const RingLayout& layout) {
  CaptureRandom rng(seed, kCameraPurpose);
  std::vector<Camera> cameras;
  const double kTwoPi = 6.283185307179586;
  // Example: height 1080 with the default 0.36 rad gives 540 / 0.376 ≈ 1435 pixels.
  const float focal = 0.5f * static_cast<float>(height) / std::tan(layout.verticalHalfFov);
  for (int i = 0; i < count; ++i) {
    const double arc = layout.arcDegrees * kTwoPi / 360.0;
    const double base =
        layout.arcDegrees >= 360.0f ? kTwoPi * i / count : (count > 1 ? -0.5 * arc + arc * i / (count - 1) : 0.0);
    const double angle = base + 0.08 * rng.symmetric();
    const float radius = layout.radius * static_cast<float>(1.0 + 0.04 * rng.symmetric());
    const float camHeight = layout.height + 0.08f * static_cast<float>(rng.symmetric());
    // Angle 0 puts the centre on +z, in front of the subject.
    const Vec3 centre(radius * static_cast<float>(std::sin(angle)), camHeight,
                      radius * static_cast<float>(std::cos(angle)));
    const Vec3 target(0.05f * static_cast<float>(rng.symmetric()),
                      layout.targetHeight + 0.04f * static_cast<float>(rng.symmetric()),
                      0.05f * static_cast<float>(rng.symmetric()));
    const float roll = 0.015f * static_cast<float>(rng.symmetric());
    const float f = focal * static_cast<float>(1.0 + 0.03 * rng.symmetric());
    const float aspect = static_cast<float>(1.0 + 0.002 * rng.symmetric());
    const float cx = 0.5f * width + 0.01f * width * static_cast<float>(rng.symmetric());
    const float cy = 0.5f * height + 0.01f * height * static_cast<float>(rng.symmetric());
    cameras.push_back(lookAtCamera(centre, target, roll, f * aspect, f, cx, cy));
  }
  return cameras;
}
