// The undistortion map against a reference written from the equidistant fisheye model in double precision:
// a ray at angle theta from the axis is imaged at normalised radius theta (1 + k1 theta^2 + ... + k4 theta^8).
#include "undistort/fisheye_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/worker_pool.h"

namespace {

struct Camera {
  const char* name;
  int w, h;
  float fx, fy, cx, cy, k1, k2, k3, k4;
};

const Camera kCameras[] = {
    {"fisheye", 320, 240, 152.0f, 152.0f, 161.3f, 118.7f, 0.03f, -0.006f, 0.001f, -0.0002f},
    {"equidistant", 200, 150, 90.0f, 90.0f, 100.0f, 75.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"anamorphic", 240, 180, 110.0f, 130.0f, 115.0f, 95.0f, 0.05f, 0.0f, -0.002f, 0.0f},
};

struct Point {
  double x, y;
};

// Source pixel of the ray through normalised tangent-plane point (x, y, 1).
Point project(const Camera& c, double x, double y) {
  const double r = std::hypot(x, y);
  const double theta = std::atan2(r, 1.0);  // angle of the ray (x, y, 1) from the optical axis
  const double t2 = theta * theta;
  const double radius = theta * (1 + c.k1 * t2 + c.k2 * t2 * t2 + c.k3 * t2 * t2 * t2 + c.k4 * t2 * t2 * t2 * t2);
  if (r == 0) return {c.cx, c.cy};
  return {c.fx * radius * x / r + c.cx, c.fy * radius * y / r + c.cy};
}

// Source pixel of output pixel (px, py) under new intrinsics k.
Point forward(const Camera& c, const Mat3& k, double px, double py) {
  return project(c, (px - k(0, 2)) / k(0, 0), (py - k(1, 2)) / k(1, 1));
}

// Tangent-plane point of the ray imaged at source pixel (u, v): theta solved by bisection on [0, pi/2].
Point unproject(const Camera& c, double u, double v) {
  const double x = (u - c.cx) / c.fx, y = (v - c.cy) / c.fy;
  const double rd = std::hypot(x, y);
  if (rd == 0) return {0, 0};
  double lo = 0, hi = 1.5707963267948966;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi), t2 = mid * mid;
    const double radius = mid * (1 + c.k1 * t2 + c.k2 * t2 * t2 + c.k3 * t2 * t2 * t2 + c.k4 * t2 * t2 * t2 * t2);
    (radius < rd ? lo : hi) = mid;
  }
  const double s = std::tan(0.5 * (lo + hi)) / rd;
  return {x * s, y * s};
}

Array2D<Vec2> build(const Camera& c, int crop, CroppedMapLayout* layout) {
  return buildCroppedUndistortMap(c.w, c.h, crop, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4, layout);
}

class CroppedMap : public ::testing::TestWithParam<std::tuple<Camera, int>> {};

// Every kept element is the source pixel of its output ray, inside the source and the crop; sizes even.
TEST_P(CroppedMap, ElementsAreForwardProjectionsInsideTheSource) {
  const Camera& c = std::get<0>(GetParam());
  const int crop = std::get<1>(GetParam());
  CroppedMapLayout layout;
  const Array2D<Vec2> map = build(c, crop, &layout);
  ASSERT_GT(map.width, 0);
  ASSERT_GT(map.height, 0);
  EXPECT_EQ(map.width % 2, 0);
  EXPECT_EQ(map.height % 2, 0);
  EXPECT_GE(layout.origin.e[0], 1);
  EXPECT_GE(layout.origin.e[1], 1);
  EXPECT_LE(layout.origin.e[0] + map.width, layout.fullSize.e[0]);
  EXPECT_LE(layout.origin.e[1] + map.height, layout.fullSize.e[1]);
  const double margin = (100 - crop) * 0.01 * c.w * 0.5;
  double worst = 0;
  int outside = 0;
  for (int i = 0; i < map.height; ++i)
    for (int j = 0; j < map.width; ++j) {
      const Vec2 e = map(j, i);
      const Point p = forward(c, layout.newCamera, layout.origin.e[0] + j, layout.origin.e[1] + i);
      worst = std::max({worst, std::fabs(e.e[0] - p.x), std::fabs(e.e[1] - p.y)});
      if (!(e.e[0] >= margin - 1e-4 && e.e[0] <= c.w - margin - 1 + 1e-4 && e.e[1] >= 0 && e.e[1] <= c.h - 1))
        ++outside;
    }
  EXPECT_LT(worst, 1e-3) << c.name;
  EXPECT_EQ(outside, 0) << c.name;
}

