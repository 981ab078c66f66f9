#include "kernel/image.h"

#include <stb_image.h>

#include <cmath>
#include <cstdio>

#include "kernel/regular_file.h"

namespace {

// Left (or top) index of the interpolation pair: floor(t) clamped to [0, size - 2], taken in float
// so that NaN and huge coordinates never reach the integer conversion (NaN goes to 0).
int32_t pairStart(float t, int32_t size) {
  float start = std::floor(t);
  const float last = static_cast<float>(size - 2);
  if (!(start >= 0.0f)) start = 0.0f;
  if (start > last) start = last;
  return size < 2 ? 0 : static_cast<int32_t>(start);
}

}  // namespace

Vec3 sampleBilinear(const Array2D<Vec3>& image, const Vec2& point) {
  if (image.width <= 0 || image.height <= 0) return Vec3(0.0f, 0.0f, 0.0f);
  const int32_t x0 = pairStart(point.e[0], image.width);
  const int32_t y0 = pairStart(point.e[1], image.height);
  // With a single column (row) both taps of the pair are that column (row): never outside the image.
  const int32_t x1 = image.width >= 2 ? x0 + 1 : x0;
  const int32_t y1 = image.height >= 2 ? y0 + 1 : y0;
  const float fx = point.e[0] - static_cast<float>(x0);
  const float fy = point.e[1] - static_cast<float>(y0);
  const Vec3& i00 = image(x0, y0);
  const Vec3& i10 = image(x1, y0);
  const Vec3& i01 = image(x0, y1);
  const Vec3& i11 = image(x1, y1);
  Vec3 out;
  for (int k = 0; k < 3; ++k)
    out.e[k] = (1.0f - fy) * (1.0f - fx) * i00.e[k] + (1.0f - fy) * fx * i10.e[k] + (1.0f - fx) * fy * i01.e[k] +
               fy * fx * i11.e[k];
  return out;
}

bool loadImageRGB(Array2D<RGB8>* image, const std::string& path) {
  FileResult opened;
  FILE* file = openRegularStream(path, &opened);
  if (!file) {
    reportNotRegular(path, opened);
    return false;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, 3);
  std::fclose(file);
  if (!pixels || width <= 0 || height <= 0) {
    stbi_image_free(pixels);
    return false;
  }
  if (image) {
    if (image->width != width || image->height != height) *image = Array2D<RGB8>(width, height);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    RGB8* out = image->data();
    for (size_t i = 0; i < count; ++i) out[i] = RGB8(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
  }
  stbi_image_free(pixels);
  return true;
}
