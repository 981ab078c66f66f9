// A small software rasteriser for the sample capture: a triangle mesh with per-vertex colours and
// simple shading drawn over a background through a pinhole camera, with a z-buffer.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tracker/camera/camera.h"

// Pixel (x, y) covers [x, x + 1) x [y, y + 1) of the camera's pixel coordinates and is sampled at
// its centre (x + 0.5, y + 0.5); v counts rows from the image's first row.
struct RenderTarget {
  Array2D<Vec3> color;          // linear RGB 0..1; holds the background before drawing
  Array2D<float> inverseDepth;  // 1 / camera depth of the nearest surface, 0 where none
};

// Resizes the target to width x height, copies the background into it and clears the z-buffer.
void clearTarget(RenderTarget& target, const Array2D<Vec3>& background);

// Colour of a vertex seen from the camera centre: the base colour times ambient light plus a
// fixed key light from above and in front plus a light at the camera, clamped to 1.
Vec3 shadeVertex(const Vec3& baseColor, const Vec3& position, const Vec3& normal, const Vec3& cameraCentre);

// Draws every triangle that faces the camera (counter-clockwise seen from outside) and lies wholly
// in front of it (depth above 0.05), interpolating the shaded vertex colours perspective-correctly;
// nearer surfaces win.
void drawMesh(const Camera& camera, const std::vector<Vec3>& vertices, const std::vector<Vec3>& shadedColors,
              const std::vector<Vec3i>& triangles, RenderTarget& target);