// The kept rectangle is the one the crop rule gives on the reference's projections of the full grid.
TEST_P(CroppedMap, RectangleMatchesReferenceBounds) {
  const Camera& c = std::get<0>(GetParam());
  const int crop = std::get<1>(GetParam());
  CroppedMapLayout layout;
  const Array2D<Vec2> map = build(c, crop, &layout);
  ASSERT_GT(map.width, 0);
  const double margin = static_cast<float>((100 - crop) * 0.01 * c.w * 0.5);
  int left = 0, top = 0, right = layout.fullSize.e[0], bottom = layout.fullSize.e[1];
  for (int r = 0; r < layout.fullSize.e[1]; ++r)
    for (int col = 0; col < layout.fullSize.e[0]; ++col) {
      const Point p = forward(c, layout.newCamera, col, r);
      if (p.x < margin) left = std::max(left, col);
      if (p.y < 0) top = std::max(top, r);
      if (p.x > c.w - margin - 1) right = std::min(right, col);
      if (p.y > c.h - 1) bottom = std::min(bottom, r);
    }
  EXPECT_EQ(layout.origin.e[0], left + 1) << c.name;
  EXPECT_EQ(layout.origin.e[1], top + 1) << c.name;
  EXPECT_EQ(map.width, (right - left - 1) & ~1) << c.name;
  EXPECT_EQ(map.height, (bottom - top - 1) & ~1) << c.name;
  if (crop == 50) {
    // A quarter of the source width is cut on each side.
    EXPECT_GE(map(0, map.height / 2).e[0], c.w / 4.0f);
    EXPECT_LE(map(map.width - 1, map.height / 2).e[0], c.w * 0.75f - 1);
  }
}

