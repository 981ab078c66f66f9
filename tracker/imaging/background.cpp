#include "tracker/imaging/background.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

float BgsLookupTable[65536];

void initBackgroundLut() {
  for (int i = 0; i < 65536; ++i) {
    const float e = static_cast<float>(std::exp(-0.0004 * i));
    const float a = 0.25f * e;
    BgsLookupTable[i] = (a * a) * 2040.0f;
  }
}

// Serial: the image pipeline runs one camera per worker.
void subtractBackground(const Array2D<RGB8>& background, float threshold, const ImageRoi& roi, CameraFrame* frame) {
  if (!frame) return;
  const Array2D<RGB8>& image = frame->image;
  const int w = image.width, h = image.height;
  if (frame->bgsMask.width != w || frame->bgsMask.height != h) frame->bgsMask = Array2D<uint8_t>(w, h);
  if (frame->colorDistance.width != w || frame->colorDistance.height != h)
    frame->colorDistance = Array2D<int32_t>(w, h);
  uint8_t* mask = frame->bgsMask.data();
  int32_t* dist = frame->colorDistance.data();

  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    mask[i] = 0;
    dist[i] = 65025;
  }
  if (background.width != w || background.height != h) return;

  // The box in pixels, truncated toward zero and kept inside the image (a box that is already
  // inside, as computeRois makes it, is unchanged).
  const int X0 = std::max(static_cast<int>(roi.x0), 0), X1 = std::min(static_cast<int>(roi.x1), w - 1);
  const int Y0 = std::max(static_cast<int>(roi.y0), 0), Y1 = std::min(static_cast<int>(roi.y1), h - 1);
  const RGB8* img = image.data();
  const RGB8* bkg = background.data();

  for (int y = Y0; y <= Y1; ++y)
    for (int x = X0; x <= X1; ++x) {
      const int i = x + y * w;
      const int dr = img[i][0] - bkg[i][0], dg = img[i][1] - bkg[i][1], db = img[i][2] - bkg[i][2];
      dist[i] = (dg * dg + dr * dr + db * db) / 3;
    }

  // Each pixel's score uses the larger of its own distance and its right or lower neighbour's;
  // the box's last row and column are read only as neighbours.
  for (int y = Y0; y < Y1; ++y)
    for (int x = X0; x < X1; ++x) {
      const int i = x + y * w;
      const int d = dist[i];
      const int a = std::max(d, dist[i + 1]);
      const int b = std::max(d, dist[i + w]);
      const float s = (255.0f - BgsLookupTable[a]) - BgsLookupTable[b];
      mask[i] = s > threshold ? 255 : 0;
    }

  if (h > 0) {
    for (int x = 0; x < w; ++x) mask[x + (h - 1) * w] = 0;
  }
  if (w > 0) {
    for (int y = 0; y < h; ++y) mask[(w - 1) + y * w] = 0;
  }
}
