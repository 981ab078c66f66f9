#include "undistort/fisheye_map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/parallel.h"

namespace {

constexpr double kHalfPi = 1.57079632679489661923;

// 1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8, in double precision.
double radialFactor(double theta, float k1, float k2, float k3, float k4) {
  const double t2 = theta * theta;
  const double t4 = t2 * t2;
  const double t6 = t4 * t2;
  const double t8 = t4 * t4;
  return 1.0 + k1 * t2 + k2 * t4 + k3 * t6 + k4 * t8;
}

// |area of triangle (p, q, r)|: twice the signed area as the cross product of coordinate differences in
// single precision (the expanded shoelace sum cancels badly at pixel coordinates in the thousands), then
// halved and made absolute in double precision.
float triangleArea(const Vec2& p, const Vec2& q, const Vec2& r) {
  const float twice = (q.e[0] - p.e[0]) * (r.e[1] - p.e[1]) - (r.e[0] - p.e[0]) * (q.e[1] - p.e[1]);
  return static_cast<float>(std::fabs(0.5 * static_cast<double>(twice)));
}

bool allFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

void fisheyeUndistortPoints(const std::vector<Vec2>& src, std::vector<Vec2>& dst, float fx, float fy, float cx,
                            float cy, float k1, float k2, float k3, float k4) {
  if (&dst != &src) dst.resize(src.size());
  const float rfx = 1.0f / fx;
  const float rfy = 1.0f / fy;
  for (size_t i = 0; i < src.size(); ++i) {
    const float x = (src[i].e[0] - cx) * rfx;
    const float y = (src[i].e[1] - cy) * rfy;
    const double thetaD = std::min(static_cast<double>(std::sqrt(x * x + y * y)), kHalfPi);
    double scale = 1.0;
    if (thetaD > 1e-8) {
      // Fixed-point iteration theta = theta_d / factor(theta), a fixed number of steps.
      double theta = thetaD;
      for (int j = 0; j < 10; ++j) theta = thetaD / radialFactor(theta, k1, k2, k3, k4);
      scale = std::tan(theta) / thetaD;
    }
    const float s = static_cast<float>(scale);
    dst[i] = Vec2(s * x, s * y);
  }
}

void fisheyeNewCameraMatrix(float fx, float fy, float cx, float cy, float k1, float k2, float k3, float k4,
                            int32_t width, int32_t height, Mat3& newCamera, double balance, Vec2i newSize) {
  balance = std::min(std::max(balance, 0.0), 1.0);
  const double w = width;
  const double h = height;
  const float halfW = static_cast<float>(w * 0.5);
  const float halfH = static_cast<float>(h * 0.5);
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  // Corners and edge middles of the source frame, clockwise from the top left.
  std::vector<Vec2> points = {Vec2(0.0f, 0.0f), Vec2(halfW, 0.0f), Vec2(fw, 0.0f), Vec2(fw, halfH),
                              Vec2(fw, fh),     Vec2(halfW, fh),   Vec2(0.0f, fh), Vec2(0.0f, halfH)};
  fisheyeUndistortPoints(points, points, fx, fy, cx, cy, k1, k2, k3, k4);

  float sumX = 0.0f, sumY = 0.0f;
  for (const Vec2& p : points) {
    sumX += p.e[0];
    sumY += p.e[1];
  }
  const float meanX = sumX * (1.0f / 8.0f);
  const float meanY = sumY * (1.0f / 8.0f);

  // Work in units where both axes have fx's scale.
  const double aspect = fx / fy;
  const float cx0 = static_cast<float>(meanX * aspect);
  const float cy0 = meanY;
  for (Vec2& p : points) p.e[1] = static_cast<float>(p.e[1] * aspect);

  float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
  for (int i = 0; i < 8; ++i) {
    const float dx = std::fabs(points[i].e[0] - cx0);
    const float dy = std::fabs(points[i].e[1] - cy0);
    if (i != 1 && i != 5) minX = std::min(minX, dx);  // the top and bottom middles do not bound x
    if (i != 3 && i != 7) minY = std::min(minY, dy);  // the right and left middles do not bound y
    maxX = std::max(maxX, dx);
    maxY = std::max(maxY, dy);
  }

  // fA, fC fill the output with source pixels (balance 0); fB, fD keep the whole source (balance 1).
  const double fA = (w * 0.5) / minX;
  const double fB = (w * 0.5) / maxX;
  const double fC = (h * 0.5 * aspect) / minY;
  const double fD = (h * 0.5 * aspect) / maxY;
  const float f = static_cast<float>((1.0 - balance) * std::max(fA, fC) + balance * std::min(fB, fD));

  float nfx = f;
  float ncx = fw * 0.5f - cx0 * f;
  float nfy = static_cast<float>(f / aspect);
  const float hAspect = static_cast<float>(h * aspect);
  float ncy = static_cast<float>((hAspect * 0.5f - cy0 * f) * (1.0 / aspect));

  if (newSize.e[0] + newSize.e[1] > 0) {
    const double sx = static_cast<double>(newSize.e[0]) / w;
    const double sy = static_cast<double>(newSize.e[1]) / h;
    nfx = static_cast<float>(nfx * sx);
    ncx = static_cast<float>(ncx * sx);
    nfy = static_cast<float>(nfy * sy);
    ncy = static_cast<float>(ncy * sy);
  }
  newCamera = Mat3(nfx, 0.0f, ncx, 0.0f, nfy, ncy, 0.0f, 0.0f, 1.0f);
}

Array2D<Vec2> fisheyeUndistortMap(float fx, float fy, float cx, float cy, float k1, float k2, float k3, float k4,
                                  const Mat3& newCamera, Vec2i size) {
  Array2D<Vec2> map(size);
  const float ifx = 1.0f / newCamera(0, 0);
  const float ify = 1.0f / newCamera(1, 1);
  const float ox = -ifx * newCamera(0, 2);
  const float oy = -ify * newCamera(1, 2);
  // Rows are independent; they run in parallel (an element is the same on whichever thread computes it).
  parallel_loop(
      size.e[1],
      [&](int32_t r) {
        const double y = r * static_cast<double>(ify) + static_cast<double>(oy);
        double x = ox;
        for (int32_t c = 0; c < size.e[0]; ++c, x += ifx) {
          const double rho = std::sqrt(x * x + y * y);
          const double theta = std::atan(rho);
          const double thetaD = theta * radialFactor(theta, k1, k2, k3, k4);
          const double s = rho == 0.0 ? 1.0 : thetaD / rho;
          map(c, r) = Vec2(static_cast<float>(fx * x * s + cx), static_cast<float>(fy * y * s + cy));
        }
      },
      64);
  return map;
}

float quadArea(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  return triangleArea(a, b, c) + triangleArea(a, c, d);
}

Array2D<Vec2> buildCroppedUndistortMap(int32_t width, int32_t height, int32_t crop, float fx, float fy, float cx,
                                       float cy, float k1, float k2, float k3, float k4, CroppedMapLayout* layout) {
  if (width < 2 || height < 2 || width > kMaxMapSide || height > kMaxMapSide) {
    std::fprintf(stderr, "error: bad video size %dx%d for undistortion\n", width, height);
    return Array2D<Vec2>();
  }
  if (crop < 1 || crop > 100) {
    std::fprintf(stderr, "error: bad -crop argument\n");
    return Array2D<Vec2>();
  }
  if (!allFinite({fx, fy, cx, cy, k1, k2, k3, k4}) || !(fx > 0.0f) || !(fy > 0.0f)) {
    std::fprintf(stderr, "error: bad distortion coefficients (all must be finite, fx and fy above 0)\n");
    return Array2D<Vec2>();
  }

  // The largest source area that one output pixel covers at the source's own size.
  Mat3 k;
  fisheyeNewCameraMatrix(fx, fy, cx, cy, k1, k2, k3, k4, width, height, k, 1.0, Vec2i(width, height));
  float a = 0.0f;
  {
    const Array2D<Vec2> map1 = fisheyeUndistortMap(fx, fy, cx, cy, k1, k2, k3, k4, k, Vec2i(width, height));
    // The largest area of each row of quads (rows in parallel), then of the rows: a maximum does not depend
    // on the order in which it is taken.
    std::vector<float> rowLargest(static_cast<size_t>(height - 1), 0.0f);
    parallel_loop(
        height - 1,
        [&](int32_t i) {
          float largest = 0.0f;
          for (int32_t j = 0; j + 1 < width; ++j) {
            const float area = quadArea(map1(j, i), map1(j + 1, i), map1(j + 1, i + 1), map1(j, i + 1));
            if (area > largest) largest = area;
          }
          rowLargest[static_cast<size_t>(i)] = largest;
        },
        64);
    for (float largest : rowLargest)
      if (largest > a) a = largest;
  }

  // Scale the output so that, at the most stretched place, an output pixel covers about one source pixel.
  const float s = std::sqrt(a);
  const float owf = static_cast<float>(width) * s;
  const float ohf = static_cast<float>(height) * s;
  if (!(owf >= 2.0f && ohf >= 2.0f && owf < kMaxMapSide + 1.0f && ohf < kMaxMapSide + 1.0f)) {
    std::fprintf(stderr, "error: undistorted frame size %.0fx%.0f is outside 2..%d\n", owf, ohf, kMaxMapSide);
    return Array2D<Vec2>();
  }
  const int32_t ow = static_cast<int32_t>(owf);
  const int32_t oh = static_cast<int32_t>(ohf);
  fisheyeNewCameraMatrix(fx, fy, cx, cy, k1, k2, k3, k4, width, height, k, 1.0, Vec2i(ow, oh));
  const Array2D<Vec2> map2 = fisheyeUndistortMap(fx, fy, cx, cy, k1, k2, k3, k4, k, Vec2i(ow, oh));

  // Shrink the rectangle past every element that falls outside the source (or the crop margin in x).
  const float margin = static_cast<float>((100 - crop) * 0.01 * width * 0.5);
  const float maxX = (static_cast<float>(width) - margin) - 1.0f;
  const float maxY = static_cast<float>(height - 1);
  // Each row's limits (rows in parallel), then those of all rows: maxima and minima, whatever the order.
  struct Limits {
    int32_t left, top, right, bottom;
  };
  std::vector<Limits> rowLimits(static_cast<size_t>(oh));
  parallel_loop(
      oh,
      [&](int32_t r) {
        Limits l{0, 0, ow, oh};
        for (int32_t c = 0; c < ow; ++c) {
          const Vec2& p = map2(c, r);
          if (p.e[0] < margin) l.left = std::max(l.left, c);
          if (p.e[1] < 0.0f) l.top = std::max(l.top, r);
          if (p.e[0] > maxX) l.right = std::min(l.right, c);
          if (p.e[1] > maxY) l.bottom = std::min(l.bottom, r);
        }
        rowLimits[static_cast<size_t>(r)] = l;
      },
      64);
  int32_t left = 0, top = 0, right = ow, bottom = oh;
  for (const Limits& l : rowLimits) {
    left = std::max(left, l.left);
    top = std::max(top, l.top);
    right = std::min(right, l.right);
    bottom = std::min(bottom, l.bottom);
  }
  int32_t outW = right - (left + 1);
  int32_t outH = bottom - (top + 1);
  outW -= outW & 1;
  outH -= outH & 1;
  if (outW <= 0 || outH <= 0) {
    std::fprintf(stderr, "error: no undistorted pixel lies inside the source frame and the crop\n");
    return Array2D<Vec2>();
  }

  Array2D<Vec2> out(outW, outH);
  parallel_loop(
      outH,
      [&](int32_t i) {
        for (int32_t j = 0; j < outW; ++j) out(j, i) = map2(left + 1 + j, top + 1 + i);
      },
      64);
  if (layout) *layout = CroppedMapLayout{k, Vec2i(ow, oh), Vec2i(left + 1, top + 1)};
  return out;
}
