// Drags in polvander's window made with real X input (XTest) on the tiny sample capture, with
// what each should end in, computed independently of the program from the layout and the
// scroll-bar thumbs it traces, the capture's first camera and its body mesh, and what the
// program's traces say it ended in. Shared by the real-input tests and the input benchmark.
//
// The capture is used as make_capture wrote it (no animation file: the body stands in its rest
// pose), shown on a screen of at least 1600 x 1000 so that the image view fills the GL widget.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/x_session.h"

namespace xdrag {

// One GUI frame's trace line (POLVANDER_TRACE): the frame shown and the view's drags.
struct FrameTrace {
  int gui = -1, frame = -1, mode = -1, anchors = -1, fixed = -1;
  double target[2] = {-1, -1};
  double rect[4] = {0, 0, 0, 0};  // minX, minY, maxX, maxY in image pixels
};

inline std::vector<FrameTrace> frameTraces(const std::string& out) {
  std::vector<FrameTrace> traces;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    FrameTrace t;
    int tracking = 0, playing = 0, hide = 0, iterations = 0;
    if (std::sscanf(line.c_str(),
                    "trace gui %d frame %d tracking %d playing %d hideVideo %d iterations %d mode %d anchors %d "
                    "target %lf %lf rect %lf %lf %lf %lf fixed %d",
                    &t.gui, &t.frame, &tracking, &playing, &hide, &iterations, &t.mode, &t.anchors, &t.target[0],
                    &t.target[1], &t.rect[0], &t.rect[1], &t.rect[2], &t.rect[3], &t.fixed) == 15)
      traces.push_back(t);
  }
  return traces;
}

// The first 12 numbers of a calibration file: the 3 x 4 projection matrix, row by row.
inline bool readProjection(const std::string& path, double P[12]) {
  std::ifstream in(path);
  for (int i = 0; i < 12; ++i)
    if (!(in >> P[i])) return false;
  return true;
}

// The "v x y z" lines of an OBJ file.
inline std::vector<std::vector<double>> objVertices(const std::string& path) {
  std::vector<std::vector<double>> vertices;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    double x = 0, y = 0, z = 0;
    if (line.rfind("v ", 0) == 0 && std::sscanf(line.c_str() + 2, "%lf %lf %lf", &x, &y, &z) == 3)
      vertices.push_back({x, y, z});
  }
  return vertices;
}

// Where things are on the screen: the GL widget with its image view fitted to a camera image
// (centred, margin 8), the frame scroll bar and the side panel.
struct Scene {
  xtest::Rect view, frameBar, panel;
  int frameCount = 0;
  double imageW = 0, imageH = 0, zoom = 1;
  double P[12] = {};
  double bodyBox[4] = {1e30, 1e30, -1e30, -1e30};  // the rest mesh's image box in camera 0
  double chest[2] = {0, 0};                          // image point of a point inside the chest

  // Image point under screen pixel (x, y), as the fitted view maps it.
  void toImage(int x, int y, double out[2]) const {
    out[0] = (x - view.x - view.w * 0.5) / zoom + imageW * 0.5;
    out[1] = (y - view.y - view.h * 0.5) / zoom + imageH * 0.5;
  }
  // Screen pixel nearest to image point q.
  void toScreen(const double q[2], int out[2]) const {
    out[0] = view.x + static_cast<int>(std::lround((q[0] - imageW * 0.5) * zoom + view.w * 0.5));
    out[1] = view.y + static_cast<int>(std::lround((q[1] - imageH * 0.5) * zoom + view.h * 0.5));
  }
  void project(double x, double y, double z, double out[2]) const {
    const double u = P[0] * x + P[1] * y + P[2] * z + P[3], v = P[4] * x + P[5] * y + P[6] * z + P[7],
                 w = P[8] * x + P[9] * y + P[10] * z + P[11];
    out[0] = u / w;
    out[1] = v / w;
  }
};

