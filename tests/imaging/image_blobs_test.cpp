/*
 * Tests how a foreground mask becomes image blobs. extractCameraBlobs lays a grid of square cells,
 * aligned to multiples of the cell size, over a box and makes blobs from cells holding foreground.
 * Each blob is centred in its cell, has sigma of half the cell and takes its colour averaged over
 * the cell's pixels. blobOverlapSum adds Gaussian overlap terms over all ordered pairs of blobs
 * within a cut-off, and extractImageBlobs fills both for every camera. extractCameraBlobRows
 * produces one band of rows, so bands can run apart and be joined.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tracker/imaging/image_blobs.h"

namespace {

// A black image with an all-zero mask, so only pixels a test sets become foreground.
CameraFrame blankFrame(int w, int h) {
  CameraFrame f;
  f.image = Array2D<RGB8>(w, h);
  f.bgsMask = Array2D<uint8_t>(w, h);
  for (int i = 0; i < w * h; ++i) f.image[i] = RGB8(0, 0, 0), f.bgsMask[i] = 0;
  return f;
}

// Only position and sigma are set; every other field is zero from value-initialisation.
ImageBlob blobAt(float x, float y, float sigma) {
  ImageBlob b{};
  b.x = x, b.y = y, b.sigma = sigma;
  return b;
}

}  // namespace

TEST(ImageBlobs, GridColumnsAlignToTheCellSize) {
  CameraFrame f = blankFrame(32, 32);
  for (int i = 0; i < 32 * 32; ++i) f.bgsMask[i] = 255;
  // With cells of 4, the x range 5.9..17.2 gives cells starting at columns 4, 8 and 12. Each
  // blob's x is the cell start plus half a cell (6, 10, 14), and sigma is half a cell, 2.
  extractCameraBlobs(ImageRoi{5.9f, 5.9f, 17.2f, 9.0f}, 4, f);
  ASSERT_EQ(f.imageBlobs.size(), 3u);  // columns 4, 8, 12 of the single row 4
  EXPECT_EQ(f.imageBlobs[0].x, 6.0f);
  EXPECT_EQ(f.imageBlobs[1].x, 10.0f);
  EXPECT_EQ(f.imageBlobs[2].x, 14.0f);
  EXPECT_EQ(f.imageBlobs[0].y, 6.0f);
  EXPECT_EQ(f.imageBlobs[0].sigma, 2.0f);
}

TEST(ImageBlobs, PartlyCoveredCellAveragesOverAllItsPixels) {
  CameraFrame f = blankFrame(8, 8);
  // One foreground pixel lies in the 4x4 cell at the origin. Its colour is divided by 255 and by
  // the cell's 16 pixels, giving r = 1/16 and g = 128/255/16.
  f.bgsMask(1, 2) = 255;
  f.image(1, 2) = RGB8(255, 128, 0);
  extractCameraBlobs(ImageRoi{0, 0, 7, 7}, 4, f);
  ASSERT_EQ(f.imageBlobs.size(), 1u);
  const ImageBlob& b = f.imageBlobs[0];
  EXPECT_FLOAT_EQ(b.r, 1.0f / 16);
  EXPECT_FLOAT_EQ(b.g, 128.0f / 255 / 16);
  EXPECT_EQ(b.b, 0.0f);
  const Vec3 hsv = rgbToHsv(Vec3(b.r, b.g, b.b));
  // hueCos is the cosine of the hue, taken as a fraction of a full turn, of the blob's averaged
  // colour.
  EXPECT_FLOAT_EQ(b.hueCos, std::cos(hsv[0] * 6.2831855f));
  EXPECT_FLOAT_EQ(b.value, hsv[2]);
}

TEST(ImageBlobs, HsvOfPrimariesAndGreys) {
  struct Case {
    Vec3 rgb, hsv;
  } cases[] = {
      {Vec3(1, 0, 0), Vec3(0, 1, 1)},        {Vec3(0, 1, 0), Vec3(1.0f / 3, 1, 1)},
      {Vec3(0, 0, 1), Vec3(2.0f / 3, 1, 1)}, {Vec3(0.5f, 0.5f, 0.5f), Vec3(0, 0, 0.5f)},
      {Vec3(0, 0, 0), Vec3(0, 0, 0)},        {Vec3(1, 0, 1), Vec3(5.0f / 6, 1, 1)},
      {Vec3(1, 1, 0), Vec3(1.0f / 6, 1, 1)},
  };
  // Hue is a fraction of a full turn in 0..1, so yellow is 1/6 and magenta 5/6. Greys and black
  // get hue and saturation 0.
  for (const Case& c : cases) {
    const Vec3 hsv = rgbToHsv(c.rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(hsv[k], c.hsv[k], 1e-6) << c.rgb[0] << c.rgb[1] << c.rgb[2];
  }
}

TEST(ImageBlobs, OverlapSumOfOneAndTwoBlobs) {
  // A lone blob of sigma 2 contributes only its self term, 6.2832 × 2.
  EXPECT_NEAR(blobOverlapSum({blobAt(6, 6, 2)}, 4, 64, 64), 6.2832 * 2, 1e-4);
  // Two blobs 4 apart add the cross term twice, once per ordered pair, with exp(-16/8) from the
  // squared distance 16.
  const double cross = 6.2832 * 2 * std::exp(-16.0 / 8.0);
  EXPECT_NEAR(blobOverlapSum({blobAt(6, 6, 2), blobAt(10, 6, 2)}, 4, 64, 64), 2 * 6.2832 * 2 + 2 * cross, 1e-4);
  // Far apart: only the self terms.
  EXPECT_NEAR(blobOverlapSum({blobAt(6, 6, 2), blobAt(46, 6, 2)}, 4, 64, 64), 4 * 6.2832, 1e-4);
  // An empty list sums to exactly zero.
  EXPECT_EQ(blobOverlapSum({}, 4, 64, 64), 0.0f);
}

TEST(ImageBlobs, OverlapSumAgainstDirectPairSum) {
  // The occupancy-grid sum equals a brute-force double sum over all pairs within the cut-off.
  std::vector<ImageBlob> blobs;
  // Blobs sit at cell centres of a 12x12 grid of 4-pixel cells and are kept where (7cx + 3cy) mod
  // 5 < 3, giving an irregular pattern.
  for (int cy = 0; cy < 12; ++cy)
    for (int cx = 0; cx < 12; ++cx)
      if ((cx * 7 + cy * 3) % 5 < 3) blobs.push_back(blobAt(cx * 4 + 2.0f, cy * 4 + 2.0f, 2));
  double expect = 0;
  for (const ImageBlob& a : blobs)
    for (const ImageBlob& b : blobs) {
      const double d2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
      // The reference keeps pairs within squared distance 144 and within 12 pixels on each axis.
      // Each term is exp(-d²/8) times the self term.
      if (d2 <= 144 && std::fabs(a.x - b.x) <= 12 && std::fabs(a.y - b.y) <= 12)
        expect += std::exp(-d2 / 8) * 2 * 6.2832;
    }
  // The tolerance is relative, 0.1% of the expected sum.
  EXPECT_NEAR(blobOverlapSum(blobs, 4, 48, 48), expect, 1e-3 * expect);
}

TEST(ImageBlobs, EveryCameraGetsItsBlobsAndSum) {
  std::vector<CameraFrame> frames;
  frames.push_back(blankFrame(16, 16));
  frames.push_back(blankFrame(16, 16));
  frames[1].bgsMask(9, 9) = 255;
  // Each frame gets its own box. The frame with no foreground gets no blobs and a zero sum; the
  // other gets one blob whose sum is its self term, about 12.5664.
  extractImageBlobs({ImageRoi{0, 0, 15, 15}, ImageRoi{0, 0, 15, 15}}, 4, frames);
  EXPECT_TRUE(frames[0].imageBlobs.empty());
  EXPECT_EQ(frames[0].overlapSum, 0.0f);
  ASSERT_EQ(frames[1].imageBlobs.size(), 1u);
  EXPECT_NEAR(frames[1].overlapSum, 12.5664f, 1e-4);
}

// Bands of rows at multiples of the cell size, each run on its own and from the bottom up, give
// the camera's blobs in the same order once put one after another from the top.
TEST(ImageBlobs, BandsOfRowsGiveTheCamerasBlobsInOrder) {
  const int w = 45, h = 38;
  CameraFrame f = blankFrame(w, h);
  unsigned state = 99;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 24; };
  // About 60 in 256 pixels become foreground, scattered by the same linear congruential generator
  // the background tests use.
  for (int i = 0; i < w * h; ++i) {
    f.image[i] = RGB8(next(), next(), next());
    f.bgsMask[i] = next() < 60 ? 255 : 0;
  }
  // The boxes are the whole image, one starting off the image at negative coordinates, one with
  // fractional edges inside it, and one whose start lies past its end.
  const ImageRoi boxes[] = {{0, 0, 44, 37}, {-6.5f, -3.0f, 30.2f, 33.9f}, {5.9f, 9.1f, 17.2f, 22.0f}, {9, 9, 2, 2}};
  for (const int g : {2, 3, 4})
    for (const ImageRoi& box : boxes)
      for (const int cellsPerBand : {1, 2, 5, 20}) {
        SCOPED_TRACE(testing::Message() << "cells of " << g << ", box " << box.x0 << "," << box.y0 << ", "
                                        << cellsPerBand << " cell rows a band");
        extractCameraBlobs(box, g, f);
        const std::vector<ImageBlob> whole = f.imageBlobs;
        const int rows = g * cellsPerBand;
        // The band count rounds up, so the last band may end past row h.
        std::vector<std::vector<ImageBlob>> bands((h + rows - 1) / rows);
        // Bands run from the bottom up, each into its own vector, which shows the result does not
        // depend on running bands top down.
        for (int b = static_cast<int>(bands.size()) - 1; b >= 0; --b)
          extractCameraBlobRows(box, g, f, b * rows, (b + 1) * rows, bands[b]);
        std::vector<ImageBlob> joined;
        // Joined from the top, the bands must give the whole pass's blobs in the same order, field
        // by field for the fields checked.
        for (const std::vector<ImageBlob>& band : bands) joined.insert(joined.end(), band.begin(), band.end());
        ASSERT_EQ(joined.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
          EXPECT_EQ(joined[i].x, whole[i].x);
          EXPECT_EQ(joined[i].y, whole[i].y);
          EXPECT_EQ(joined[i].r, whole[i].r);
          EXPECT_EQ(joined[i].hueSin, whole[i].hueSin);
        }
      }
}