// Undistorting a kept element and projecting it with the new intrinsics gives back its output pixel.
TEST_P(CroppedMap, RoundTripThroughUndistortPoints) {
  const Camera& c = std::get<0>(GetParam());
  CroppedMapLayout layout;
  const Array2D<Vec2> map = build(c, std::get<1>(GetParam()), &layout);
  ASSERT_GT(map.width, 0);
  std::vector<Vec2> points;
  for (int i = 0; i < map.height; i += 3)
    for (int j = 0; j < map.width; j += 3) points.push_back(map(j, i));
  std::vector<Vec2> undistorted;
  fisheyeUndistortPoints(points, undistorted, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4);
  ASSERT_EQ(undistorted.size(), points.size());
  const Mat3& k = layout.newCamera;
  size_t n = 0;
  double worstPixel = 0, worstRay = 0;
  for (int i = 0; i < map.height; i += 3)
    for (int j = 0; j < map.width; j += 3, ++n) {
      const Vec2 u = undistorted[n];
      const double x = static_cast<double>(k(0, 0)) * u.e[0] + k(0, 2);
      const double y = static_cast<double>(k(1, 1)) * u.e[1] + k(1, 2);
      worstPixel =
          std::max({worstPixel, std::fabs(x - (layout.origin.e[0] + j)), std::fabs(y - (layout.origin.e[1] + i))});
      const Point ref = unproject(c, points[n].e[0], points[n].e[1]);
      worstRay = std::max({worstRay, std::fabs(u.e[0] - ref.x), std::fabs(u.e[1] - ref.y)});
    }
  EXPECT_LT(worstPixel, 5e-3) << c.name;
  EXPECT_LT(worstRay, 2e-5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cameras, CroppedMap,
                         ::testing::Combine(::testing::ValuesIn(kCameras), ::testing::Values(100, 50)),
                         [](const ::testing::TestParamInfo<CroppedMap::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_crop" +
                                  std::to_string(std::get<1>(info.param));
                         });

// With balance 1 and square pixels every corner and edge middle of the source stays inside the new grid,
// and the farthest one lies on its border; scaling to another grid keeps that.
TEST(FisheyeNewCameraMatrix, WholeSourceFrameFitsTheGrid) {
  for (const Camera& c : {kCameras[0], kCameras[1]})
    for (const Vec2i size : {Vec2i(c.w, c.h), Vec2i(c.w * 3 / 2, c.h * 5 / 4)}) {
      Mat3 k;
      fisheyeNewCameraMatrix(c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4, c.w, c.h, k, 1.0, size);
      EXPECT_EQ(k(0, 1), 0.0f);
      EXPECT_EQ(k(1, 0), 0.0f);
      EXPECT_EQ(k(2, 2), 1.0f);
      const double halfW = size.e[0] * 0.5, halfH = size.e[1] * 0.5;
      double extent = 0;
      const double border[8][2] = {{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}};
      for (const auto& b : border) {
        const Point u = unproject(c, b[0] * c.w, b[1] * c.h);
        const double x = k(0, 0) * u.x + k(0, 2), y = k(1, 1) * u.y + k(1, 2);
        extent = std::max({extent, std::fabs(x - halfW) / halfW, std::fabs(y - halfH) / halfH});
      }
      EXPECT_NEAR(extent, 1.0, 1e-4) << c.name << " " << size.e[0] << "x" << size.e[1];
    }
}

// The output size is the source size times the square root of the largest cell area of the full-size map,
// computed here in double from the reference projections; a cancelling area formula changes it.
TEST(BuildCroppedUndistortMap, OutputScaleFromLargestCellArea) {
  const Camera hd = {"hd", 1920, 1080, 800.0f, 800.0f, 959.5f, 539.5f, 0.02f, -0.003f, 0.0005f, -0.00005f};
  for (const Camera& c : {kCameras[0], kCameras[2], hd}) {
    Mat3 k1;
    fisheyeNewCameraMatrix(c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4, c.w, c.h, k1, 1.0, Vec2i(c.w, c.h));
    std::vector<Point> grid(static_cast<size_t>(c.w) * c.h);
    for (int r = 0; r < c.h; ++r)
      for (int col = 0; col < c.w; ++col) {
        const Point p = forward(c, k1, col, r);
        grid[r * c.w + col] = {static_cast<float>(p.x), static_cast<float>(p.y)};
      }
    auto area2 = [](Point p, Point q, Point r) {
      return std::fabs((q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y));
    };
    double a = 0;
    for (int r = 0; r + 1 < c.h; ++r)
      for (int col = 0; col + 1 < c.w; ++col) {
        const Point p = grid[r * c.w + col], q = grid[r * c.w + col + 1];
        const Point s = grid[(r + 1) * c.w + col + 1], t = grid[(r + 1) * c.w + col];
        a = std::max(a, 0.5 * (area2(p, q, s) + area2(p, s, t)));
      }
    CroppedMapLayout layout;
    const Array2D<Vec2> map = build(c, 100, &layout);
    ASSERT_GT(map.width, 0);
    EXPECT_EQ(layout.fullSize.e[0], static_cast<int>(c.w * std::sqrt(a))) << c.name;
    EXPECT_EQ(layout.fullSize.e[1], static_cast<int>(c.h * std::sqrt(a))) << c.name;
  }
}

// The cropped map is the window at its origin of the whole map of its grid, bit for bit, and the same
// for every thread limit (the rows are cut into other slices for each one).
TEST(BuildCroppedUndistortMap, SameElementsForEveryThreadLimit) {
  const Camera hd = {"hd", 1920, 1080, 1100.0f, 1100.0f, 959.5f, 539.5f, -0.01f, 0.001f, 0.0f, 0.0f};
  const Camera tall = {"tall", 40, 300, 30.0f, 31.0f, 19.5f, 150.0f, 0.02f, 0.0f, 0.0f, 0.0f};
  for (const Camera& c : {kCameras[0], kCameras[2], hd, tall}) {
    for (int crop : {100, 55}) {
      std::vector<Vec2> first;
      for (size_t threads : {1, 2, 3, 7, 16}) {
        worker_pool_set_threads(threads);
        CroppedMapLayout layout;
        const Array2D<Vec2> map = build(c, crop, &layout);
        ASSERT_GT(map.width, 0) << c.name;
        const std::vector<Vec2> elements(map.data(), map.data() + static_cast<size_t>(map.width) * map.height);
        if (threads == 1) {
          first = elements;
          const Array2D<Vec2> whole =
              fisheyeUndistortMap(c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4, layout.newCamera, layout.fullSize);
          for (int r = 0; r < map.height; ++r)
            ASSERT_EQ(std::memcmp(&map(0, r), &whole(layout.origin.e[0], layout.origin.e[1] + r),
                                  sizeof(Vec2) * static_cast<size_t>(map.width)),
                      0)
                << c.name << " crop " << crop << " row " << r;
        }
        ASSERT_EQ(elements.size(), first.size()) << c.name << " threads " << threads;
        EXPECT_EQ(std::memcmp(elements.data(), first.data(), sizeof(Vec2) * first.size()), 0)
            << c.name << " crop " << crop << " threads " << threads;
      }
    }
  }
  worker_pool_set_threads(0);
}

TEST(FisheyeUndistortPoints, PrincipalPointAndInPlace) {
  const Camera& c = kCameras[0];
  std::vector<Vec2> pts = {Vec2(c.cx, c.cy), Vec2(c.cx + 1e-6f, c.cy), Vec2(10.5f, 200.25f), Vec2(300.0f, 5.0f)};
  std::vector<Vec2> out;
  fisheyeUndistortPoints(pts, out, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].e[0], 0.0f);
  EXPECT_EQ(out[0].e[1], 0.0f);
  // theta_d at most 1e-8: the normalised point itself.
  EXPECT_EQ(out[1].e[0], (pts[1].e[0] - c.cx) * (1.0f / c.fx));
  fisheyeUndistortPoints(pts, pts, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pts[i].e[0], out[i].e[0]);
    EXPECT_EQ(pts[i].e[1], out[i].e[1]);
  }
}