// The scene of a capture folder (capture.txt's arguments, capture_info.txt's image size) in a
// traced layout, for a program that counts frameCount frames. False when a file is missing.
inline bool makeScene(const std::string& capture, const xtest::Layout& layout, int frameCount, Scene* s) {
  if (!layout.rects.count(4) || !layout.rects.count(7) || !layout.rects.count(8)) return false;
  double imageW = 0, imageH = 0;
  std::ifstream info(capture + "/capture_info.txt");
  for (std::string key; info >> key;) {
    if (key == "width") info >> imageW;
    if (key == "height") info >> imageH;
  }
  if (!(imageW > 0 && imageH > 0)) return false;
  std::vector<std::string> args;
  std::ifstream in(capture + "/capture.txt");
  for (std::string line; std::getline(in, line);) args.push_back(line);
  if (args.size() != 8) return false;
  char calib[512];
  std::snprintf(calib, sizeof calib, args[1].c_str(), std::atoi(args[2].c_str()));
  if (!readProjection(capture + "/" + calib, s->P)) return false;
  std::string skin;
  std::ifstream(capture + "/" + args[6]) >> skin;  // the model file names its OBJ mesh first
  const std::vector<std::vector<double>> mesh = objVertices(capture + "/" + skin);
  if (mesh.empty()) return false;
  s->view = layout.rects.at(4);
  s->frameBar = layout.rects.at(7);
  s->panel = layout.rects.at(8);
  s->frameCount = frameCount;
  s->imageW = imageW;
  s->imageH = imageH;
  s->zoom = std::min((s->view.w - 8.0) / imageW, (s->view.h - 8.0) / imageH);
  double sum[3] = {0, 0, 0};
  for (const auto& v : mesh) {
    double q[2];
    s->project(v[0], v[1], v[2], q);
    s->bodyBox[0] = std::min(s->bodyBox[0], q[0]);
    s->bodyBox[1] = std::min(s->bodyBox[1], q[1]);
    s->bodyBox[2] = std::max(s->bodyBox[2], q[0]);
    s->bodyBox[3] = std::max(s->bodyBox[3], q[1]);
    for (int k = 0; k < 3; ++k) sum[k] += v[k];
  }
  // The mesh's centroid in x and z, at two thirds of its height: inside the chest of a standing body.
  double top = -1e30;
  for (const auto& v : mesh) top = std::max(top, v[1]);
  s->project(sum[0] / mesh.size(), top * 0.68, sum[2] / mesh.size(), s->chest);
  return true;
}

enum class Drag {
  ThumbToEnd,    // the frame scroll bar's thumb past the bar's right end: the last frame
  ThumbToStart,  // past the left end: frame 0
  Anchor,        // with Show Mesh on: an anchor from the chest 200 pixels up
  Rectangle,     // with F held: a rectangle around the body, corner to corner
  LeftHalf,      // ... around the left half of the body
  RightHalfAdded,  // ... around the right half with Shift, released right after the button:
                   // added to the left half, the whole rectangle's points
  PanelHalf,     // the side panel's bar half its travel down (from the top: half way)
  PanelBack,     // ... and half its travel up (from half way: back at the top)
};

inline const char* dragName(Drag d) {
  switch (d) {
    case Drag::ThumbToEnd:
      return "frame thumb to the right end";
    case Drag::ThumbToStart:
      return "frame thumb to the left end";
    case Drag::Anchor:
      return "anchor 200 px up";
    case Drag::Rectangle:
      return "F + rectangle";
    case Drag::LeftHalf:
      return "F + rectangle, left half";
    case Drag::RightHalfAdded:
      return "F + Shift + rectangle, right half";
    case Drag::PanelHalf:
      return "panel bar half down";
    case Drag::PanelBack:
      return "panel bar back up";
  }
  return "";
}

// What a drag ended in, and what it should have ended in.
struct Outcome {
  bool made = false;   // the drag could be made and its end was traced
  double got = 0, want = 0;  // frame number, pixels of the anchor's travel, or the panel thumb's top y
  // Anchors and rectangles: largest distance of an end from where it should be (image pixels); the
  // panel: how far its content is from where the thumb puts it (screen pixels).
  double error = 0;
  int fixed = -1;      // rectangles: the fixed points after it
  std::string detail;
};

// The side panel scrolled to its two ends, as the window traced it: its bar's thumb and its first
// widget's top at each.
struct PanelEnds {
  xtest::Rect thumbAtTop, thumbAtEnd;
  int firstYAtTop = 0, firstYAtEnd = 0;
  int travel() const { return thumbAtEnd.y - thumbAtTop.y; }  // pixels the thumb can move
  int over() const { return firstYAtTop - firstYAtEnd; }      // pixels the content runs over
};

