#include "platform/gui/layout.h"

#include <algorithm>

namespace gui {
namespace layout {

namespace {

// Applies the caller's width options to a node's measured width.
void applyWidthOptions(Node& n) {
  if (n.fixedW >= 0) {
    n.minW = n.floorW = n.fixedW;
    n.expandX = false;
  }
}

int padding(Kind kind) { return kind == Kind::Frame ? kFramePadding : (kind == Kind::Window ? kWindowMargin : 0); }

// The sizes along the box of its children: their minimum sizes, less a shortfall of `missing`
// pixels taken in equal shares from those that can give (each down to its floor).
std::vector<int> squeezedSizes(const Tree& t, const Node& n, bool horizontal, int missing) {
  std::vector<int> sizes;
  for (int c : n.children) sizes.push_back(horizontal ? t.nodes[c].minW : t.nodes[c].minH);
  while (missing > 0) {
    int giving = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const Node& c = t.nodes[n.children[i]];
      if (sizes[i] > (horizontal ? c.floorW : c.floorH)) ++giving;
    }
    if (giving == 0) break;
    const int share = (missing + giving - 1) / giving;
    for (size_t i = 0; i < sizes.size() && missing > 0; ++i) {
      const Node& c = t.nodes[n.children[i]];
      const int give = std::min({share, missing, sizes[i] - (horizontal ? c.floorW : c.floorH)});
      if (give <= 0) continue;
      sizes[i] -= give;
      missing -= give;
    }
  }
  return sizes;
}

// Fills minW, minH, expandX and expandY of a container from its children.
void measure(Tree& t, int index) {
  Node& n = t.nodes[index];
  if (n.kind == Kind::Widget) return;
  for (int c : n.children) measure(t, c);
  const bool horizontal = n.kind == Kind::HBox;
  int along = 0, across = 0, floorAlong = 0, floorAcross = 0;
  bool ex = false, ey = false;
  for (size_t i = 0; i < n.children.size(); ++i) {
    const Node& c = t.nodes[n.children[i]];
    along += (horizontal ? c.minW : c.minH) + (i > 0 ? kSpacing : 0);
    across = std::max(across, horizontal ? c.minH : c.minW);
    floorAlong += (horizontal ? c.floorW : c.floorH) + (i > 0 ? kSpacing : 0);
    floorAcross = std::max(floorAcross, horizontal ? c.floorH : c.floorW);
    ex = ex || c.expandX;
    ey = ey || c.expandY;
  }
  const int pad = padding(n.kind);
  n.minW = (horizontal ? along : across) + 2 * pad;
  n.minH = (horizontal ? across : along) + 2 * pad;
  n.floorW = (horizontal ? floorAlong : floorAcross) + 2 * pad;
  n.floorH = (horizontal ? floorAcross : floorAlong) + 2 * pad;
  n.expandX = ex;
  n.expandY = ey;
  if (n.kind == Kind::Frame && n.expandY) n.floorH = 2 * pad;  // it scrolls
  n.minW = std::max(n.minW, n.leastW);
  applyWidthOptions(n);
}

// Places node index in rect r and its children inside it.
void place(Tree& t, int index, Rect r, std::unordered_map<int, Rect>& rects, std::unordered_map<int, int>* contents) {
  Node& n = t.nodes[index];
  rects[n.id] = r;
  if (n.kind == Kind::Frame && contents) (*contents)[n.id] = n.minH;
  if (n.kind == Kind::Widget || n.children.empty()) return;
  const int pad = padding(n.kind);
  Rect inner{r.x + pad, r.y + pad, std::max(r.w - 2 * pad, 0), std::max(r.h - 2 * pad, 0)};
  const bool horizontal = n.kind == Kind::HBox;
  int needed = 0, expanding = 0;
  for (size_t i = 0; i < n.children.size(); ++i) {
    const Node& c = t.nodes[n.children[i]];
    needed += (horizontal ? c.minW : c.minH) + (i > 0 ? kSpacing : 0);
    if (horizontal ? c.expandX : c.expandY) ++expanding;
  }
  const int room = horizontal ? inner.w : inner.h;
  int pos = horizontal ? inner.x : inner.y;
  // A frame never squeezes its content: it scrolls it.
  const bool scrolls = n.kind == Kind::Frame && needed > room;
  if (scrolls) pos -= std::min(std::max(n.scrollY, 0), needed - room);
  const std::vector<int> sizes = squeezedSizes(t, n, horizontal, scrolls ? 0 : needed - room);
  // What is left over goes to the expanding children in equal shares, the remainder to the first.
  const int extra = std::max(room - needed, 0);
  const int share = expanding > 0 ? extra / expanding : 0;
  int remainder = expanding > 0 ? extra - share * expanding : 0;
  for (size_t i = 0; i < n.children.size(); ++i) {
    const int ci = n.children[i];
    const Node& c = t.nodes[ci];
    Rect cr;
    if (horizontal) {
      cr.w = sizes[i];
      if (c.expandX) {
        cr.w += share + (remainder > 0 ? 1 : 0);
        if (remainder > 0) --remainder;
      }
      cr.h = c.expandY ? inner.h : std::min(c.minH, inner.h);
      cr.x = pos;
      cr.y = inner.y + (inner.h - cr.h) / 2;
      pos += cr.w + kSpacing;
    } else {
      cr.h = sizes[i];
      if (c.expandY) {
        cr.h += share + (remainder > 0 ? 1 : 0);
        if (remainder > 0) --remainder;
      }
      cr.w = c.expandX ? inner.w : std::min(c.minW, inner.w);
      cr.x = inner.x;
      cr.y = pos;
      pos += cr.h + kSpacing;
    }
    place(t, ci, cr, rects, contents);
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
  n.floorW = w;
  n.floorH = h;
  applyWidthOptions(n);
  n.parent = open.empty() ? -1 : open.back();
  const int index = static_cast<int>(nodes.size());
  nodes.push_back(n);
  if (n.parent >= 0) nodes[n.parent].children.push_back(index);
  return index;
}

void computeLayout(Tree& tree, int w, int h, std::unordered_map<int, Rect>& rects,
                   std::unordered_map<int, int>* contentHeights) {
  rects.clear();
  if (contentHeights) contentHeights->clear();
  if (tree.nodes.empty()) return;
  // Every node without a parent is a root placed over the whole window (normally just the window).
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].parent >= 0) continue;
    measure(tree, static_cast<int>(i));
    place(tree, static_cast<int>(i), Rect{0, 0, w, h}, rects, contentHeights);
  }
}

}  // namespace layout
}  // namespace gui
