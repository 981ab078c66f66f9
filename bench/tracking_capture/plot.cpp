/*
 * Renders stacked panels of line series into one PNG image. writePlot gives each panel a band of
 * panelHeight rows and scales its series to that panel's own y range. It then draws the axes,
 * dashed reference lines, labels, legend and polylines with drawLine and drawText, which both clip
 * through setPixel, and finally writes the image with writePng.
 */
#include "bench/tracking_capture/plot.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/array2d.h"
#include "tools/capture/capture_files.h"

namespace {

// Pixels outside the image are dropped, so lines and text may run past the edges without harm to
// memory.
void setPixel(Array2D<RGB8>& image, int x, int y, RGB8 c) {
  if (x >= 0 && y >= 0 && x < image.width && y < image.height) image(x, y) = c;
}

// A line of two pixels' width between two points.
void drawLine(Array2D<RGB8>& image, double x0, double y0, double x1, double y1, RGB8 c) {
  // The longer axis span plus one sets the step count, so samples land at most one pixel apart;
  // from (0,0) to (10,3) that is 11 steps and 12 pixels.
  const int steps = static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0)));
    const int y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
    setPixel(image, x, y, c);
    setPixel(image, x, y + 1, c);
  }
}

// Text through stb_easy_font's quads (axis-aligned rectangles), scaled by 1.
void drawText(Array2D<RGB8>& image, int x, int y, const std::string& text, RGB8 c) {
  static char buffer[60000];
  // stb_easy_font_print takes a non-const char pointer, so a null-terminated copy is passed.
  std::vector<char> mutableText(text.begin(), text.end());
  mutableText.push_back('\0');
  const int quads = stb_easy_font_print(static_cast<float>(x), static_cast<float>(y), mutableText.data(), nullptr,
                                        buffer, sizeof buffer);
  for (int q = 0; q < quads; ++q) {
    // Each vertex: x, y, z floats and 4 colour bytes; a quad's corners span its rectangle.
    const float* v = reinterpret_cast<const float*>(buffer + q * 64);
    const float qx0 = std::min(v[0], v[8]), qx1 = std::max(v[0], v[8]);
    const float qy0 = std::min(v[1], v[9]), qy1 = std::max(v[1], v[9]);
    for (int py = static_cast<int>(qy0); py < static_cast<int>(qy1); ++py)
      for (int px = static_cast<int>(qx0); px < static_cast<int>(qx1); ++px) setPixel(image, px, py, c);
  }
}

}  // namespace

bool writePlot(const std::string& path, const std::vector<PlotPanel>& panels, int width, int panelHeight) {
  const int height = panelHeight * static_cast<int>(panels.size());
  // Too small a size or no panels gives false and writes nothing.
  if (width < 100 || panelHeight < 60 || panels.empty()) return false;
  Array2D<RGB8> image(width, height);
  for (int i = 0; i < image.size(); ++i) image[i] = RGB8(255, 255, 255);
  const int left = 60, right = 20, top = 24, bottom = 24;
  for (size_t p = 0; p < panels.size(); ++p) {
    const PlotPanel& panel = panels[p];
    const int y0 = static_cast<int>(p) * panelHeight;
    size_t frames = 0;
    float yMax = panel.yMax;
    for (const PlotSeries& s : panel.series) {
      frames = std::max(frames, s.values.size());
      if (panel.yMax <= 0.0f)
        for (float v : s.values)
          if (std::isfinite(v)) yMax = std::max(yMax, v);
    }
    if (panel.yMax <= 0.0f)
      for (float l : panel.lines) yMax = std::max(yMax, l * 1.1f);
    if (yMax <= 0.0f) yMax = 1.0f;
    const double plotW = width - left - right, plotH = panelHeight - top - bottom;
    // A single frame is drawn on the left axis instead of dividing by zero.
    auto X = [&](double f) { return left + (frames > 1 ? f / (frames - 1) : 0.0) * plotW; };
    // Values above yMax are clamped to the panel's top edge.
    auto Y = [&](double v) { return y0 + top + plotH - std::min(v, static_cast<double>(yMax)) / yMax * plotH; };
    const RGB8 axis(0, 0, 0), grid(200, 200, 200);
    drawLine(image, left, y0 + top, left, y0 + top + plotH, axis);
    drawLine(image, left, y0 + top + plotH, left + plotW, y0 + top + plotH, axis);
    // Each reference line becomes dashes 4 pixels long, one every 8 pixels.
    for (float l : panel.lines)
      for (double x = left; x < left + plotW; x += 8)
        drawLine(image, x, Y(l), std::min(x + 4, left + plotW), Y(l), grid);
    char label[64];
    std::snprintf(label, sizeof label, "%.0f", yMax);
    drawText(image, 4, y0 + top, label, axis);
    drawText(image, 4, static_cast<int>(y0 + top + plotH) - 6, "0", axis);
    std::snprintf(label, sizeof label, "frame %zu", frames > 0 ? frames - 1 : 0);
    drawText(image, static_cast<int>(left + plotW) - 50, static_cast<int>(y0 + top + plotH) + 6, label, axis);
    drawText(image, left + 4, y0 + 6, panel.title, axis);
    // The legend starts after the title, taking about 7 pixels per character.
    int legendX = left + 8 + 7 * static_cast<int>(panel.title.size());
    for (const PlotSeries& s : panel.series) {
      drawLine(image, legendX, y0 + 10, legendX + 16, y0 + 10, s.color);
      drawText(image, legendX + 20, y0 + 6, s.label, axis);
      legendX += 32 + 7 * static_cast<int>(s.label.size());
      for (size_t f = 1; f < s.values.size(); ++f)
        drawLine(image, X(f - 1), Y(s.values[f - 1]), X(f), Y(s.values[f]), s.color);
    }
  }
  return writePng(path, image);
}
