/*
 * Checks the image view's geometry: fitting an image into a widget with a margin, the mapping from
 * widget pixels to image coordinates and back, and mouse navigation by dragging to pan and turning
 * the wheel to zoom about the cursor. Tests either set up an ImageViewState by hand or get one
 * from fitImageView. They then drive navigateImageView with NavigationInput frames, and a
 * NavigationState carries a drag from one call to the next. Results are compared with a
 * double-precision reference formula or with numbers worked out by hand, and degenerate widgets,
 * empty images and unusable zoom factors must still leave a finite, positive zoom.
 */
#include "tracker/view/image_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Only the widget size is set; centre, zoom and angle keep the defaults that InitialState checks
// (0, 0, 1, 0).
ImageViewState widget(float w, float h) {
  ImageViewState s;
  s.widgetWidth = w;
  s.widgetHeight = h;
  return s;
}

// widgetToImage computed independently in double.
void referenceWidgetToImage(const ImageViewState& s, double px, double py, double* qx, double* qy) {
  // The reference takes the offset from the widget centre, divides it by the zoom, rotates it by
  // minus the angle and adds the image centre; with zoom 2 and angle 0, a point 50 pixels right of
  // the centre lands 25 image units right of centreX.
  const double dx = (px - s.widgetWidth / 2.0) / s.zoom, dy = (py - s.widgetHeight / 2.0) / s.zoom;
  const double c = std::cos(-static_cast<double>(s.angle)), sn = std::sin(-static_cast<double>(s.angle));
  *qx = dx * c - dy * sn + s.centreX;
  *qy = dx * sn + dy * c + s.centreY;
}

}  // namespace

TEST(ImageView, InitialState) {
  const ImageViewState s;
  EXPECT_EQ(s.widgetWidth, -1);
  EXPECT_EQ(s.widgetHeight, -1);
  EXPECT_EQ(s.centreX, 0);
  EXPECT_EQ(s.centreY, 0);
  EXPECT_EQ(s.zoom, 1);
  EXPECT_EQ(s.angle, 0);
  // Compilation fails if a member is added to the state or a field is widened.
  static_assert(sizeof(ImageViewState) == 6 * sizeof(float), "six floats");
}

TEST(ImageView, FullHdImageFitsAnOddWidgetWithItsMargin) {
  // A 808x608 widget less the 8-pixel margin leaves 800x600, and 800/1920 ≈ 0.41667 is below
  // 600/1080 ≈ 0.556, so the width sets the zoom and the image's middle becomes the centre.
  const ImageViewState s = fitImageView(widget(808, 608), 1920, 1080, 8);
  EXPECT_NEAR(s.zoom, 800.0 / 1920.0, 1e-6);
  EXPECT_NEAR(s.zoom, 0.41667, 1e-5);
  EXPECT_EQ(s.centreX, 960);
  EXPECT_EQ(s.centreY, 540);
  EXPECT_EQ(s.widgetWidth, 808);
  // The image's corners land inside the widget, the width touching the margins.
  const Vec2 a = imageToWidget(s, Vec2(0.0f, 0.0f)), b = imageToWidget(s, Vec2(1920.0f, 1080.0f));
  EXPECT_NEAR(a[0], 4, 1e-3);
  EXPECT_NEAR(b[0], 804, 1e-3);
  // At this zoom the image is 450 pixels tall, centred from 79 to 529, which is inside the 4-pixel
  // margins.
  EXPECT_GT(a[1], 4);
  EXPECT_LT(b[1], 604);
}

TEST(ImageView, FittingATurnedImageUsesItsTurnedBoundingBox) {
  ImageViewState s = widget(808, 608);
  s.angle = static_cast<float>(M_PI / 2);
  // Turned a quarter turn, the image's box is 1080 wide and 1920 tall; 800/1080 ≈ 0.74 is above
  // 600/1920 = 0.3125, so the height now sets the zoom, and the angle is kept.
  s = fitImageView(s, 1920, 1080, 8);
  EXPECT_NEAR(s.zoom, 600.0 / 1920.0, 1e-5);
  EXPECT_NEAR(s.angle, M_PI / 2, 1e-7);
}

TEST(ImageView, MappingsAreInverseAndMatchTheFormula) {
  ImageViewState s = widget(640, 480);
  s.centreX = 300;
  s.centreY = 200;
  s.zoom = 1.7f;
  s.angle = 0.3f;
  // Widget corners and points outside the widget must follow the same formula.
  const float points[][2] = {{0, 0}, {640, 480}, {123.5f, 17}, {-40, 900}};
  for (const auto& p : points) {
    const Vec2 q = widgetToImage(s, Vec2(p[0], p[1]));
    double rx = 0, ry = 0;
    referenceWidgetToImage(s, p[0], p[1], &rx, &ry);
    EXPECT_NEAR(q[0], rx, 1e-3);
    EXPECT_NEAR(q[1], ry, 1e-3);
    const Vec2 back = imageToWidget(s, q);
    EXPECT_NEAR(back[0], p[0], 1e-3);
    EXPECT_NEAR(back[1], p[1], 1e-3);
  }
}

