// Box layout of one window: the widgets of a GUI frame form a tree of boxes; after the frame,
// the tree is measured bottom-up and placed top-down, giving each id its rectangle for the next
// GUI frame. Pure computation, no drawing.
#pragma once

#include <unordered_map>
#include <vector>

namespace gui {
namespace layout {

enum class Kind { Window, HBox, VBox, Frame, Widget };

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct Node {
  int id = -1;
  Kind kind = Kind::Widget;
  int parent = -1;
  int minW = 0, minH = 0;  // widgets: their own size; containers: filled in by measuring
  // The size it can be squeezed to when its box is smaller than the minimum sizes: a widget's own
  // size without the caller's minimum width; a frame that stretches vertically scrolls instead of
  // holding its content's height.
  int floorW = 0, floorH = 0;
  bool expandX = false, expandY = false;
  int scrollY = 0;  // frames: how far the content is scrolled up, in pixels
  int fixedW = -1;            // width forced by the caller, -1 none
  int leastW = 0;             // minimum width asked by the caller
  std::vector<int> children;  // node indices, in call order
};

constexpr int kSpacing = 4;       // between the children of a box
constexpr int kWindowMargin = 6;  // inside the window's edge
constexpr int kFramePadding = 6;  // inside a frame's border

// The tree of one GUI frame, built in call order.
struct Tree {
  std::vector<Node> nodes;
  std::vector<int> open;  // indices of the open containers, innermost last

  void clear() {
    nodes.clear();
    open.clear();
  }
  // Opens a container; returns its node index.
  int begin(int id, Kind kind, int fixedW, int minW);
  // Closes the innermost open container (does nothing when none is open).
  void end();
  // Adds a widget of the given size to the innermost open container; returns its node index.
  int add(int id, int w, int h, bool expandX, bool expandY, int fixedW, int minW);
};

// Measures and places the tree in a window of size w x h; rects[id] for every node. A box smaller
// than its children's minimum sizes takes the shortfall from the children that can give (equal
// shares, each down to its floor); what is still missing runs over the box's end. A frame whose
// content is taller than the frame places it scrolled up by its scrollY (clamped to what the
// content runs over); contentHeights[id] then gets the content's height with the padding, for every
// frame.
void computeLayout(Tree& tree, int w, int h, std::unordered_map<int, Rect>& rects,
                   std::unordered_map<int, int>* contentHeights = nullptr);

}  // namespace layout
}  // namespace gui
