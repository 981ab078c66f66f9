// The main loop of polvander: one iteration per GUI frame until the window is closed or Escape
// goes down, with the view on the left, the frame row under it and the side panel on the right.
#pragma once

#include "tracker/view/app_state.h"

namespace gui {
struct GLContext;
}

// Runs the loop on the main thread; context is the OpenGL context of the GL widget. With the
// environment variable POLVANDER_TRACE set (not empty), prints for each GUI frame the image
// pipeline runs ("trace gui G processFrame F") and the state at its end ("trace gui G frame F
// tracking D playing P").
void runMainLoop(Session& session, gui::GLContext* context);
