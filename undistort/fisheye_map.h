// Undistortion maps of an equidistant fisheye camera: theta_d = theta (1 + k1 theta^2 + k2 theta^4 +
// k3 theta^6 + k4 theta^8), where theta is a ray's angle from the optical axis and theta_d its normalised
// image radius. A map element (x, y) holds the source pixel position (integer positions are pixel centres)
// that output pixel (column x, row y) takes its value from.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/mat.h"
#include "kernel/vec.h"

// Largest map side, of the source and of the output, that the builder accepts.
constexpr int32_t kMaxMapSide = 16384;

// Undistorted normalised coordinates (tangent-plane coordinates of the ray) of source pixel positions.
// dst is resized to src's count and may be src itself.
void fisheyeUndistortPoints(const std::vector<Vec2>& src, std::vector<Vec2>& dst, float fx, float fy, float cx,
                            float cy, float k1, float k2, float k3, float k4);

// New intrinsics [[fx', 0, cx'], [0, fy', cy'], [0, 0, 1]] for a width x height source: balance 1 keeps the
// whole source frame inside the output; a positive newSize scales them to that output grid.
void fisheyeNewCameraMatrix(float fx, float fy, float cx, float cy, float k1, float k2, float k3, float k4,
                            int32_t width, int32_t height, Mat3& newCamera, double balance, Vec2i newSize);

// Map of the given size: for each output pixel under newCamera, its source position under (fx, fy, cx, cy).
Array2D<Vec2> fisheyeUndistortMap(float fx, float fy, float cx, float cy, float k1, float k2, float k3, float k4,
                                  const Mat3& newCamera, Vec2i size);

// Area of quadrilateral a, b, c, d: |area(a, b, c)| + |area(a, c, d)|.
float quadArea(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d);

// Where a cropped map lies: its intrinsics, the size of the uncropped output grid, and the grid position
// of the cropped map's element (0, 0).
struct CroppedMapLayout {
  Mat3 newCamera;
  Vec2i fullSize;
  Vec2i origin;
};

// The luma map of the tool for a width x height source: output size chosen so that no output pixel covers
// more than about one source pixel, cropped to the rectangle whose elements lie inside the source (and, in
// x, inside the central crop percent). Width and height are even. Refused input (source sides outside
// 2..kMaxMapSide, crop outside 1..100, a coefficient that is not finite, fx or fy not above 0, an output
// side above kMaxMapSide, or a crop that keeps nothing) prints a message starting "error: " and gives an
// empty map (width and height 0). layout, when given, receives where the map lies.
Array2D<Vec2> buildCroppedUndistortMap(int32_t width, int32_t height, int32_t crop, float fx, float fy, float cx,
                                       float cy, float k1, float k2, float k3, float k4,
                                       CroppedMapLayout* layout = nullptr);
