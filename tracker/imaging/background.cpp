#include "tracker/imaging/background.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

float BgsLookupTable[65536];

void initBackgroundLut() {
  for (int i = 0; i < 65536; ++i) {
    const float e = static_cast<float>(std::exp(-0.0004 * i));
    const float a = 0.25f * e;
    BgsLookupTable[i] = (a * a) * 2040.0f;
  }
}

void sizeBackgroundMasks(CameraFrame& frame) {
  const int w = frame.image.width, h = frame.image.height;
  if (frame.bgsMask.width != w || frame.bgsMask.height != h) frame.bgsMask = Array2D<uint8_t>(w, h);
  if (frame.colorDistance.width != w || frame.colorDistance.height != h) frame.colorDistance = Array2D<int32_t>(w, h);
}

void subtractBackground(const Array2D<RGB8>& background, float threshold, const ImageRoi& roi, CameraFrame* frame) {
  if (!frame) return;
  sizeBackgroundMasks(*frame);
  subtractBackgroundRows(background, threshold, roi, 0, frame->image.height, *frame);
}

namespace {

// The colour distance of pixel i: the mean of the squared channel differences, truncated.
int32_t colorDistanceAt(const RGB8* img, const RGB8* bkg, int i) {
  const int dr = img[i][0] - bkg[i][0], dg = img[i][1] - bkg[i][1], db = img[i][2] - bkg[i][2];
  return (dg * dg + dr * dr + db * db) / 3;
}

}  // namespace

void subtractBackgroundRows(const Array2D<RGB8>& background, float threshold, const ImageRoi& roi, int rowBegin,
                            int rowEnd, CameraFrame& frame) {
  const Array2D<RGB8>& image = frame.image;
  const int w = image.width, h = image.height;
  if (frame.bgsMask.width != w || frame.bgsMask.height != h || frame.colorDistance.width != w ||
      frame.colorDistance.height != h)
    return;
  const int r0 = std::max(rowBegin, 0), r1 = std::min(rowEnd, h);
  if (r0 >= r1) return;
  uint8_t* mask = frame.bgsMask.data();
  int32_t* dist = frame.colorDistance.data();
  std::fill(mask + static_cast<size_t>(r0) * w, mask + static_cast<size_t>(r1) * w, uint8_t{0});
  std::fill(dist + static_cast<size_t>(r0) * w, dist + static_cast<size_t>(r1) * w, int32_t{65025});
  if (background.width != w || background.height != h) return;

  // The box in pixels, truncated toward zero and kept inside the image (a box that is already
  // inside, as computeRois makes it, is unchanged).
  const int X0 = std::max(static_cast<int>(roi.x0), 0), X1 = std::min(static_cast<int>(roi.x1), w - 1);
  const int Y0 = std::max(static_cast<int>(roi.y0), 0), Y1 = std::min(static_cast<int>(roi.y1), h - 1);
  const RGB8* img = image.data();
  const RGB8* bkg = background.data();

  for (int y = std::max(Y0, r0); y <= std::min(Y1, r1 - 1); ++y)
    for (int x = X0; x <= X1; ++x) dist[x + y * w] = colorDistanceAt(img, bkg, x + y * w);

  // Each pixel's score uses the larger of its own distance and its right or lower neighbour's;
  // the box's last row and column are read only as neighbours. The row below the band's last is
  // another band's: its distances are computed here again, into a row of this band's own.
  std::vector<int32_t> nextRow;
  for (int y = std::max(Y0, r0); y < std::min(Y1, r1); ++y) {
    const int32_t* below = dist + (y + 1) * w;
    if (y + 1 >= r1) {
      nextRow.assign(w, 0);
      for (int x = X0; x <= X1; ++x) nextRow[x] = colorDistanceAt(img, bkg, x + (y + 1) * w);
      below = nextRow.data();
    }
    for (int x = X0; x < X1; ++x) {
      const int i = x + y * w;
      const int d = dist[i];
      const int a = std::max(d, dist[i + 1]);
      const int b = std::max(d, below[x]);
      const float s = (255.0f - BgsLookupTable[a]) - BgsLookupTable[b];
      mask[i] = s > threshold ? 255 : 0;
    }
  }

  // No foreground in the image's last row and column.
  if (r1 == h) std::fill(mask + static_cast<size_t>(h - 1) * w, mask + static_cast<size_t>(h) * w, uint8_t{0});
  if (w > 0)
    for (int y = r0; y < r1; ++y) mask[(w - 1) + y * w] = 0;
}