// Measures the panel's two ends: wheels over it to its end and back to its top, reading each once
// settled() returns the layout after the wheel. False when the window traced no thumb for it.
template <class Output, class Settled>
bool panelEnds(xtest::XServer& x, Output output, const Scene& s, Settled settled, PanelEnds* ends) {
  x.moveTo(s.panel.cx(), s.panel.cy());
  x.wheel(-30);
  ends->firstYAtEnd = settled().rects.at(10).y;
  const bool end = xtest::tracedThumb(output(), 8, &ends->thumbAtEnd);
  x.wheel(30);
  ends->firstYAtTop = settled().rects.at(10).y;
  return end && xtest::tracedThumb(output(), 8, &ends->thumbAtTop);
}

// The last trace line once n lines after the count `from` have come, or at least one and the
// program is at rest (a window at rest draws no frames), and the view's mouse mode is back to
// none (false on a timeout).
template <class Output>
bool traceAfter(Output output, size_t from, size_t n, double seconds, FrameTrace* last) {
  std::vector<FrameTrace> t;
  if (!xtest::waitFor(seconds, [&] {
        const std::string out = output();
        t = frameTraces(out);
        return (t.size() >= from + n || (t.size() > from && xtest::atRest(out))) && t.back().mode == 0;
      }))
    return false;
  *last = t.back();
  return true;
}

// Makes one drag: press at a, moves in ten steps of stepMs each to b, then the release restMs
// after the last move (0: in the same burst as the last move).
inline void dragBetween(xtest::XServer& x, const int a[2], const int b[2], int stepMs, int restMs) {
  x.moveTo(a[0], a[1]);
  xtest::sleepMs(30 + stepMs);
  x.button(1, true);
  xtest::sleepMs(stepMs);
  for (int i = 1; i <= 10; ++i) {
    x.moveTo(a[0] + (b[0] - a[0]) * i / 10, a[1] + (b[1] - a[1]) * i / 10);
    if (i < 10) xtest::sleepMs(stepMs);
  }
  if (restMs > 0) xtest::sleepMs(restMs);
  x.button(1, false);
}

