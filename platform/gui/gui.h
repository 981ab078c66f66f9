// Immediate-mode widget library of the tracker's window: every GUI frame the program calls the
// widget functions again, in layout order; each widget has a small integer id, unique in the
// window and the same in every GUI frame, by which the library keeps its state and its place.
//
// A GUI frame: WindowBegin, boxes and widgets, WindowEnd, guiUpdate. The layout of a frame is
// computed from the widgets of the frame before it, so a widget's size and place (and the size of
// a GL widget) settle one GUI frame after the widget first appears.
//
// Input is one snapshot per GUI frame, taken by guiUpdate. The events that arrive between two
// frames are queued and handed out in order: a frame takes them up to the second change of one
// key or button, a cursor move or a key change after a press or release, a release after a
// cursor move, or a key going down; the rest waits for the following frames (which then come
// without waiting). So no press, release or key is lost or merged however slow the frames are, a
// press or release counts where the cursor was and with the keys that were held when it
// happened, and a drag sees its last position before its release. In script mode a press and a
// release that both fall within one frame are both reported. Mouse queries answer for the GL widget (the one being drawn,
// or else the last one drawn), in its pixels from its top-left corner, y downwards; a button press
// that started in a GL widget stays captured by it until the release. Keys do not reach the
// program while a spin box is being edited, Escape neither (it cancels the edit).
//
// With the environment variable GUI_SCRIPT naming a script, a test drives the window instead of a
// user (the script's format is at the top of platform/gui/script.h).
//
// This header includes no platform header (no X11, no GLFW, no OpenGL).
#pragma once

namespace gui {

// Key codes: letters and digits by their upper-case character code.
enum Key : int {
  Key_Space = 0x20,
  Key_0 = '0',
  Key_1,
  Key_2,
  Key_3,
  Key_4,
  Key_5,
  Key_6,
  Key_7,
  Key_8,
  Key_9,
  Key_A = 'A',
  Key_B,
  Key_C,
  Key_D,
  Key_E,
  Key_F,
  Key_G,
  Key_H,
  Key_I,
  Key_J,
  Key_K,
  Key_L,
  Key_M,
  Key_N,
  Key_O,
  Key_P,
  Key_Q,
  Key_R,
  Key_S,
  Key_T,
  Key_U,
  Key_V,
  Key_W,
  Key_X,
  Key_Y,
  Key_Z,
  Key_Escape = 0x1000000,
  Key_Tab = 0x1000001,
  Key_Backspace = 0x1000003,
  Key_Return = 0x1000004,
  Key_Enter = 0x1000005,
  Key_Delete = 0x1000007,
  Key_Home = 0x1000010,
  Key_End = 0x1000011,
  Key_Left = 0x1000012,
  Key_Up = 0x1000013,
  Key_Right = 0x1000014,
  Key_Down = 0x1000015,
  Key_PageUp = 0x1000016,
  Key_PageDown = 0x1000017,
  Key_Shift = 0x1000020,
  Key_Control = 0x1000021,
};

enum MouseButton : int { LeftButton = 1, RightButton = 2 };

// Options of one widget call; default-constructed per call, setters chain.
struct Opts {
  bool maximized = false;  // window: open maximised
  int minWidth = -1;       // minimum width in pixels, -1 none
  int fixWidth = -1;       // fixed width in pixels, -1 none
  int page = -1;           // scroll bar page step, -1 the default (10)
  bool isEnabled = true;   // a disabled widget is shown greyed and ignores input

