#include "platform/gui/layout.h"

#include <algorithm>

namespace gui {
namespace layout {

namespace {

// Applies the caller's width options to a node's measured width.
void applyWidthOptions(Node& n) {
  if (n.fixedW >= 0) {
    n.minW = n.fixedW;
    n.expandX = false;
  }
}

// Fills minW, minH, expandX and expandY of a container from its children.
void measure(Tree& t, int index) {
  Node& n = t.nodes[index];
  if (n.kind == Kind::Widget) return;
  for (int c : n.children) measure(t, c);
  const bool horizontal = n.kind == Kind::HBox;
  int along = 0, across = 0;
  bool ex = false, ey = false;
  for (size_t i = 0; i < n.children.size(); ++i) {
    const Node& c = t.nodes[n.children[i]];
    along += (horizontal ? c.minW : c.minH) + (i > 0 ? kSpacing : 0);
    across = std::max(across, horizontal ? c.minH : c.minW);
    ex = ex || c.expandX;
    ey = ey || c.expandY;
  }
  const int pad = n.kind == Kind::Frame ? kFramePadding : (n.kind == Kind::Window ? kWindowMargin : 0);
  n.minW = (horizontal ? along : across) + 2 * pad;
  n.minH = (horizontal ? across : along) + 2 * pad;
  n.expandX = ex;
  n.expandY = ey;
  n.minW = std::max(n.minW, n.leastW);
  applyWidthOptions(n);
}

// Places node index in rect r and its children inside it.
void place(Tree& t, int index, Rect r, std::unordered_map<int, Rect>& rects) {
  Node& n = t.nodes[index];
  rects[n.id] = r;
  if (n.kind == Kind::Widget || n.children.empty()) return;
  const int pad = n.kind == Kind::Frame ? kFramePadding : (n.kind == Kind::Window ? kWindowMargin : 0);
  Rect inner{r.x + pad, r.y + pad, std::max(r.w - 2 * pad, 0), std::max(r.h - 2 * pad, 0)};
  const bool horizontal = n.kind == Kind::HBox;
  int needed = 0, expanding = 0;
  for (size_t i = 0; i < n.children.size(); ++i) {
    const Node& c = t.nodes[n.children[i]];
    needed += (horizontal ? c.minW : c.minH) + (i > 0 ? kSpacing : 0);
    if (horizontal ? c.expandX : c.expandY) ++expanding;
  }
  // What is left over goes to the expanding children in equal shares, the remainder to the first.
  const int extra = std::max((horizontal ? inner.w : inner.h) - needed, 0);
  const int share = expanding > 0 ? extra / expanding : 0;
  int remainder = expanding > 0 ? extra - share * expanding : 0;
  int pos = horizontal ? inner.x : inner.y;
  for (int ci : n.children) {
    const Node& c = t.nodes[ci];
    Rect cr;
    if (horizontal) {
      cr.w = c.minW;
      if (c.expandX) {
        cr.w += share + (remainder > 0 ? 1 : 0);
        if (remainder > 0) --remainder;
      }
      cr.h = c.expandY ? inner.h : std::min(c.minH, inner.h);
      cr.x = pos;
      cr.y = inner.y + (inner.h - cr.h) / 2;
      pos += cr.w + kSpacing;
    } else {
      cr.h = c.minH;
      if (c.expandY) {
        cr.h += share + (remainder > 0 ? 1 : 0);
        if (remainder > 0) --remainder;
      }
      cr.w = c.expandX ? inner.w : std::min(c.minW, inner.w);
      cr.x = inner.x;
      cr.y = pos;
      pos += cr.h + kSpacing;
    }
    place(t, ci, cr, rects);
  }
}

}  // namespace

int Tree::begin(int id, Kind kind, int fixedW, int minW) {
  Node n;
  n.id = id;
  n.kind = kind;
  n.fixedW = fixedW;
  n.leastW = std::max(minW, 0);
  n.parent = open.empty() ? -1 : open.back();
  const int index = static_cast<int>(nodes.size());
  nodes.push_back(n);
  if (n.parent >= 0) nodes[n.parent].children.push_back(index);
  open.push_back(index);
  return index;
}

void Tree::end() {
  if (!open.empty()) open.pop_back();
}

int Tree::add(int id, int w, int h, bool expandX, bool expandY, int fixedW, int minW) {
  Node n;
  n.id = id;
  n.kind = Kind::Widget;
  n.minW = std::max(w, minW);
  n.minH = h;
  n.expandX = expandX;
  n.expandY = expandY;
  n.fixedW = fixedW;
  applyWidthOptions(n);
  n.parent = open.empty() ? -1 : open.back();
  const int index = static_cast<int>(nodes.size());
  nodes.push_back(n);
  if (n.parent >= 0) nodes[n.parent].children.push_back(index);
  return index;
}

void computeLayout(Tree& tree, int w, int h, std::unordered_map<int, Rect>& rects) {
  rects.clear();
  if (tree.nodes.empty()) return;
  // Every node without a parent is a root placed over the whole window (normally just the window).
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].parent >= 0) continue;
    measure(tree, static_cast<int>(i));
    place(tree, static_cast<int>(i), Rect{0, 0, w, h}, rects);
  }
}

}  // namespace layout
}  // namespace gui
