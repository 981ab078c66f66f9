#include "undistort/fisheye_map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kernel/huge_pages.h"
#include "kernel/worker_pool.h"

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

// Rows of a map that one slice of a parallel loop takes at least.
constexpr size_t kRowGrain = 16;

// What one row of fisheyeUndistortMap's map needs: the source camera and the inverse of the new one.
struct MapGrid {
  float fx, fy, cx, cy, k1, k2, k3, k4;
  float ifx, ify, ox, oy;
  int32_t width;
};

MapGrid makeMapGrid(float fx, float fy, float cx, float cy, float k1, float k2, float k3, float k4,
                    const Mat3& newCamera, int32_t width) {
  const float ifx = 1.0f / newCamera(0, 0);
  const float ify = 1.0f / newCamera(1, 1);
  return MapGrid{fx, fy, cx, cy, k1, k2, k3, k4, ifx, ify, -ifx * newCamera(0, 2), -ify * newCamera(1, 2), width};
}

// Elements 0 .. g.width - 1 of map row r into row. Every caller computes an element through this one
// loop, so it is the same float wherever and however often it is computed (x steps along the row).
void mapRow(const MapGrid& g, int32_t r, Vec2* row) {
  const double y = r * static_cast<double>(g.ify) + static_cast<double>(g.oy);
  double x = g.ox;
  for (int32_t c = 0; c < g.width; ++c, x += g.ifx) {
    const double rho = std::sqrt(x * x + y * y);
    const double theta = std::atan(rho);
    const double thetaD = theta * radialFactor(theta, g.k1, g.k2, g.k3, g.k4);
    const double s = rho == 0.0 ? 1.0 : thetaD / rho;
    row[c] = Vec2(static_cast<float>(g.fx * x * s + g.cx), static_cast<float>(g.fy * y * s + g.cy));
  }
}

// The largest area of the quads between neighbouring rows of the map of fisheyeUndistortMap for grid
// and height rows. The rows are computed a slice of quad rows at a time, two at once, and not kept; the
// largest of the slices' largest areas does not depend on how the rows were sliced.
float largestQuadArea(const MapGrid& g, int32_t height) {
  std::vector<float> sliceLargest(worker_pool_slices(static_cast<size_t>(height - 1), kRowGrain), 0.0f);
  parallel_slices(static_cast<size_t>(height - 1), kRowGrain, [&](size_t first, size_t end, size_t slice) {
    std::vector<Vec2> upper(static_cast<size_t>(g.width)), lower(static_cast<size_t>(g.width));
    mapRow(g, static_cast<int32_t>(first), upper.data());
    float largest = 0.0f;
    for (size_t i = first; i < end; ++i) {
      mapRow(g, static_cast<int32_t>(i + 1), lower.data());
      for (int32_t j = 0; j + 1 < g.width; ++j) {
        const float area = quadArea(upper[j], upper[j + 1], lower[j + 1], lower[j]);
        if (area > largest) largest = area;
      }
      upper.swap(lower);
    }
    sliceLargest[slice] = largest;
  });
  float a = 0.0f;
  for (float largest : sliceLargest)
    if (largest > a) a = largest;
  return a;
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
  const MapGrid grid = makeMapGrid(fx, fy, cx, cy, k1, k2, k3, k4, newCamera, size.e[0]);
  // Rows are independent; they run in parallel (an element is the same on whichever thread computes it).
  parallel_for(size.e[1], kRowGrain, [&](int32_t r) { mapRow(grid, r, &map(0, r)); });
  return map;
}

float quadArea(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  return triangleArea(a, b, c) + triangleArea(a, c, d);
}

Array2D<Vec2> buildCroppedUndistortMap(int32_t width, int32_t height, int32_t crop, float fx, float fy, float cx,
                                       float cy, float k1, float k2, float k3, float k4, CroppedMapLayout* layout) {
  if (width < 2 || height < 2 || width > kMaxMapSide || height > kMaxMapSide) {
    std::printf("error: bad video size %dx%d for undistortion\n", width, height);
    return Array2D<Vec2>();
  }
  if (crop < 1 || crop > 100) {
    std::printf("error: bad -crop argument\n");
    return Array2D<Vec2>();
  }
  if (!allFinite({fx, fy, cx, cy, k1, k2, k3, k4}) || !(fx > 0.0f) || !(fy > 0.0f)) {
    std::printf("error: bad distortion coefficients (all must be finite, fx and fy above 0)\n");
    return Array2D<Vec2>();
  }

  // The largest source area that one output pixel covers at the source's own size.
  Mat3 k;
  fisheyeNewCameraMatrix(fx, fy, cx, cy, k1, k2, k3, k4, width, height, k, 1.0, Vec2i(width, height));
  const float a = largestQuadArea(makeMapGrid(fx, fy, cx, cy, k1, k2, k3, k4, k, width), height);

  // Scale the output so that, at the most stretched place, an output pixel covers about one source pixel.
  const float s = std::sqrt(a);
  const float owf = static_cast<float>(width) * s;
  const float ohf = static_cast<float>(height) * s;
  if (!(owf >= 2.0f && ohf >= 2.0f && owf < kMaxMapSide + 1.0f && ohf < kMaxMapSide + 1.0f)) {
    std::printf("error: undistorted frame size %.0fx%.0f is outside 2..%d\n", owf, ohf, kMaxMapSide);
    return Array2D<Vec2>();
  }
  const int32_t ow = static_cast<int32_t>(owf);
  const int32_t oh = static_cast<int32_t>(ohf);
  fisheyeNewCameraMatrix(fx, fy, cx, cy, k1, k2, k3, k4, width, height, k, 1.0, Vec2i(ow, oh));
  const MapGrid grid2 = makeMapGrid(fx, fy, cx, cy, k1, k2, k3, k4, k, ow);
  Array2D<Vec2> map2(ow, oh);
  adviseHugePages(map2);

  // Shrink the rectangle past every element that falls outside the source (or the crop margin in x).
  const float margin = static_cast<float>((100 - crop) * 0.01 * width * 0.5);
  const float maxX = (static_cast<float>(width) - margin) - 1.0f;
  const float maxY = static_cast<float>(height - 1);
  // The map's rows and each row's limits, taken while the row is fresh (rows in parallel); then the limits
  // of all rows: maxima and minima, whatever the order.
  struct Limits {
    int32_t left, top, right, bottom;
  };
  std::vector<Limits> rowLimits(static_cast<size_t>(oh));
  parallel_for(oh, kRowGrain, [&](int32_t r) {
    mapRow(grid2, r, &map2(0, r));
    Limits l{0, 0, ow, oh};
    for (int32_t c = 0; c < ow; ++c) {
      const Vec2& p = map2(c, r);
      if (p.e[0] < margin) l.left = std::max(l.left, c);
      if (p.e[1] < 0.0f) l.top = std::max(l.top, r);
      if (p.e[0] > maxX) l.right = std::min(l.right, c);
      if (p.e[1] > maxY) l.bottom = std::min(l.bottom, r);
    }
    rowLimits[static_cast<size_t>(r)] = l;
  });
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
    std::printf("error: no undistorted pixel lies inside the source frame and the crop\n");
    return Array2D<Vec2>();
  }

  Array2D<Vec2> out(outW, outH);
  adviseHugePages(out);
  parallel_for(outH, kRowGrain, [&](int32_t i) { std::copy_n(&map2(left + 1, top + 1 + i), outW, &out(0, i)); });
  if (layout) *layout = CroppedMapLayout{k, Vec2i(ow, oh), Vec2i(left + 1, top + 1)};
  return out;
}
