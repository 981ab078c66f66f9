/*
 * Computes a horizontal scroll bar's layout, and the values its clicks and drags produce, from a
 * ScrollBarGeometry alone. trackAndThumb gives the track and thumb length that the thumb,
 * hit-test, click and drag functions all share, so they agree pixel for pixel. Values are clamped
 * to min .. max(min, max).
 */
#include "platform/gui/scroll_bar.h"

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

int clampValue(const ScrollBarGeometry& g, long long v) {
  const int hi = std::max(g.min, g.max);
  // Works in long long so that value ± page beyond the int range is clamped before narrowing. When
  // max is below min, hi is min and every value maps to min.
  return static_cast<int>(std::min<long long>(std::max<long long>(v, g.min), hi));
}

// Track span between the arrows and the thumb length, in pixels.
void trackAndThumb(const ScrollBarGeometry& g, int* t0, int* t1, int* thumb) {
  // Arrows shrink to a third of the width on narrow bars: width 30, height 16 gives arrow 10 and a
  // track from 10 to 20.
  const int arrow = std::min(g.height, g.width / 3);
  *t0 = arrow;
  *t1 = std::max(g.width - arrow, *t0);
  const int track = *t1 - *t0;
  const double range = std::max(g.max, g.min) - static_cast<double>(g.min);
  const double page = std::max(g.page, 1);
  // The thumb is at least half the height and 8 px, but never longer than the track. For width
  // 200, height 16, range 0..90 and page 10: track 168, thumb 168*10/100 = 16.
  const int least = std::min(std::max(g.height / 2, 8), track);
  *thumb = std::max(least, static_cast<int>(track * page / (range + page)));
}

}  // namespace

void scrollBarThumb(const ScrollBarGeometry& g, int value, int* x0, int* x1) {
  int t0 = 0, t1 = 0, thumb = 0;
  trackAndThumb(g, &t0, &t1, &thumb);
  const double range = std::max(g.max, g.min) - static_cast<double>(g.min);
  // An empty range puts the thumb at the start of the track.
  const double f = range > 0 ? (clampValue(g, value) - static_cast<double>(g.min)) / range : 0.0;
  *x0 = t0 + static_cast<int>(std::lround(f * (t1 - t0 - thumb)));
  *x1 = *x0 + thumb;
}

ScrollBarPart scrollBarPartAt(const ScrollBarGeometry& g, int value, float x) {
  // !(x >= 0) also catches NaN.
  if (!(x >= 0) || x >= g.width) return ScrollBarPart::None;
  int t0 = 0, t1 = 0, thumb = 0;
  trackAndThumb(g, &t0, &t1, &thumb);
  if (x < t0) return ScrollBarPart::LeftArrow;
  if (x >= t1) return ScrollBarPart::RightArrow;
  int x0 = 0, x1 = 0;
  scrollBarThumb(g, value, &x0, &x1);
  if (x < x0) return ScrollBarPart::PageLeft;
  if (x >= x1) return ScrollBarPart::PageRight;
  return ScrollBarPart::Thumb;
}

int scrollBarClick(const ScrollBarGeometry& g, int value, float x) {
  const long long page = std::max(g.page, 1);
  switch (scrollBarPartAt(g, value, x)) {
    case ScrollBarPart::LeftArrow:
      return clampValue(g, static_cast<long long>(value) - 1);
    case ScrollBarPart::RightArrow:
      return clampValue(g, static_cast<long long>(value) + 1);
    case ScrollBarPart::PageLeft:
      return clampValue(g, value - page);
    case ScrollBarPart::PageRight:
      return clampValue(g, value + page);
    default:
      return clampValue(g, value);
  }
}

int scrollBarDrag(const ScrollBarGeometry& g, int startValue, float grabX, float x) {
  int t0 = 0, t1 = 0, thumb = 0;
  trackAndThumb(g, &t0, &t1, &thumb);
  const int free = t1 - t0 - thumb;
  const double range = std::max(g.max, g.min) - static_cast<double>(g.min);
  // With no free travel, an empty range or a non-finite cursor the value stays at startValue.
  if (free <= 0 || range <= 0 || !std::isfinite(x - grabX)) return clampValue(g, startValue);
  // The thumb's free travel spans the whole range: with free 152 and range 90, a move of 76 px
  // adds 45.
  const double delta = (static_cast<double>(x) - grabX) / free * range;
  return clampValue(g, startValue + std::llround(delta));
}

}  // namespace gui
