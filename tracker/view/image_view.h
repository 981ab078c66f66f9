// Image view navigation: where a camera's image sits in the GL widget (centre, zoom, angle), the
// mappings between widget and image pixels, fitting, zooming about a point, and the per-frame
// pan and wheel navigation. Pure functions apart from navigateImageView, which reads the input.
#pragma once

#include "kernel/vec.h"

// One per camera. Initial value {-1, -1, 0, 0, 1, 0}.
struct ImageViewState {
  float widgetWidth = -1;  // widget size the state was fitted for (-1 before the first fit)
  float widgetHeight = -1;
  float centreX = 0;  // image point shown at the widget's centre, image pixels
  float centreY = 0;
  float zoom = 1;   // widget pixels per image pixel, always finite and above 0
  float angle = 0;  // rotation of the image in the widget, radians
};

// R(-angle)((p - widget centre) / zoom) + centre.
Vec2 widgetToImage(const ImageViewState& state, Vec2 widgetPoint);
// R(angle)(q - centre) * zoom + widget centre.
Vec2 imageToWidget(const ImageViewState& state, Vec2 imagePoint);

// Centres a w x h image and zooms it to fit the widget less margin; widget size and angle kept.
// The space is taken as at least one pixel and the image's extent too, so a widget of margin
// pixels or less, or an empty image, still gives a finite zoom above 0.
ImageViewState fitImageView(const ImageViewState& state, float imageWidth, float imageHeight, float margin);

// Zoom z with image point q kept under the same widget point; a zoom that is not finite and
// above 0 leaves the state unchanged.
ImageViewState zoomImageView(const ImageViewState& state, Vec2 imagePoint, float newZoom);

// Input of one GUI frame as navigation reads it.
struct NavigationInput {
  bool leftDown = false;    // the left button went down in this frame
  bool leftHeld = false;    // the left button is held (or was let go in this frame)
  Vec2 cursor{0.0f, 0.0f};  // widget pixels
  int wheelDelta = 0;       // 120 per notch
};

// What navigation keeps between GUI frames.
struct NavigationState {
  Vec2 panStartMouse{0.0f, 0.0f};
  ImageViewState panStartState;
};

// Mouse mode value of panning (the tracking view's MouseMode Pan).
constexpr int kPanMouseMode = 1;

// One GUI frame of navigation: in the pan mode the left button drags the image; in every mode the
// wheel zooms about the cursor by 1.1 per notch.
void navigateImageView(const NavigationInput& input, int mouseMode, ImageViewState& state, NavigationState& nav);
// The same with the widget library's input of this frame, keeping its state between frames.
void navigateImageView(int mouseMode, ImageViewState& state);
