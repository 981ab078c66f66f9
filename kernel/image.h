// Image helpers: bilinear sampling of a float RGB image and loading of an RGB image file.
#pragma once

#include <string>

#include "kernel/array2d.h"
#include "kernel/vec.h"

// Bilinear sample at (x, y) from the 2 x 2 block at (x0, y0) = floor clamped to [0, size - 2], with
// unclamped fractions, so points outside extrapolate from the border pair of columns or rows. An
// image of width (or height) 1 is constant along that axis; an empty image gives (0, 0, 0).
Vec3 sampleBilinear(const Array2D<Vec3>& image, const Vec2& point);

// Decodes the image file at path as 8-bit RGB (grey and alpha converted), top row first, into
// *image (resized when its size differs). False, with *image unchanged, when the file cannot be
// opened or decoded. A null image only tests that the file decodes.
bool loadImageRGB(Array2D<RGB8>* image, const std::string& path);