  Opts& showMaximized(bool on) {
    maximized = on;
    return *this;
  }
  Opts& minimumWidth(int w) {
    minWidth = w;
    return *this;
  }
  Opts& fixedWidth(int w) {
    fixWidth = w;
    return *this;
  }
  Opts& pageStep(int p) {
    page = p;
    return *this;
  }
  Opts& enabled(bool on) {
    isEnabled = on;
    return *this;
  }
};

// The OpenGL context (compatibility profile) shared by the window and its GL widgets.
struct GLContext {
  GLContext();
  // Makes the context current on the calling thread; the extension loader may run after it.
  void makeCurrent();
};

// Once, before anything else of the library: opens the (still hidden) window and its context.
// Ends the process with a message when no display or no OpenGL context is available.
void guiInit();
// Ends the GUI frame: draws the window, then gathers the input of the next frame. With wait on
// (the caller has nothing running) the next frame comes only when something changed: an input
// event (and the frame after one, which shows what it changed), a layout that moved, an exposed
// or resized window, a held key's repeat, or the blink of the caret of a field being edited;
// otherwise it returns at once.
void guiUpdate(bool wait);
// True once the user has asked to close the window.
bool windowCloseRequest();

void WindowBegin(int id, const char* name, const char* title, const Opts& opts = Opts());
void WindowEnd();
void HBoxLayoutBegin(int id, const Opts& opts = Opts());
void HBoxLayoutEnd();
void VBoxLayoutBegin(int id, const Opts& opts = Opts());
void VBoxLayoutEnd();
// A framed panel; its children are stacked vertically. A frame that stretches vertically (it
// holds a Spacer) and gets less height than its content scrolls the content: the mouse wheel over
// it, or a drag of the bar at its right edge.
void FrameBegin(int id, const Opts& opts = Opts());
void FrameEnd();

// OpenGL calls between GLWidgetBegin and GLWidgetEnd draw into the widget's own framebuffer
// (colour and depth) of the widget's size; the viewport starts as the whole widget. In a window
// too small for its minimumWidth the GL widget gives way, so that the widgets beside it stay in.
void GLWidgetBegin(int id, GLContext* context, const Opts& opts = Opts());
void GLWidgetEnd();
// Size in pixels of the GL widget being drawn (or else of the last one drawn).
int widgetWidth();
int widgetHeight();

// True in the GUI frame of the click.
bool Button(int id, const char* text, const Opts& opts = Opts());
// Show the flag and flip it on a click; true in the GUI frame that flipped it.
bool CheckBox(int id, const char* text, bool* value, const Opts& opts = Opts());
bool ToggleButton(int id, const char* text, bool* value, const Opts& opts = Opts());
// Stores value in *selected when chosen; true in the GUI frame that chose it.
bool RadioButton(int id, const char* text, int value, int* selected, const Opts& opts = Opts());
// Edit the value within [min, max]; true in a GUI frame that changed it.
bool SpinBox(int id, int min, int max, int* value, const Opts& opts = Opts());
bool SpinBox(int id, float min, float max, float* value, const Opts& opts = Opts());
// Edits an integer in [min, max]: the arrows step by 1, the track by the page step (at least 1),
// the thumb drags; true in a GUI frame that changed the value.
bool HScrollBar(int id, int min, int max, int* value, const Opts& opts = Opts());
// Text; a line break starts a new line. Given less width than its text, it wraps at word breaks.
void Label(int id, const char* text, const Opts& opts = Opts());
// The width in pixels that Label needs to show text without wrapping (its widest line).
int textWidth(const char* text);
void HSeparator(int id, const Opts& opts = Opts());
// Empty space that takes up what its box leaves over.
void Spacer(int id, const Opts& opts = Opts());

// Input of the current GUI frame; every query gives the same answer however often it is asked.
bool keyDown(Key key);                  // the key went down in this GUI frame
bool keyPressed(Key key);               // the key is held (or went down in this GUI frame)
bool mouseDown(MouseButton button);     // pressed in the GL widget in this GUI frame
bool mousePressed(MouseButton button);  // held after a press in the GL widget (or pressed in this frame)
bool mouseUp(MouseButton button);       // released in this GUI frame after a press in the GL widget
int mouseX();
int mouseY();
int mouseWheelDelta();  // 120 per notch, positive away from the user

// Modal: returns when the user chooses a path or cancels. The result (null when cancelled) stays
// valid until the next call. path: the starting folder or file, or null for the working
// directory; filter: patterns such as "*.fbx" or "Animations (*.sta *.txt)", or null for all files.
const char* FileSaveDialog(const char* title, const char* path, const char* filter);

}  // namespace gui
