/*
 * Synthesises the capture's pixels: a background of wall and tiled floor for each camera, a
 * per-camera colour gain, and the exposure that turns a linear image in [0, 1] into noisy 8-bit
 * RGB. All randomness comes from CaptureRandom streams or mix64 hashes keyed by the seed, a
 * purpose constant and the camera, plus the frame for noise. Value noise on a hashed lattice
 * supplies texture, and seam profiles draw the wall panel joints and the floor tile lines.
 */
#include "tools/capture/capture_image.h"

#include <algorithm>
#include <cmath>

#include "tools/capture/capture_random.h"

namespace {

// The purpose constants keep the background, response and noise streams apart for the same seed,
// and the camera number is added in steps of 0x100.
constexpr uint64_t kBackgroundPurpose = 0xB6;
constexpr uint64_t kResponsePurpose = 0x6A1;
constexpr uint64_t kNoisePurpose = 0x1015E;

// Value noise: a hashed lattice of values in [0, 1), interpolated smoothly between lattice points.
double valueNoise(uint64_t key, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int64_t ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
  auto lattice = [key](int64_t i, int64_t j) {
    // A corner's value depends only on the key and its integer coordinates, so neighbouring pixels
    // share corners and the field is continuous.
    const uint64_t h = mix64(key ^ mix64(static_cast<uint64_t>(i) * 0x9E3779B1ull + static_cast<uint64_t>(j)));
    // Keeps the 53 high bits of the hash and scales them so the result stays below 1.
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
  };
  double u = x - fx, v = y - fy;
  // The 3u² − 2u³ easing gives zero slope at lattice points; u = 0.25 becomes 0.15625, and 0.5
  // stays 0.5.
  u = u * u * (3.0 - 2.0 * u);
  v = v * v * (3.0 - 2.0 * v);
  const double a = lattice(ix, iy), b = lattice(ix + 1, iy), c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
  return (a * (1 - u) + b * u) * (1 - v) + (c * (1 - u) + d * u) * v;
}

// Four octaves of value noise in about [0, 1).
double fractalNoise(uint64_t key, double x, double y) {
  double sum = 0.0, amplitude = 0.5, frequency = 1.0;
  for (int o = 0; o < 4; ++o) {
    // Adding o to the key gives each octave its own lattice.
    sum += amplitude * valueNoise(key + static_cast<uint64_t>(o), x * frequency, y * frequency);
    amplitude *= 0.5;
    frequency *= 2.0;
  }
  // The amplitudes sum to 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, so dividing by that brings the
  // largest possible sum to just under 1.
  return sum / 0.9375;
}

// 1 within halfWidth of a line at a multiple of period, 0 beyond halfWidth + soft, linear between.
double seam(double coordinate, double period, double halfWidth, double soft) {
  // d is the distance to the nearest multiple; with period 10, half width 1 and soft 2, a
  // coordinate of 22 gives d = 2 and a result of 0.5.
  const double d = std::fabs(coordinate - period * std::round(coordinate / period));
  return std::clamp(1.0 - (d - halfWidth) / soft, 0.0, 1.0);
}

// An approximately Gaussian draw of unit variance from one 64-bit hash: the sum of four 16-bit
// uniforms (Irwin-Hall), centred and scaled.
inline float gaussianFromHash(uint64_t h) {
  const double s = static_cast<double>(h & 0xFFFF) + static_cast<double>((h >> 16) & 0xFFFF) +
                   static_cast<double>((h >> 32) & 0xFFFF) + static_cast<double>(h >> 48);
  // Four uniforms in [0, 1) sum to a mean of 2 and a variance of 1/3, so subtracting 2 and
  // multiplying by √3 gives unit variance.
  return static_cast<float>((s / 65536.0 - 2.0) * 1.7320508075688772);
}

}  // namespace

