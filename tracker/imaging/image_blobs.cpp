/*
 * Turns each camera's foreground mask into Gaussian blobs, one for every g-by-g grid cell in the
 * box that holds any foreground. Each blob carries the cell's mean colour and a hue-circle colour
 * feature, and the overlaps of all blob pairs are then summed. The row-band form lets a caller
 * split a camera into bands whose blobs, appended in band order, match one full pass.
 * extractImageBlobs instead runs one camera per worker, extracting the blobs before computing the
 * overlap sum from them.
 */
#include "tracker/imaging/image_blobs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/worker_pool.h"

Vec3 rgbToHsv(const Vec3& c) {
  const float r = c[0], g = c[1], b = c[2];
  const float v = std::fmax(r, std::fmax(g, b));
  const float m = std::fmin(r, std::fmin(g, b));
  const float delta = v - m;
  const float s = v > 0 ? delta / v : 0.0f;
  float h = 0;
  // A grey colour (all channels equal) keeps hue 0.
  if (delta > 0) {
    // Later rules replace earlier ones, so equal maxima give the same hue from either rule.
    if (r >= g && r >= b) h = ((g - b) / delta) * 0.16666667f;
    if (g >= r && g >= b) h = ((b - r) / delta) * 0.16666667f + 0.33333334f;
    if (b >= r && b >= g) h = ((r - g) / delta) * 0.16666667f + 0.6666667f;
    // A red maximum with g < b gives a negative hue; wrapping keeps h in [0, 1), e.g. -0.1 becomes
    // 0.9.
    if (h < 0) h += 1.0f;
  }
  return Vec3(h, s, v);
}

Vec3 colorFeature(const Vec3& hsv) {
  // Hue becomes a point on the unit circle, so hues near 0 and near 1 lie close together.
  return Vec3(std::cos(hsv[0] * 6.2831855f), hsv[2], std::sin(hsv[0] * 6.2831855f));
}

void extractCameraBlobs(const ImageRoi& roi, int g, CameraFrame& frame) {
  frame.imageBlobs.clear();
  extractCameraBlobRows(roi, g, frame, 0, frame.image.height, frame.imageBlobs);
}

void extractCameraBlobRows(const ImageRoi& roi, int g, const CameraFrame& frame, int rowBegin, int rowEnd,
                           std::vector<ImageBlob>& blobs) {
  const Array2D<RGB8>& image = frame.image;
  const Array2D<uint8_t>& mask = frame.bgsMask;
  if (g <= 0 || mask.width != image.width || mask.height != image.height) return;
  const int w = image.width, h = image.height;
  // The box edges are truncated and rounded down to multiples of g. E.g. with g = 8, x0 = 21.7
  // gives 16 and x1 = 100.2 gives 96, so cells start at 16, 24, ..., 88.
  const int gx0 = g * (static_cast<int>(roi.x0) / g), gx1 = g * (static_cast<int>(roi.x1) / g);
  const int gy0 = g * (static_cast<int>(roi.y0) / g), gy1 = g * (static_cast<int>(roi.y1) / g);
  // This turns a sum of g*g channel bytes into a mean from 0 to 1; e.g. g = 8 gives 1/16320.
  const float k = 1.0f / static_cast<float>(g * g * 255);
  // The first cell row of the grid at or after rowBegin.
  const int yFirst = gy0 >= rowBegin ? gy0 : gy0 + (rowBegin - gy0 + g - 1) / g * g;
  for (int y = yFirst; y < gy1 && y < rowEnd; y += g) {
    if (y < 0 || y + g > h) continue;  // a box from computeRois is always inside the image
    for (int x = gx0; x < gx1; x += g) {
      if (x < 0 || x + g > w) continue;
      unsigned maskSum = 0;
      for (int yy = y; yy < y + g; ++yy)
        for (int xx = x; xx < x + g; ++xx) maskSum += mask[xx + yy * w];
      // The mask only decides whether a cell yields a blob; the colour below is averaged over
      // every pixel of the cell, foreground or not.
      if (maskSum == 0) continue;
      float sr = 0, sg = 0, sb = 0;
      for (int yy = y; yy < y + g; ++yy)
        for (int xx = x; xx < x + g; ++xx) {
          const int i = xx + yy * w;
          sr += image[i][0];
          sg += image[i][1];
          sb += image[i][2];
        }
      ImageBlob blob;
      // E.g. a cell at (16, 24) with g = 8 gives centre (20, 28) and sigma 4.
      blob.x = x + 0.5f * g;
      blob.y = y + 0.5f * g;
      blob.sigma = 0.5f * g;
      blob.r = sr * k;
      blob.g = sg * k;
      blob.b = sb * k;
      const Vec3 f = colorFeature(rgbToHsv(Vec3(blob.r, blob.g, blob.b)));
      blob.hueCos = f[0];
      blob.value = f[1];
      blob.hueSin = f[2];
      blobs.push_back(blob);
    }
  }
}

