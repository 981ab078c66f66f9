/*
 * Decides each frame which mouse mode runs. Presses are read only while in None and are checked in
 * a fixed order in which later matches win. A left release ends any mode, including one started in
 * the same frame.
 */
#include "tracker/view/mouse_modes.h"

MouseModeStep stepMouseMode(MouseMode current, const MouseModeInput& in) {
  MouseModeStep step;
  step.mode = current;
  if (current == None) {
    if (in.leftDown && in.fHeld) step.mode = SelectFixedPoints;
    if (in.leftDown && !in.fHeld) step.mode = Pan;
    if (in.leftDown && in.meshHit) step.mode = DragAnchor;
    if (in.leftDown && in.controlHeld) step.mode = MoveVertical;
    if (in.rightDown && in.controlHeld) step.mode = ScaleCameras;
    if (in.rightDown) step.removeLastAnchor = true;
    step.started = step.mode != None;
  }
  if (step.mode != None && in.leftUp) step.ends = true;
  return step;
}
