// The tracking view: the body of the GL widget for one GUI frame.
#pragma once

#include "tracker/view/app_state.h"

namespace gui {
struct GLContext;
}

// Runs between GLWidgetBegin and GLWidgetEnd: the keys, the display of the current camera's
// frame and overlays, the mouse interaction, and the fits (anchor fit, "Fit Model Pose", the
// tracking fit with the pose prediction), for session.frame and session.currentCamera.
void runTrackingView(Session& session);
