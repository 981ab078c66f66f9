/*
 * Table test of stepMouseMode, the per-frame mouse state machine. It takes the current mode and
 * this frame's inputs and returns the mode whose work runs, whether the newest anchor is removed,
 * and whether the mode ends after the frame. From None, a left press picks MoveVertical with
 * Control, otherwise DragAnchor on a mesh hit, otherwise SelectFixedPoints with F, otherwise Pan.
 * A right press removes the newest anchor and, with Control, starts ScaleCameras, which wins over
 * a left press in the same frame. While a mode runs, presses change nothing, and only a left
 * release ends it.
 */
#include "tracker/view/mouse_modes.h"

#include <gtest/gtest.h>

namespace {

// Each row holds one case: the mode before the frame, the frame's inputs and the expected step
// fields.
struct Row {
  const char* name;
  MouseMode current;
  MouseModeInput in;  // leftDown, leftUp, rightDown, fHeld, controlHeld, meshHit
  MouseMode mode;     // mode whose work runs this frame
  bool removeLast;
  bool ends;  // after the mode's work of the frame
};

// The parameter order matches the row comment, so each table row reads as six flags.
MouseModeInput input(bool leftDown, bool leftUp, bool rightDown, bool f, bool control, bool mesh) {
  MouseModeInput in;
  in.leftDown = leftDown;
  in.leftUp = leftUp;
  in.rightDown = rightDown;
  in.fHeld = f;
  in.controlHeld = control;
  in.meshHit = mesh;
  return in;
}

}  // namespace

TEST(MouseModes, RulesTable) {
  const Row rows[] = {
      {"nothing", None, input(false, false, false, false, false, false), None, false, false},
      {"left pans", None, input(true, false, false, false, false, false), Pan, false, false},
      {"left with F selects", None, input(true, false, false, true, false, false), SelectFixedPoints, false, false},
      {"left on the mesh drags an anchor", None, input(true, false, false, false, false, true), DragAnchor, false,
       false},
      {"left with F on the mesh drags an anchor", None, input(true, false, false, true, false, true), DragAnchor, false,
       false},
      {"left with Control moves vertically", None, input(true, false, false, false, true, false), MoveVertical, false,
       false},
      {"left with Control on the mesh moves vertically", None, input(true, false, false, true, true, true),
       MoveVertical, false, false},
      {"right removes the newest anchor", None, input(false, false, true, false, false, false), None, true, false},
      {"right on the mesh removes too", None, input(false, false, true, false, false, true), None, true, false},
      {"right with Control scales and removes", None, input(false, false, true, false, true, false), ScaleCameras, true,
       false},
      {"left and right with Control: scaling wins", None, input(true, false, true, false, true, true), ScaleCameras,
       true, false},
      {"Control alone starts nothing", None, input(false, false, false, false, true, true), None, false, false},
      {"a release in None ends nothing", None, input(false, true, false, false, false, false), None, false, false},
      {"press and release in one frame", None, input(true, true, false, true, false, false), SelectFixedPoints, false,
       true},
      {"click on the mesh", None, input(true, true, false, false, false, true), DragAnchor, false, true},
      {"right press during a drag removes nothing", DragAnchor, input(false, false, true, false, false, false),
       DragAnchor, false, false},
      {"Control-right during a pan changes nothing", Pan, input(false, false, true, false, true, false), Pan, false,
       false},
      {"left press during a mode changes nothing", MoveVertical, input(true, false, false, true, false, true),
       MoveVertical, false, false},
      {"left release ends a drag", DragAnchor, input(false, true, false, false, false, false), DragAnchor, false, true},
      {"left release ends a selection", SelectFixedPoints, input(false, true, false, false, false, false),
       SelectFixedPoints, false, true},
      {"left release ends scaling", ScaleCameras, input(false, true, false, false, false, false), ScaleCameras, false,
       true},
      {"scaling outlives the right release", ScaleCameras, input(false, false, false, false, false, false),
       ScaleCameras, false, false},
      {"a new right press keeps scaling", ScaleCameras, input(false, false, true, false, true, false), ScaleCameras,
       false, false},
  };
  // Presses and releases in the same frame can both apply, so a click from None starts a mode and
  // also ends it after that frame.
  for (const Row& r : rows) {
    const MouseModeStep s = stepMouseMode(r.current, r.in);
    EXPECT_EQ(s.mode, r.mode) << r.name;
    EXPECT_EQ(s.removeLastAnchor, r.removeLast) << r.name;
    EXPECT_EQ(s.ends, r.ends) << r.name;
    // started must be true exactly when the step leaves None for another mode.
    EXPECT_EQ(s.started, r.current == None && r.mode != None) << r.name;
  }
}
