// The input queries of the program: keys, and the mouse as the GL widget being drawn (or else the
// last one drawn) sees it, all answered from the GUI frame's snapshot.
#include <cmath>

#include "platform/gui/state.h"

namespace gui {
namespace detail {

// Fills out with the GLFW key codes that stand for key and returns how many: 2 for Shift and
// Control (left and right), 1 for the other listed keys, 0 for any other value, which makes every
// key query false.
int glfwKeysOf(int key, int out[2]) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9') || key == Key_Space) {
    out[0] = key;  // GLFW uses the character codes for these
    return 1;
  }
  switch (key) {
    case Key_Escape:
      out[0] = GLFW_KEY_ESCAPE;
      return 1;
    case Key_Tab:
      out[0] = GLFW_KEY_TAB;
      return 1;
    case Key_Backspace:
      out[0] = GLFW_KEY_BACKSPACE;
      return 1;
    case Key_Return:
      out[0] = GLFW_KEY_ENTER;
      return 1;
    case Key_Enter:
      out[0] = GLFW_KEY_KP_ENTER;
      return 1;
    case Key_Delete:
      out[0] = GLFW_KEY_DELETE;
      return 1;
    case Key_Home:
      out[0] = GLFW_KEY_HOME;
      return 1;
    case Key_End:
      out[0] = GLFW_KEY_END;
      return 1;
    case Key_Left:
      out[0] = GLFW_KEY_LEFT;
      return 1;
    case Key_Up:
      out[0] = GLFW_KEY_UP;
      return 1;
    case Key_Right:
      out[0] = GLFW_KEY_RIGHT;
      return 1;
    case Key_Down:
      out[0] = GLFW_KEY_DOWN;
      return 1;
    case Key_PageUp:
      out[0] = GLFW_KEY_PAGE_UP;
      return 1;
    case Key_PageDown:
      out[0] = GLFW_KEY_PAGE_DOWN;
      return 1;
    case Key_Shift:
      out[0] = GLFW_KEY_LEFT_SHIFT;
      out[1] = GLFW_KEY_RIGHT_SHIFT;
      return 2;
    case Key_Control:
      out[0] = GLFW_KEY_LEFT_CONTROL;
      out[1] = GLFW_KEY_RIGHT_CONTROL;
      return 2;
    default:
      return 0;
  }
}

}  // namespace detail

using namespace detail;

namespace {

// The GL widget whose input the queries report.
int queriedGL() {
  const State& st = state();
  // currentGL is set only while a GL widget is being drawn; between widgets the queries keep
  // answering for the last one.
  return st.currentGL >= 0 ? st.currentGL : st.lastGL;
}

// Maps a button to its slot in the snapshot's per-button arrays: left 0, right 1, anything else
// -1.
int buttonIndex(MouseButton b) { return b == RightButton ? 1 : (b == LeftButton ? 0 : -1); }

}  // namespace

bool keyDown(Key key) {
  const InputEvents& ev = state().input.events;
  int keys[2] = {0, 0};
  const int n = glfwKeysOf(key, keys);
  for (int i = 0; i < n; ++i)
    if (ev.keyWentDown[keys[i]]) return true;
  return false;
}

bool keyPressed(Key key) {
  const InputEvents& ev = state().input.events;
  int keys[2] = {0, 0};
  const int n = glfwKeysOf(key, keys);
  for (int i = 0; i < n; ++i)
    if (ev.keyWentDown[keys[i]] || ev.keyHeld[keys[i]]) return true;
  return false;
}

bool mouseDown(MouseButton button) {
  const InputSnapshot& s = state().input;
  const int b = buttonIndex(button);
  const int gl = queriedGL();
  // The press counts only for the GL widget that lay under the cursor where the press happened,
  // not where the cursor is now.
  return b >= 0 && gl >= 0 && s.events.buttonWentDown[b] && s.pressCapture[b] == gl;
}

bool mousePressed(MouseButton button) {
  const InputSnapshot& s = state().input;
  const int b = buttonIndex(button);
  const int gl = queriedGL();
  if (b < 0 || gl < 0) return false;
  // The second term covers a press and release in one frame, after which buttonHeld is already
  // false again.
  return (s.events.buttonHeld[b] && s.capture[b] == gl) || (s.events.buttonWentDown[b] && s.pressCapture[b] == gl);
}

bool mouseUp(MouseButton button) {
  const InputSnapshot& s = state().input;
  const int b = buttonIndex(button);
  const int gl = queriedGL();
  // upCapture is the widget that held the button before this frame's press; pressCapture covers a
  // press and release that both fell within this frame.
  return b >= 0 && gl >= 0 && s.events.buttonWentUp[b] && (s.upCapture[b] == gl || s.pressCapture[b] == gl);
}

int mouseX() {
  const State& st = state();
  const layout::Rect r = st.currentGL >= 0 ? st.currentGLRect : st.lastGLRect;
  // floor, not truncation: a cursor at -0.5 relative to the widget gives -1, not 0, so it does not
  // read as the widget's first column.
  return static_cast<int>(std::floor(st.input.events.cursorX - r.x));
}

int mouseY() {
  const State& st = state();
  const layout::Rect r = st.currentGL >= 0 ? st.currentGLRect : st.lastGLRect;
  return static_cast<int>(std::floor(st.input.events.cursorY - r.y));
}

int mouseWheelDelta() {
  const InputSnapshot& s = state().input;
  const int gl = queriedGL();
  // The wheel goes to the GL widget holding a captured button, else to the one under the cursor.
  if (gl < 0 || s.wheelTarget != gl) return 0;
  // GLFW reports notches as a float: 1.0 gives 120, 0.5 gives 60.
  return static_cast<int>(std::lround(s.events.wheel * 120.0));
}

}  // namespace gui
