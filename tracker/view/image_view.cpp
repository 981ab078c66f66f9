/*
 * Maps points between widget pixels and image pixels through a view state of centre, zoom and
 * angle, and edits that state. widgetToImage and imageToWidget invert each other. Fitting, zooming
 * and panning are all expressed through them, so the mapping stays consistent. The overload taking
 * NavigationInput holds all the navigation logic. The other overload only reads the GUI's mouse
 * and keeps a static pan state.
 */
#include "tracker/view/image_view.h"

#include <algorithm>
#include <cmath>

#include "platform/gui/gui.h"

namespace {

Vec2 rotate(Vec2 p, float phi) {
  const float c = std::cos(phi), s = std::sin(phi);
  return Vec2(p[0] * c - p[1] * s, p[0] * s + p[1] * c);
}

// widgetToImage divides by zoom, so zero, negative, infinite and NaN zooms are refused.
bool usableZoom(float z) { return std::isfinite(z) && z > 0; }

}  // namespace

Vec2 widgetToImage(const ImageViewState& st, Vec2 p) {
  // Example: widget 800x600, zoom 2, angle 0, centre (100, 50). Widget (400, 300) maps to image
  // (100, 50), and widget (420, 300) maps to (110, 50).
  const Vec2 d((p[0] - st.widgetWidth * 0.5f) / st.zoom, (p[1] - st.widgetHeight * 0.5f) / st.zoom);
  const Vec2 r = rotate(d, -st.angle);
  return Vec2(r[0] + st.centreX, r[1] + st.centreY);
}

Vec2 imageToWidget(const ImageViewState& st, Vec2 q) {
  const Vec2 r = rotate(Vec2(q[0] - st.centreX, q[1] - st.centreY), st.angle);
  return Vec2(r[0] * st.zoom + st.widgetWidth * 0.5f, r[1] * st.zoom + st.widgetHeight * 0.5f);
}

ImageViewState fitImageView(const ImageViewState& state, float w, float h, float margin) {
  ImageViewState s = state;
  // The image centre goes to the widget centre; the box below only decides the zoom.
  s.centreX = w * 0.5f;
  s.centreY = h * 0.5f;
  // Bounding box of the turned image corners.
  const Vec2 corners[4] = {Vec2(0.0f, 0.0f), Vec2(w, 0.0f), Vec2(0.0f, h), Vec2(w, h)};
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const Vec2 c = rotate(corners[i], s.angle);
    if (i == 0 || c[0] < minX) minX = c[0];
    if (i == 0 || c[0] > maxX) maxX = c[0];
    if (i == 0 || c[1] < minY) minY = c[1];
    if (i == 0 || c[1] > maxY) maxY = c[1];
  }
  // At least one pixel of space and of image: a tiny widget or an empty image must not give a
  // zoom of 0, infinity or NaN, which would break every later mapping.
  const float bw = std::max(maxX - minX, 1.0f), bh = std::max(maxY - minY, 1.0f);
  const float aw = std::max(s.widgetWidth - margin, 1.0f), ah = std::max(s.widgetHeight - margin, 1.0f);
  // The smaller ratio fits both directions. Example: a 1000x500 image at angle 0 in an 820x620
  // widget with margin 20 gives aw 800 and ah 600. The ratios are 0.8 and 1.2, so the zoom is 0.8.
  const float z = std::min(aw / bw, ah / bh);
  // If the ratio is unusable (for example from a NaN widget size), the previous zoom is kept. If
  // that is also unusable, the zoom resets to 1, so zoom always stays finite and above 0.
  if (usableZoom(z))
    s.zoom = z;
  else if (!usableZoom(s.zoom))
    s.zoom = 1;
  return s;
}

ImageViewState zoomImageView(const ImageViewState& state, Vec2 q, float z) {
  if (!usableZoom(z)) return state;
  const Vec2 p = imageToWidget(state, q);
  ImageViewState s = state;
  s.zoom = z;
  // Solves imageToWidget(s, q) = p for the new centre. The offset of p from the widget centre,
  // undone by the new zoom and the angle, is q's offset from that centre.
  const Vec2 r = rotate(Vec2((p[0] - s.widgetWidth * 0.5f) / z, (p[1] - s.widgetHeight * 0.5f) / z), -s.angle);
  s.centreX = q[0] - r[0];
  s.centreY = q[1] - r[1];
  return s;
}

void navigateImageView(const NavigationInput& in, int mouseMode, ImageViewState& state, NavigationState& nav) {
  if (mouseMode == kPanMouseMode) {
    if (in.leftDown) {
      nav.panStartMouse = in.cursor;
      // The drag is measured from the state and cursor at press time, not frame to frame, so
      // rounding does not build up over a long drag.
      nav.panStartState = state;
    }
    if (in.leftHeld) {
      const Vec2 a = widgetToImage(nav.panStartState, nav.panStartMouse);
      const Vec2 b = widgetToImage(nav.panStartState, in.cursor);
      // Moves the centre by the image-space drag, so the image point under the press follows the
      // cursor. A wheel turn in the same frame then zooms the panned state.
      state.centreX = nav.panStartState.centreX + a[0] - b[0];
      state.centreY = nav.panStartState.centreY + a[1] - b[1];
    }
  }
  if (in.wheelDelta != 0) {
    // 1.1 per notch of 120 (0.008333334 = 1 / 120 in float).
    const float factor = std::pow(1.1f, static_cast<float>(in.wheelDelta) * 0.008333334f);
    const Vec2 q = widgetToImage(state, in.cursor);
    state = zoomImageView(state, q, factor * state.zoom);
  }
}

void navigateImageView(int mouseMode, ImageViewState& state) {
  // Static, so one pan state is shared by every call of this overload, whichever camera's view it
  // serves.
  static NavigationState nav;
  NavigationInput in;
  in.leftDown = gui::mouseDown(gui::LeftButton);
  // Let go in this frame counts as held: the pan ends where the cursor was released.
  in.leftHeld = gui::mousePressed(gui::LeftButton) || gui::mouseUp(gui::LeftButton);
  in.cursor = Vec2(static_cast<float>(gui::mouseX()), static_cast<float>(gui::mouseY()));
  in.wheelDelta = gui::mouseWheelDelta();
  navigateImageView(in, mouseMode, state, nav);
}