// Runs drag d on a program whose traces output() returns, in scene s, with the ten moves stepMs
// apart and the release restMs after the last one, and waits for its outcome (frames: how many GUI
// frames to wait after the release, enough for every queued event of the drag to be taken, at
// most seconds). For the panel's drags, panel holds its two ends.
template <class Output>
Outcome runDrag(xtest::XServer& x, Output output, const Scene& s, Drag d, int stepMs, int restMs, size_t frames,
                double seconds, const PanelEnds& panel = PanelEnds()) {
  Outcome o;
  int a[2] = {0, 0}, b[2] = {0, 0};
  const xtest::Rect& fb = s.frameBar;
  // Each drag starts where the program is now: at the thumb of the frame scroll bar (7) or of the
  // panel's bar (8) where the window last drew it.
  xtest::Rect thumb;
  const bool panelDrag = d == Drag::PanelHalf || d == Drag::PanelBack;
  const bool thumbDrag = d == Drag::ThumbToEnd || d == Drag::ThumbToStart;
  if ((thumbDrag || panelDrag) && !xtest::tracedThumb(output(), panelDrag ? 8 : 7, &thumb)) {
    o.detail = "no thumb traced";
    return o;
  }
  switch (d) {
    case Drag::ThumbToEnd:
      a[0] = thumb.cx(), a[1] = thumb.cy(), b[0] = fb.x + fb.w + 40, b[1] = fb.cy();
      o.want = s.frameCount - 1;
      break;
    case Drag::ThumbToStart:
      a[0] = thumb.cx(), a[1] = thumb.cy(), b[0] = fb.x - 40, b[1] = fb.cy();
      o.want = 0;
      break;
    case Drag::Anchor:
      s.toScreen(s.chest, a);
      b[0] = a[0], b[1] = a[1] - 200;
      o.want = 200;
      break;
    case Drag::Rectangle:
    case Drag::LeftHalf:
    case Drag::RightHalfAdded: {
      double q0[2] = {s.bodyBox[0] - 3, s.bodyBox[1] - 3}, q1[2] = {s.bodyBox[2] + 3, s.bodyBox[3] + 3};
      int mid[2];
      s.toScreen(q0, a);
      s.toScreen(q1, b);
      // The halves share the column at the middle: together they hold the whole rectangle.
      mid[0] = (a[0] + b[0]) / 2;
      if (d == Drag::LeftHalf) b[0] = mid[0];
      if (d == Drag::RightHalfAdded) a[0] = mid[0];
      break;
    }
    case Drag::PanelHalf:
    case Drag::PanelBack: {
      // Half the thumb's travel down or up; the thumb follows the cursor within its travel.
      const int by = (d == Drag::PanelHalf ? 1 : -1) * panel.travel() / 2;
      a[0] = thumb.cx(), a[1] = thumb.cy(), b[0] = a[0], b[1] = a[1] + by;
      o.want = std::min(std::max(thumb.y + by, panel.thumbAtTop.y), panel.thumbAtEnd.y);
      break;
    }
  }
  const bool rectangle = d == Drag::Rectangle || d == Drag::LeftHalf || d == Drag::RightHalfAdded;
  if (rectangle) {
    x.key(XK_f, true);
    if (d == Drag::RightHalfAdded) x.key(XK_Shift_L, true);
    xtest::sleepMs(2 * stepMs);
  }
  const size_t before = frameTraces(output()).size();
  dragBetween(x, a, b, stepMs, restMs);
  const size_t released = frameTraces(output()).size();
  if (d == Drag::RightHalfAdded) x.key(XK_Shift_L, false);  // held at the release, let go at once
  if (rectangle) {
    xtest::sleepMs(2 * stepMs);
    x.key(XK_f, false);
  }
  FrameTrace last;
  if (!traceAfter(output, released, frames, seconds, &last)) {
    o.detail = "no trace after the release";
    return o;
  }
  o.made = true;
  std::ostringstream detail;
  switch (d) {
    case Drag::ThumbToEnd:
    case Drag::ThumbToStart:
      o.got = last.frame;
      break;
    case Drag::Anchor: {
      double want[2], start[2];
      s.toImage(b[0], b[1], want);
      s.toImage(a[0], a[1], start);
      // How far (in screen pixels) the anchor's target travelled up from the press point.
      o.got = last.anchors > 0 ? (start[1] - last.target[1]) * s.zoom : 0;
      o.error = last.anchors > 0 ? std::hypot(last.target[0] - want[0], last.target[1] - want[1]) : 1e9;
      detail << "anchors " << last.anchors << " target " << last.target[0] << " " << last.target[1] << " want "
             << want[0] << " " << want[1];
      break;
    }
    case Drag::Rectangle:
    case Drag::LeftHalf:
    case Drag::RightHalfAdded: {
      double p[2], q[2];
      s.toImage(a[0], a[1], p);
      s.toImage(b[0], b[1], q);
      const double want[4] = {std::min(p[0], q[0]), std::min(p[1], q[1]), std::max(p[0], q[0]), std::max(p[1], q[1])};
      for (int k = 0; k < 4; ++k) o.error = std::max(o.error, std::abs(last.rect[k] - want[k]));
      o.fixed = last.fixed;
      o.got = last.fixed;
      detail << "rect " << last.rect[0] << " " << last.rect[1] << " " << last.rect[2] << " " << last.rect[3]
             << " want " << want[0] << " " << want[1] << " " << want[2] << " " << want[3] << " fixed " << last.fixed;
      break;
    }
    case Drag::PanelHalf:
    case Drag::PanelBack: {
      // The thumb's top, and how far the content is from where the thumb puts it: the thumb's
      // travel spans all that the content runs over.
      xtest::Rect after;
      const auto layouts = xtest::tracedLayouts(output());
      if (!xtest::tracedThumb(output(), 8, &after) || layouts.empty() || !layouts.back().rects.count(10)) {
        o.made = false;
        o.detail = "no thumb or panel traced after the release";
        return o;
      }
      o.got = after.y;
      const double content =
          panel.firstYAtTop - static_cast<double>(after.y - panel.thumbAtTop.y) * panel.over() / panel.travel();
      o.error = std::abs(layouts.back().rects.at(10).y - content);
      detail << "thumb at " << after.y << ", first widget at " << layouts.back().rects.at(10).y << " for "
             << content;
      break;
    }
  }
  detail << " (mode " << last.mode << ", " << (released - before) << " frames during the drag)";
  o.detail = detail.str();
  return o;
}

}  // namespace xdrag
