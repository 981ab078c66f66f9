#include "platform/gui/scroll_bar.h"

#include <gtest/gtest.h>

using gui::ScrollBarGeometry;

namespace {

ScrollBarGeometry bar(int width, int min, int max, int page) {
  ScrollBarGeometry g;
  g.width = width;
  g.height = 20;
  g.min = min;
  g.max = max;
  g.page = page;
  return g;
}

}  // namespace

TEST(ScrollBar, ClicksStepByOneOnTheArrowsAndByThePageInTheTrack) {
  const ScrollBarGeometry g = bar(420, 0, 99, 10);  // track 20 .. 400
  struct Case {
    int value;
    float x;
    int expected;
  } cases[] = {
      {50, 5, 49},  {50, 415, 51},                               // arrows
      {50, 25, 40}, {50, 395, 60},                               // track left and right of the thumb
      {0, 5, 0},    {99, 415, 99},                               // arrows stop at the ends
      {5, 25, 0},   {95, 395, 99},                               // a page step stops at the ends
      {3, 395, 13}, {97, 25, 87},  {50, -1, 50}, {50, 420, 50},  // outside the bar
  };
  for (const Case& c : cases) EXPECT_EQ(gui::scrollBarClick(g, c.value, c.x), c.expected) << c.value << " at " << c.x;
}

TEST(ScrollBar, ThumbShowsThePageAgainstTheRangeAndFollowsTheValue) {
  const ScrollBarGeometry g = bar(420, 0, 90, 10);
  int a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  gui::scrollBarThumb(g, 0, &a0, &a1);
  gui::scrollBarThumb(g, 90, &b0, &b1);
  EXPECT_EQ(a0, 20);
  EXPECT_EQ(a1 - a0, 380 * 10 / 100);
  EXPECT_EQ(b1, 400);
  EXPECT_EQ(gui::scrollBarPartAt(g, 0, a0 + 1.0f), gui::ScrollBarPart::Thumb);
  EXPECT_EQ(gui::scrollBarClick(g, 0, a0 + 1.0f), 0);  // a press on the thumb starts a drag only
}

TEST(ScrollBar, DraggingTheThumbAcrossTheFreeTrackCoversTheRange) {
  const ScrollBarGeometry g = bar(420, 0, 90, 10);  // free track 380 - 38 = 342 pixels
  EXPECT_EQ(gui::scrollBarDrag(g, 0, 30, 30 + 342), 90);
  EXPECT_EQ(gui::scrollBarDrag(g, 45, 200, 200 - 171), 0);
  EXPECT_EQ(gui::scrollBarDrag(g, 45, 200, 2000), 90);
  EXPECT_EQ(gui::scrollBarDrag(g, 45, 200, -2000), 0);
}

TEST(ScrollBar, DegenerateBarsKeepTheValueInRange) {
  // Empty range, a bar narrower than its arrows, and a page step of 0 (fewer than ten frames).
  EXPECT_EQ(gui::scrollBarClick(bar(420, 5, 5, 10), 5, 395), 5);
  EXPECT_EQ(gui::scrollBarDrag(bar(420, 5, 5, 10), 5, 100, 300), 5);
  EXPECT_EQ(gui::scrollBarClick(bar(420, 0, 3, 0), 0, 395), 1);
  EXPECT_EQ(gui::scrollBarDrag(bar(6, 0, 50, 10), 10, 0, 100), 10);
  EXPECT_EQ(gui::scrollBarClick(bar(0, 0, 50, 10), 10, 0), 10);
  EXPECT_EQ(gui::scrollBarClick(bar(420, 10, 0, 10), 7, 5), 10);  // max below min is min
}