TEST(ImageView, PanOfFiftyPixelsAtZoomTwoMovesTheCentreByTwentyFive) {
  ImageViewState s = widget(800, 600);
  s.centreX = 500;
  s.centreY = 300;
  s.zoom = 2;
  NavigationState nav;
  NavigationInput in;
  // leftDown marks the frame of the press and leftHeld the button staying down; the press only
  // records the grab and does not move the view.
  in.leftDown = in.leftHeld = true;
  in.cursor = Vec2(100.0f, 100.0f);
  navigateImageView(in, kPanMouseMode, s, nav);
  EXPECT_EQ(s.centreX, 500);
  in.leftDown = false;
  in.cursor = Vec2(150.0f, 100.0f);
  // A 50-pixel drag at zoom 2 is 25 image units; the image follows the cursor, so the centre moves
  // the other way, from 500 to 475.
  navigateImageView(in, kPanMouseMode, s, nav);
  EXPECT_FLOAT_EQ(s.centreX, 475);
  EXPECT_FLOAT_EQ(s.centreY, 300);
  EXPECT_EQ(s.zoom, 2);
  // The grabbed image point stays under the cursor.
  const Vec2 grabbed = widgetToImage(nav.panStartState, Vec2(100.0f, 100.0f));
  const Vec2 under = widgetToImage(s, Vec2(150.0f, 100.0f));
  EXPECT_NEAR(under[0], grabbed[0], 1e-4);
  EXPECT_NEAR(under[1], grabbed[1], 1e-4);
  // Released: nothing moves; another mode does not pan.
  in.leftHeld = false;
  in.cursor = Vec2(300.0f, 300.0f);
  navigateImageView(in, kPanMouseMode, s, nav);
  EXPECT_FLOAT_EQ(s.centreX, 475);
  in.leftDown = in.leftHeld = true;
  navigateImageView(in, 2, s, nav);
  EXPECT_FLOAT_EQ(s.centreX, 475);
}

TEST(ImageView, OneWheelNotchZoomsByTenPercentAboutTheCursor) {
  ImageViewState s = fitImageView(widget(808, 608), 1920, 1080, 8);
  const float zoom0 = s.zoom;
  NavigationState nav;
  NavigationInput in;
  in.cursor = Vec2(200.0f, 150.0f);
  const Vec2 q = widgetToImage(s, in.cursor);
  struct Step {
    int delta;
    double factor;
  } steps[] = {{120, 1.1}, {-120, 1 / 1.1}, {-120, 1 / 1.1}, {240, 1.21}, {60, std::sqrt(1.1)}};
  for (const Step& st : steps) {
    const float before = s.zoom;
    in.wheelDelta = st.delta;
    navigateImageView(in, 0, s, nav);
    EXPECT_NEAR(s.zoom / before, st.factor, 1e-5) << st.delta;
    // The image point that was under the cursor before the first step must still be under it after
    // every step.
    const Vec2 still = widgetToImage(s, in.cursor);
    EXPECT_NEAR(still[0], q[0], 2e-3);
    EXPECT_NEAR(still[1], q[1], 2e-3);
  }
  // Net factor 1.1 · (1/1.1)² · 1.21 · √1.1, which reduces to 1.21·√1.1/1.1.
  EXPECT_NEAR(s.zoom, zoom0 * 1.21 * std::sqrt(1.1) / 1.1, 1e-5);
}

TEST(ImageView, TinyWidgetsAndEmptyImagesKeepAUsableZoom) {
  // The sizes include zero, the unset default of −1 and widgets smaller than the 8-pixel margin;
  // the images include zero dimensions.
  const float sizes[][2] = {{8, 8}, {0, 0}, {-1, -1}, {3, 600}, {808, 2}, {1, 1}};
  const float images[][2] = {{1920, 1080}, {0, 0}, {1920, 0}, {0, 1080}};
  for (const auto& w : sizes) {
    for (const auto& im : images) {
      const ImageViewState s = fitImageView(widget(w[0], w[1]), im[0], im[1], 8);
      EXPECT_TRUE(std::isfinite(s.zoom) && s.zoom > 0) << w[0] << "x" << w[1] << " " << im[0] << "x" << im[1];
      const Vec2 q = widgetToImage(s, Vec2(0.0f, 0.0f));
      EXPECT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]));
    }
  }
}

TEST(ImageView, UnusableZoomLeavesTheStateUnchanged) {
  ImageViewState s = widget(800, 600);
  s.centreX = 10;
  s.zoom = 2;
  // Zero, negative, infinite and NaN factors are all refused, and the returned state equals the
  // input.
  for (float z : {0.0f, -1.0f, INFINITY, NAN}) {
    const ImageViewState t = zoomImageView(s, Vec2(5.0f, 5.0f), z);
    EXPECT_EQ(t.zoom, 2);
    EXPECT_EQ(t.centreX, 10);
  }
}