TEST(FisheyeUndistortMap, PrincipalPixelMapsToPrincipalPoint) {
  const Camera& c = kCameras[2];
  const Mat3 k(70.0f, 0.0f, 5.0f, 0.0f, 80.0f, 4.0f, 0.0f, 0.0f, 1.0f);
  const Array2D<Vec2> map = fisheyeUndistortMap(c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4, k, Vec2i(9, 7));
  EXPECT_NEAR(map(5, 4).e[0], c.cx, 1e-4);
  EXPECT_NEAR(map(5, 4).e[1], c.cy, 1e-4);
  for (int r = 0; r < 7; ++r)
    for (int col = 0; col < 9; ++col) {
      const Point p = forward(c, k, col, r);
      EXPECT_NEAR(map(col, r).e[0], p.x, 1e-3);
      EXPECT_NEAR(map(col, r).e[1], p.y, 1e-3);
    }
}

TEST(QuadArea, ExactAtLargePixelCoordinates) {
  // A 1.25 x 0.75 parallelogram far from the origin, in both orientations, and a unit square.
  const Vec2 a(1900.25f, 1070.5f), b(1901.5f, 1070.5f), c(1901.75f, 1071.25f), d(1900.5f, 1071.25f);
  EXPECT_FLOAT_EQ(quadArea(a, b, c, d), 1.25f * 0.75f);
  EXPECT_FLOAT_EQ(quadArea(a, d, c, b), 1.25f * 0.75f);
  EXPECT_FLOAT_EQ(
      quadArea(Vec2(4000.0f, 3000.0f), Vec2(4001.0f, 3000.0f), Vec2(4001.0f, 3001.0f), Vec2(4000.0f, 3001.0f)), 1.0f);
}

struct Refusal {
  const char* name;
  int w, h, crop;
  float fx, fy, cx, cy, k1;
};

// Refused input prints one "error: " message and gives an empty map.
TEST(BuildCroppedUndistortMap, RefusesBadInput) {
  const float nan = std::nanf(""), inf = INFINITY;
  const Refusal cases[] = {
      {"nan k1", 64, 48, 100, 40, 40, 32, 24, nan},     {"infinite fx", 64, 48, 100, inf, 40, 32, 24, 0},
      {"nan cy", 64, 48, 100, 40, 40, 32, nan, 0},      {"fx 0", 64, 48, 100, 0, 40, 32, 24, 0},
      {"fy negative", 64, 48, 100, 40, -40, 32, 24, 0}, {"width 1", 1, 48, 100, 40, 40, 0, 24, 0},
      {"height 0", 64, 0, 100, 40, 40, 32, 0, 0},       {"width above bound", 16385, 48, 100, 40, 40, 32, 24, 0},
      {"crop 0", 64, 48, 0, 40, 40, 32, 24, 0},         {"crop 101", 64, 48, 101, 40, 40, 32, 24, 0},
      {"crop keeps nothing", 6, 6, 1, 4, 4, 3, 3, 0},   {"output beyond bound", 64, 48, 100, 22, 22, 32, 24, 0},
  };
  for (const Refusal& r : cases) {
    ::testing::internal::CaptureStdout();
    const Array2D<Vec2> map = buildCroppedUndistortMap(r.w, r.h, r.crop, r.fx, r.fy, r.cx, r.cy, r.k1, 0, 0, 0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(map.width, 0) << r.name;
    EXPECT_EQ(map.height, 0) << r.name;
    EXPECT_EQ(printed.rfind("error: ", 0), 0u) << r.name << ": " << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << r.name << ": " << printed;
  }
}

}  // namespace