float blobOverlapSum(const std::vector<ImageBlob>& blobs, int g, int width, int height) {
  if (g <= 0) return 0.0f;
  const int gw = width / g, gh = height / g;
  // There is one flag per whole cell; a partial cell at the right or bottom edge has none.
  std::vector<uint8_t> occupied(static_cast<size_t>(gw) * gh > 0 ? static_cast<size_t>(gw) * gh : 0, 0);
  // The occupied cells' bounding range of cells: the sum visits no other (in the same order).
  int cx0 = gw, cx1 = -1, cy0 = gh, cy1 = -1;
  for (const ImageBlob& b : blobs) {
    // The cell comes from the blob's top-left corner; a blob outside the grid adds nothing to the
    // sum.
    const int cx = static_cast<int>(b.x - b.sigma) / g, cy = static_cast<int>(b.y - b.sigma) / g;
    if (cx >= 0 && cx < gw && cy >= 0 && cy < gh) {
      occupied[cy * gw + cx] = 1;
      cx0 = std::min(cx0, cx), cx1 = std::max(cx1, cx), cy0 = std::min(cy0, cy), cy1 = std::max(cy1, cy);
    }
  }
  const float s1 = 0.5f * g, s2 = 0.5f * g;
  // With s1 = s2 = g/2 the cut is (3g)^2, so only offsets with ox^2 + oy^2 <= 9 count; e.g. (3, 0)
  // counts but (2, 3) does not.
  const float cut = (3 * (s2 + s1)) * (3 * (s2 + s1));
  const float s11 = s1 * s1, s22 = s2 * s2;
  // A pair's overlap depends only on the cell offset between the two (g times a small integer
  // on each axis, exact in float): the 7 x 7 terms once, each rounded as the pair loop used them.
  float term[7][7];
  bool within[7][7];
  for (int oy = -3; oy <= 3; ++oy)
    for (int ox = -3; ox <= 3; ++ox) {
      const float dy = static_cast<float>(g * 3) - static_cast<float>(g * (3 + oy));
      const float dx = static_cast<float>(g * 3) - static_cast<float>(g * (3 + ox));
      const float d2 = dy * dy + dx * dx;
      within[oy + 3][ox + 3] = !(d2 > cut);
      // E.g. at zero offset with g = 8 the term is 256/32 * 6.2832, about 50.27: a blob's overlap
      // with itself.
      term[oy + 3][ox + 3] = std::exp(-(1.0f / (s11 + s22)) * d2) * (s11 * s22 / (s11 + s22)) * 6.2832f;
    }
  float sum = 0;
  // Each occupied cell visits its occupied neighbours and itself, so each distinct pair is added
  // once from either side.
  for (int cy = cy0; cy <= cy1; ++cy)
    for (int cx = cx0; cx <= cx1; ++cx) {
      if (!occupied[cy * gw + cx]) continue;
      for (int ny = cy - 3; ny <= cy + 3; ++ny)
        for (int nx = cx - 3; nx <= cx + 3; ++nx) {
          if (nx < 0 || nx >= gw || ny < 0 || ny >= gh || !occupied[ny * gw + nx]) continue;
          if (!within[ny - cy + 3][nx - cx + 3]) continue;
          sum += term[ny - cy + 3][nx - cx + 3];
        }
    }
  return sum;
}

void extractImageBlobs(const std::vector<ImageRoi>& rois, int g, std::vector<CameraFrame>& cameraFrames) {
  const int n = static_cast<int>(cameraFrames.size());
  // rois needs at least one box per camera; each item writes only its own frame.
  parallel_for(n, 1, [&](int i) {
    CameraFrame& f = cameraFrames[i];
    extractCameraBlobs(rois[i], g, f);
    f.overlapSum = blobOverlapSum(f.imageBlobs, g, f.image.width, f.image.height);
  });
}