Array2D<Vec3> makeBackground(int width, int height, uint32_t seed, int camera) {
  CaptureRandom rng(seed, kBackgroundPurpose + static_cast<uint64_t>(camera) * 0x100);
  const uint64_t key = rng.next();
  const Vec3 wall(static_cast<float>(0.74 + 0.04 * rng.symmetric()), static_cast<float>(0.80 + 0.03 * rng.symmetric()),
                  static_cast<float>(0.78 + 0.04 * rng.symmetric()));
  const Vec3 floorColor(static_cast<float>(0.66 + 0.03 * rng.symmetric()),
                        static_cast<float>(0.68 + 0.03 * rng.symmetric()),
                        static_cast<float>(0.72 + 0.03 * rng.symmetric()));
  // The horizon, the panel width and the panel offset all vary per camera with the seed.
  const double horizon = height * (0.70 + 0.05 * rng.symmetric());
  const double panel = width * (0.16 + 0.04 * rng.uniform());
  const double panelOffset = panel * rng.uniform();
  // At 640x480 the scale is 0.0125, which puts about 8 noise cells across the longer side.
  const double scale = 8.0 / std::max(width, height);  // texture features scale with the image
  Array2D<Vec3> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double n = fractalNoise(key, x * scale, y * scale);
      const double fine = valueNoise(key + 17, x * scale * 6.0, y * scale * 6.0);
      Vec3 c;
      if (y < horizon) {
        // Panel joints are 0.4 % of the width on each side of the line, about 2.6 pixels at 640,
        // and they soften over one pixel.
        const double s = seam(x + panelOffset, panel, 0.004 * width, 1.0);
        const double shade = 0.86 + 0.2 * n + 0.05 * fine - 0.1 * s;
        c = wall * static_cast<float>(shade);
      } else {
        // Floor tiles in perspective: columns spread out towards the bottom of the image.
        const double depth = (y - horizon + 0.02 * height) / height;
        const double u = (x - 0.5 * width) / (depth * width);
        // v = 1/depth crowds the tile rows towards the horizon.
        const double v = 1.0 / depth;
        // These are the sizes of one pixel in u and in v (the derivative of 1/depth over y is
        // 1/(depth²·height)), so tile lines soften over about one pixel at every distance.
        const double pixelU = 1.0 / (depth * width), pixelV = 1.0 / (depth * depth * height);
        const double s = std::max(seam(u, 0.5, 0.012, pixelU), seam(v, 1.5, 0.04, pixelV));
        const double shade = 0.88 + 0.16 * n + 0.05 * fine - 0.1 * s;
        c = floorColor * static_cast<float>(shade);
      }
      // Slight colour blotches.
      const double tint = valueNoise(key + 29, x * scale * 0.7, y * scale * 0.7) - 0.5;
      // With tint in [−0.5, 0.5), red and blue move in opposite directions by at most 3 %.
      c = Vec3(c[0] * static_cast<float>(1.0 + 0.06 * tint), c[1], c[2] * static_cast<float>(1.0 - 0.06 * tint));
      image(x, y) = Vec3(std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f));
    }
  return image;
}

CameraResponse makeCameraResponse(uint32_t seed, int camera, float shift) {
  CaptureRandom rng(seed, kResponsePurpose + static_cast<uint64_t>(camera) * 0x100);
  CameraResponse r;
  for (int k = 0; k < 3; ++k) r.gain[k] = 1.0f + shift * static_cast<float>(rng.symmetric());
  return r;
}

void exposeImage(const Array2D<Vec3>& image, const CameraResponse& response, float noise, uint32_t seed, int camera,
                 int frame, Array2D<RGB8>& out) {
  // The output buffer is reallocated only when its size differs from the input.
  if (out.width != image.width || out.height != image.height) out = Array2D<RGB8>(image.width, image.height);
  // The camera goes into the high 32 bits and the frame into the low 32, so each camera and frame
  // gets its own noise.
  const uint64_t key = mix64(mix64(mix64(seed) ^ kNoisePurpose) ^ (static_cast<uint64_t>(camera) << 32) ^
                             static_cast<uint64_t>(static_cast<uint32_t>(frame)));
  for (int i = 0; i < image.size(); ++i) {
    RGB8 pixel;
    for (int k = 0; k < 3; ++k) {
      float v = image[i][k] * response.gain[k] * 255.0f;
      // Each pixel and channel hashes its own key, key + 3i + k.
      if (noise > 0.0f) v += noise * gaussianFromHash(mix64(key + static_cast<uint64_t>(i) * 3 + k));
      pixel[k] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);  // rounded: v + 0.5 truncated
    }
    out[i] = pixel;
  }
}
