#include "platform/gui/layout.h"

#include <gtest/gtest.h>

using namespace gui::layout;

namespace {

// The tracker's window: a view column (GL widget over a frame row) and a fixed-width panel.
void buildTrackerLikeTree(Tree& t) {
  t.begin(0, Kind::Window, -1, -1);
  t.begin(1, Kind::HBox, -1, -1);
  t.begin(2, Kind::VBox, -1, -1);
  t.begin(3, Kind::HBox, -1, -1);
  t.add(4, 32, 32, true, true, -1, 800);  // GL widget, minimum width 800
  t.end();
  t.begin(5, Kind::HBox, -1, -1);
  t.add(6, 50, 19, false, false, 70, -1);  // label, fixed width 70
  t.add(7, 76, 19, true, false, -1, -1);   // scroll bar
  t.end();
  t.end();
  t.begin(8, Kind::Frame, 160, -1);
  t.begin(9, Kind::VBox, -1, -1);
  t.add(10, 90, 19, true, false, -1, -1);    // button
  t.add(12, 100, 19, false, false, -1, -1);  // check box
  t.begin(36, Kind::HBox, -1, -1);
  t.add(37, 60, 19, true, false, -1, -1);
  t.add(38, 60, 19, true, false, -1, -1);
  t.end();
  t.add(47, 0, 0, true, true, -1, -1);  // spacer
  t.end();
  t.end();
  t.end();
  t.end();
}

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

TEST(Layout, TrackerWindowSharesTheWidthBetweenViewAndPanel) {
  Tree t;
  buildTrackerLikeTree(t);
  std::unordered_map<int, Rect> r;
  computeLayout(t, 1600, 1000, r);
  const int inner = 1600 - 2 * kWindowMargin;
  EXPECT_EQ(r[8].w, 160);
  EXPECT_EQ(r[8].x + r[8].w, 1600 - kWindowMargin);
  EXPECT_EQ(r[4].w, inner - 160 - kSpacing);
  EXPECT_EQ(r[4].x, kWindowMargin);
  EXPECT_EQ(r[4].y, kWindowMargin);
  // The frame row keeps its height; the GL widget takes the rest of the column.
  EXPECT_EQ(r[4].h + kSpacing + 19, 1000 - 2 * kWindowMargin);
  EXPECT_EQ(r[6].w, 70);
  EXPECT_EQ(r[7].x, r[6].x + 70 + kSpacing);
  EXPECT_EQ(r[7].x + r[7].w, r[4].x + r[4].w);
  // Inside the panel: buttons fill the width, the two track buttons share it equally.
  EXPECT_EQ(r[10].w, 160 - 2 * kFramePadding);
  EXPECT_EQ(r[37].w, r[38].w);
  EXPECT_EQ(r[37].w + kSpacing + r[38].w, 160 - 2 * kFramePadding);
  EXPECT_EQ(r[12].w, 100);
  EXPECT_EQ(r[47].y + r[47].h, r[8].y + r[8].h - kFramePadding);  // the spacer fills the column
  const int ids[] = {4, 6, 7, 10, 12, 37, 38, 47};
  for (int a : ids) {
    for (int b : ids) {
      if (a < b) {
        EXPECT_FALSE(overlap(r[a], r[b])) << a << " and " << b;
      }
    }
  }
}

// Too narrow for the GL widget's minimum width: the GL widget gives way, the fixed panel stays
// whole and inside the window.
TEST(Layout, MinimumWidthGivesWayInASmallWindow) {
  const int widths[] = {800, 600};
  for (int w : widths) {
    Tree t;
    buildTrackerLikeTree(t);
    std::unordered_map<int, Rect> r;
    computeLayout(t, w, 400, r);
    EXPECT_EQ(r[8].w, 160) << w;
    EXPECT_EQ(r[8].x + r[8].w, w - kWindowMargin) << w;
    EXPECT_EQ(r[4].w, w - 2 * kWindowMargin - kSpacing - 160) << w;
    EXPECT_EQ(r[7].x + r[7].w, r[4].x + r[4].w) << w;
    EXPECT_GE(r[4].h, 32) << w;
  }
}

// A panel taller than the window: the frame keeps to the window and scrolls its content; the
// frame row under the view stays in the window.
TEST(Layout, TallPanelScrollsInsideItsFrame) {
  const int scrolls[] = {0, 50, 100000};
  for (int scroll : scrolls) {
    Tree t;
    t.begin(0, Kind::Window, -1, -1);
    t.begin(1, Kind::HBox, -1, -1);
    t.begin(2, Kind::VBox, -1, -1);
    t.add(4, 32, 32, true, true, -1, 800);
    t.add(6, 50, 19, false, false, 70, -1);
    t.end();
    const int frame = t.begin(8, Kind::Frame, 160, -1);
    t.nodes[frame].scrollY = scroll;
    t.begin(9, Kind::VBox, -1, -1);
    for (int i = 0; i < 30; ++i) t.add(10 + i, 90, 19, true, false, -1, -1);  // 30 rows: 686 px
    t.add(47, 0, 0, true, true, -1, -1);
    t.end();
    t.end();
    t.end();
    t.end();
    std::unordered_map<int, Rect> r;
    std::unordered_map<int, int> content;
    computeLayout(t, 1000, 300, r, &content);
    const int inner = 300 - 2 * kWindowMargin;
    EXPECT_EQ(r[8].h, inner) << scroll;
    EXPECT_EQ(r[6].y + r[6].h, 300 - kWindowMargin) << scroll;
    const int contentH = 30 * 19 + 30 * kSpacing + 2 * kFramePadding;  // 30 rows, the spacer and padding
    EXPECT_EQ(content[8], contentH) << scroll;
    const int over = contentH - inner;
    const int shown = std::min(scroll, over);  // clamped to what runs over
    EXPECT_EQ(r[10].y, r[8].y + kFramePadding - shown) << scroll;
    EXPECT_EQ(r[39].y - r[10].y, 29 * (19 + kSpacing)) << scroll;  // rows keep their height
    if (scroll > over) {
      EXPECT_EQ(r[47].y + r[47].h, r[8].y + r[8].h - kFramePadding);
    }
  }
}

TEST(Layout, RemainderOfAnUnevenShareGoesToTheFirstChildren) {
  Tree t;
  t.begin(0, Kind::HBox, -1, -1);
  for (int i = 1; i <= 3; ++i) t.add(i, 10, 10, true, false, -1, -1);
  t.end();
  std::unordered_map<int, Rect> r;
  computeLayout(t, 10 * 3 + 2 * kSpacing + 2, 10, r);
  EXPECT_EQ(r[1].w, 11);
  EXPECT_EQ(r[2].w, 11);
  EXPECT_EQ(r[3].w, 10);
}

TEST(Layout, UnbalancedEndsAndAnEmptyTreeAreHarmless) {
  Tree t;
  std::unordered_map<int, Rect> r;
  computeLayout(t, 100, 100, r);
  EXPECT_TRUE(r.empty());
  t.end();
  t.begin(0, Kind::VBox, -1, -1);
  t.add(1, 20, 20, false, false, -1, -1);  // never closed
  computeLayout(t, 100, 100, r);
  EXPECT_EQ(r[1].w, 20);
  EXPECT_EQ(r[0].w, 100);
}
