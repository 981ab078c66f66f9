// The rules by which mouse buttons and held keys start and end the view's mouse modes, as a pure
// function of one GUI frame's input.
#pragma once

#include "tracker/view/app_state.h"

// What the mode rules read in one GUI frame.
struct MouseModeInput {
  bool leftDown = false;     // the left button went down in this frame
  bool leftUp = false;       // the left button was released in this frame
  bool rightDown = false;    // the right button went down in this frame
  bool fHeld = false;        // F is held
  bool controlHeld = false;  // Control is held
  bool meshHit = false;      // the pick ray hit the shown mesh in this frame
};

// The outcome for one GUI frame.
struct MouseModeStep {
  MouseMode mode = None;          // the mode whose work runs in this frame
  bool started = false;           // mode was chosen in this frame
  bool removeLastAnchor = false;  // a right press in None: drop the newest anchor
  // A left release ends mode in this frame, after the mode's work of the frame: the work takes
  // the cursor of the release (a drag ends where the pointer let go, a selection gets its whole
  // rectangle), also when the press fell in the same frame.
  bool ends = false;
};

// In None the press rules apply, each later one overriding the earlier: left with F ->
// SelectFixedPoints, left without F -> Pan, left on the mesh -> DragAnchor, left with Control ->
// MoveVertical, right with Control -> ScaleCameras; a right press also removes the newest anchor.
// In any other mode only a left release matters: it ends the mode.
MouseModeStep stepMouseMode(MouseMode current, const MouseModeInput& input);
