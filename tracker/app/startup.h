// Start-up of polvander: loading the cameras, the model and the data derived from it, and the
// animation, before the window opens.
#pragma once

#include "tracker/app/command_line.h"
#include "tracker/view/app_state.h"

// Fills the process-wide objects and the session from the command line: the stopwatch, the
// background lookup table, the working directory, every camera (in a parallel loop), the frame
// count, the model, joint limits, selection bits, anchor samples, blob model, animation and view
// states. Returns 0 when the session is ready for the window; otherwise prints why and returns
// the exit code (1). The videos opened so far stay in the session either way.
int loadSession(const CommandLine& args, Session& session);

// Closes the session's videos.
void closeVideos(Session& session);
