/*
 * Tests background subtraction. Each test first calls initBackgroundLut to fill BgsLookupTable.
 * subtractBackground compares a CameraFrame's image with a background inside a box and writes two
 * things into the frame: a per-pixel mean squared channel difference and a 0/255 foreground mask.
 * subtractBackgroundRows does the same for one band of rows, on masks already sized by
 * sizeBackgroundMasks, and one test checks that it matches a whole-image pass row for row. Other
 * tests pin the table values, the box edges, the last row and column, and inputs that must give no
 * foreground.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tracker/imaging/background.h"

namespace {

// A w x h frame and background of one grey level; the frame has one differing pixel.
struct Scene {
  Array2D<RGB8> background;
  CameraFrame frame;
  Scene(int w, int h) : background(w, h) {
    frame.image = Array2D<RGB8>(w, h);
    for (int i = 0; i < w * h; ++i) background[i] = frame.image[i] = RGB8(90, 100, 110);
  }
};

}  // namespace

TEST(Background, LookupTable) {
  initBackgroundLut();
  // Entry 0 is 127.5, and entry i follows 127.5·exp(-0.0008·i) across the whole 0..65535 range,
  // which covers every distance up to 65025.
  EXPECT_FLOAT_EQ(BgsLookupTable[0], 127.5f);
  for (int i : {1, 100, 5000, 65025, 65535}) EXPECT_NEAR(BgsLookupTable[i], 127.5 * std::exp(-0.0008 * i), 1e-4);
}

TEST(Background, IdenticalFrameIsAllBackground) {
  initBackgroundLut();
  Scene s(16, 12);
  // The box spans 2..15 by 2..11 and reaches the right and bottom edges, so only the first two
  // columns and rows lie outside it.
  subtractBackground(s.background, 0.0f, ImageRoi{2, 2, 15, 11}, &s.frame);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(s.frame.bgsMask(x, y), 0);
      const bool inBox = x >= 2 && y >= 2;
      // Pixels outside the box get distance 65025, which is 255², the largest possible mean
      // squared difference, instead of 0.
      EXPECT_EQ(s.frame.colorDistance(x, y), inBox ? 0 : 65025) << x << "," << y;
    }
}

TEST(Background, SinglePixelMarksItselfAndItsLeftAndUpperNeighbours) {
  initBackgroundLut();
  struct Case {
    float threshold;
    int expectCount;
  } cases[] = {{100.0f, 3}, {127.5f, 1}, {255.0f, 0}, {0.0f, 3}};
  for (const Case& c : cases) {
    Scene s(10, 10);
    s.frame.image(5, 5) = RGB8(255, 0, 255);
    subtractBackground(s.background, c.threshold, ImageRoi{0, 0, 9, 9}, &s.frame);
    int count = 0;
    for (int i = 0; i < 100; ++i) count += s.frame.bgsMask[i] == 255;
    EXPECT_EQ(count, c.expectCount) << c.threshold;
    if (c.expectCount == 3) {
      EXPECT_EQ(s.frame.bgsMask(4, 5), 255);
      EXPECT_EQ(s.frame.bgsMask(5, 4), 255);
    }
    // Only the changed pixel's distance is checked. It is (100² + 165² + 145²) / 3 = 58250 / 3,
    // which integer division makes 19416.
    const int d = ((0 - 100) * (0 - 100) + (255 - 90) * (255 - 90) + (255 - 110) * (255 - 110)) / 3;
    EXPECT_EQ(s.frame.colorDistance(5, 5), d);
  }
}

TEST(Background, LastColumnAndRowAreNeverForeground) {
  initBackgroundLut();
  Scene s(8, 6);
  // Every frame pixel is white against the grey background except (0,0), where the background is
  // white too, so nearly every distance is large.
  for (int i = 0; i < 48; ++i) s.frame.image[i] = RGB8(255, 255, 255);
  s.background(0, 0) = RGB8(255, 255, 255);
  subtractBackground(s.background, 10.0f, ImageRoi{0, 0, 7, 5}, &s.frame);
  // The right column x = 7 and the bottom row y = 5 stay 0 in the mask, although their distances
  // are filled in.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(s.frame.bgsMask(7, y), 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(s.frame.bgsMask(x, 5), 0);
  EXPECT_GT(s.frame.colorDistance(7, 3), 0);  // the last column's distances are computed
  EXPECT_EQ(s.frame.bgsMask(3, 3), 255);
}

TEST(Background, InvertedBoxAndMismatchedBackgroundGiveNoForeground) {
  initBackgroundLut();
  Scene s(8, 6);
  for (int i = 0; i < 48; ++i) s.frame.image[i] = RGB8(255, 0, 0);
  // A box whose start lies past its end marks no foreground.
  subtractBackground(s.background, 10.0f, ImageRoi{8, 6, 0, 0}, &s.frame);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(s.frame.bgsMask[i], 0);
  Array2D<RGB8> small(4, 3);
  for (int i = 0; i < 12; ++i) small[i] = RGB8(0, 0, 0);
  // A 4x3 background against the 8x6 frame leaves the mask 0 and every distance at 65025.
  subtractBackground(small, 10.0f, ImageRoi{0, 0, 7, 5}, &s.frame);
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(s.frame.bgsMask[i], 0);
    EXPECT_EQ(s.frame.colorDistance[i], 65025);
  }
  // A null frame is passed with no result to check; the test only requires the call to return.
  subtractBackground(small, 10.0f, ImageRoi{0, 0, 7, 5}, nullptr);
}

namespace {

// A frame and background of pseudo-random colours (a fixed linear congruential sequence), with
// a brighter rectangle in the frame so that the mask has foreground and edges.
Scene noisyScene(int w, int h) {
  Scene s(w, h);
  unsigned state = 12345;
  // Each call advances the linear congruential state and keeps the bits above 24, which for a
  // 32-bit unsigned is 0..255. The scene is therefore the same on every run.
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 24; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = x + y * w;
      s.background[i] = RGB8(next(), next(), next());
      const bool body = x > w / 4 && x < w / 2 && y > h / 5 && y < 4 * h / 5;
      s.frame.image[i] = body ? RGB8(next(), 255, next()) : s.background[i];
      // Outside the rectangle, about 40 in 256 pixels get a fresh random colour, so scattered
      // noise differs from the background as well.
      if (!body && next() < 40) s.frame.image[i] = RGB8(next(), next(), next());
    }
  return s;
}

}  // namespace

// A band of rows, run alone over masks holding stale values, writes in its rows what one pass over
// the image writes and leaves every other row alone, wherever its edges fall against the box.
TEST(Background, ABandOfRowsWritesTheWholeImagesValuesInItsRowsOnly) {
  initBackgroundLut();
  const int w = 37, h = 29;
  // The boxes are one with fractional edges, the whole image, one covering only the last two rows,
  // and one whose start lies past its end.
  const ImageRoi boxes[] = {{3.5f, 2.2f, 30.9f, 25.0f}, {0, 0, 36, 28}, {10, 27, 20, 28}, {8, 6, 2, 1}};
  // Band heights run from 1 up to 29, the full height, and 64, which is taller than the image, so
  // the last band may end past row h.
  const int bandRows[] = {1, 2, 3, 7, 16, 29, 64};
  for (const ImageRoi& box : boxes) {
    Scene whole = noisyScene(w, h);
    subtractBackground(whole.background, 40.0f, box, &whole.frame);
    for (const int rows : bandRows)
      for (int top = 0; top < h; top += rows) {
        SCOPED_TRACE(testing::Message() << "box " << box.x0 << "," << box.y0 << ", rows " << top << " to "
                                        << top + rows);
        Scene banded = noisyScene(w, h);
        // The masks must be sized first, because subtractBackgroundRows leaves masks of another
        // size alone, as the check at the end shows.
        sizeBackgroundMasks(banded.frame);
        // The stale values 7 and 3 expose any pixel inside the band that is not rewritten and any
        // pixel outside it that is.
        for (int i = 0; i < w * h; ++i) banded.frame.bgsMask[i] = 7, banded.frame.colorDistance[i] = 3;
        subtractBackgroundRows(banded.background, 40.0f, box, top, top + rows, banded.frame);
        int differing = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool mine = y >= top && y < top + rows;
            const int i = x + y * w;
            differing += banded.frame.bgsMask[i] != (mine ? whole.frame.bgsMask[i] : 7);
            differing += banded.frame.colorDistance[i] != (mine ? whole.frame.colorDistance[i] : 3);
          }
        EXPECT_EQ(differing, 0);
      }
  }
  // Masks of another size are left alone.
  Scene s = noisyScene(w, h);
  // Without sizeBackgroundMasks, the frame's mask stays empty, size 0.
  subtractBackgroundRows(s.background, 40.0f, boxes[0], 0, h, s.frame);
  EXPECT_EQ(s.frame.bgsMask.size(), 0);
}
