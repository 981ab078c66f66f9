// Geometry of the horizontal scroll bar: an arrow square at each end, the track between them and
// a thumb whose length shows the page step against the range. Pure computation.
#pragma once

namespace gui {

struct ScrollBarGeometry {
  int width = 0, height = 0;  // pixels; each arrow is a height x height square
  int min = 0, max = 0;       // value range (max below min is taken as max = min)
  int page = 10;              // page step; clicks in the track move by at least 1
};

enum class ScrollBarPart { None, LeftArrow, RightArrow, PageLeft, PageRight, Thumb };

// Thumb span [*x0, *x1) in pixels from the bar's left edge for the given value.
void scrollBarThumb(const ScrollBarGeometry& g, int value, int* x0, int* x1);
// The part under x (pixels from the left edge).
ScrollBarPart scrollBarPartAt(const ScrollBarGeometry& g, int value, float x);
// The value after a press at x: arrows step by 1, the track by the page step; kept in range.
int scrollBarClick(const ScrollBarGeometry& g, int value, float x);
// The value while the thumb, grabbed at grabX with value startValue, is dragged to x.
int scrollBarDrag(const ScrollBarGeometry& g, int startValue, float grabX, float x);

}  // namespace gui
