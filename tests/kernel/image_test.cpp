#include "kernel/image.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"

namespace {

// I(x, y) = (x + 10 y, 2x - y, x y): affine in x for fixed y, so bilinear samples are easy to predict.
Array2D<Vec3> rampImage(int w, int h) {
  Array2D<Vec3> img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img(x, y) = Vec3(float(x + 10 * y), float(2 * x - y), float(x * y));
  return img;
}

Vec3 bilinearReference(const Array2D<Vec3>& img, int x0, int y0, float fx, float fy) {
  Vec3 out;
  for (int k = 0; k < 3; ++k)
    out.e[k] = (1 - fy) * ((1 - fx) * img(x0, y0).e[k] + fx * img(x0 + 1, y0).e[k]) +
               fy * ((1 - fx) * img(x0, y0 + 1).e[k] + fx * img(x0 + 1, y0 + 1).e[k]);
  return out;
}

void expectNear(const Vec3& a, const Vec3& b, float tol) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.e[k], b.e[k], tol) << "channel " << k;
}

TEST(SampleBilinear, CornersInteriorAndExtrapolation) {
  const Array2D<Vec3> img = rampImage(5, 4);
  expectNear(sampleBilinear(img, Vec2(0, 0)), img(0, 0), 0);
  expectNear(sampleBilinear(img, Vec2(4, 3)), img(4, 3), 1e-6f);
  expectNear(sampleBilinear(img, Vec2(2.25f, 1.5f)), bilinearReference(img, 2, 1, 0.25f, 0.5f), 1e-5f);
  Vec3 left;
  for (int k = 0; k < 3; ++k) left.e[k] = 1.5f * img(0, 0).e[k] - 0.5f * img(1, 0).e[k];
  expectNear(sampleBilinear(img, Vec2(-0.5f, 0)), left, 1e-6f);
  // Right of and below the image: extrapolated from the last pair (x0 = 3, fx = 1.5).
  expectNear(sampleBilinear(img, Vec2(4.5f, 3.5f)), bilinearReference(img, 3, 2, 1.5f, 1.5f), 1e-5f);
}

TEST(SampleBilinear, ThinImagesStayInside) {
  // One column, one row and one pixel: the sample never leaves the image (the sanitizer build's
  // index checks would stop here), and along a single-pixel axis the image is constant.
  const Array2D<Vec3> column = rampImage(1, 3);
  expectNear(sampleBilinear(column, Vec2(0.7f, 1.5f)), Vec3(15, -1.5f, 0), 1e-5f);
  expectNear(sampleBilinear(column, Vec2(-3, 0)), column(0, 0), 1e-6f);
  const Array2D<Vec3> row = rampImage(3, 1);
  expectNear(sampleBilinear(row, Vec2(0.5f, 9)), Vec3(0.5f, 1, 0), 1e-5f);
  const Array2D<Vec3> pixel = rampImage(1, 1);
  expectNear(sampleBilinear(pixel, Vec2(0.3f, -2)), pixel(0, 0), 1e-6f);
  const Array2D<Vec3> empty(0, 0);
  expectNear(sampleBilinear(empty, Vec2(0, 0)), Vec3(0, 0, 0), 0);
  const Array2D<Vec3> img = rampImage(4, 4);
  const Vec3 nan = sampleBilinear(img, Vec2(NAN, 1e30f));  // no out-of-range integer conversion
  EXPECT_TRUE(std::isnan(nan.e[0]));
}

class LoadImage : public ::testing::Test {
 protected:
  TempDir dir{"image_"};
  std::string path(const char* name) const { return dir.file(name); }
  std::string writeFile(const char* name, const std::string& bytes) const { return dir.write(name, bytes); }
  // A valid 16 x 16 PNG cut off in the middle of its image data.
  std::string truncatedPng() {
    std::vector<unsigned char> rgb(16 * 16 * 3, 77);
    const std::string p = path("geom_truncated.png");
    stbi_write_png(p.c_str(), 16, 16, 3, rgb.data(), 16 * 3);
    FILE* f = std::fopen(p.c_str(), "rb");
    std::string bytes(4096, '\0');
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
    std::fclose(f);
    return writeFile("geom_truncated.png", bytes.substr(0, bytes.size() / 2));
  }
};

TEST_F(LoadImage, PngPixelsTopRowFirst) {
  const int w = 5, h = 3;
  std::vector<unsigned char> rgb(w * h * 3);
  for (int i = 0; i < w * h * 3; ++i) rgb[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::string p = path("geom_image.png");
  ASSERT_NE(stbi_write_png(p.c_str(), w, h, 3, rgb.data(), w * 3), 0);

  Array2D<RGB8> img(2, 2);  // wrong size: replaced
  ASSERT_TRUE(loadImageRGB(&img, p));
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(img(x, y).e[k], rgb[(x + y * w) * 3 + k]);

  RGB8* storage = img.data();
  img(0, 0) = RGB8(0, 0, 0);
  ASSERT_TRUE(loadImageRGB(&img, p));  // same size: storage kept, pixels rewritten
  EXPECT_EQ(img.data(), storage);
  EXPECT_EQ(img(0, 0).e[0], rgb[0]);
  EXPECT_TRUE(loadImageRGB(nullptr, p));
}

TEST_F(LoadImage, GreyBecomesRgb) {
  const std::string p = writeFile("geom_grey.pgm", std::string("P5\n2 2\n255\n") + std::string("\x10\x20\x30\x40", 4));
  Array2D<RGB8> img;
  ASSERT_TRUE(loadImageRGB(&img, p));
  ASSERT_EQ(img.width, 2);
  EXPECT_EQ(img(1, 1).e[0], 0x40);
  EXPECT_EQ(img(1, 1).e[1], 0x40);
  EXPECT_EQ(img(0, 1).e[2], 0x30);
}

TEST_F(LoadImage, UnreadableFileReturnsFalseAndKeepsImage) {
  const std::string files[] = {
      path("geom_does_not_exist.png"),
      writeFile("geom_garbage.png", "this is not an image"),
      writeFile("geom_empty.png", ""),
      truncatedPng(),
      dir.path,  // a folder
  };
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    Array2D<RGB8> img(3, 1);
    img(0, 0) = RGB8(9, 8, 7);
    RGB8* storage = img.data();
    EXPECT_FALSE(loadImageRGB(&img, f));
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.data(), storage);
    EXPECT_EQ(img(0, 0).e[0], 9);
    EXPECT_FALSE(loadImageRGB(nullptr, f));
  }
}

}  // namespace
