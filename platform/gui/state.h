// Inner state of the widget library, shared by its source files (not for callers).
#pragma once

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/gui.h"
#include "platform/gui/layout.h"
#include "platform/gui/script.h"

namespace gui {
namespace detail {

constexpr int kKeyCount = GLFW_KEY_LAST + 1;
constexpr int kButtons = 2;  // left, right
// Seconds after the last input event during which a text field's caret blinks (GNOME's
// gtk-cursor-blink-timeout); then it stays shown, and a window at rest draws nothing.
constexpr double kCaretBlinkSeconds = 10.0;

// One input event as GLFW reported it, queued until a GUI frame takes it.
struct QueuedEvent {
  enum class Kind { Key, Char, Button, Cursor, Scroll };
  Kind kind = Kind::Cursor;
  int code = 0;        // Key: GLFW key; Button: 0 left, 1 right; Char: code point
  bool down = false;   // Key, Button: pressed (else released)
  float x = 0, y = 0;  // Cursor: window pixels; Scroll: y holds the notches
};

// Input events gathered between two snapshots, in window pixels.
struct InputEvents {
  bool keyHeld[kKeyCount] = {};
  bool keyWentDown[kKeyCount] = {};
  bool keyWentUp[kKeyCount] = {};
  bool buttonHeld[kButtons] = {};
  bool buttonWentDown[kButtons] = {};
  bool buttonWentUp[kButtons] = {};
  float downX[kButtons] = {}, downY[kButtons] = {};  // cursor at the first press in the period
  float cursorX = -1e9f, cursorY = -1e9f;
  bool cursorMoved = false;  // a cursor event came in the period
  double wheel = 0;  // notches
  std::vector<unsigned> chars;  // typed characters, in order
};

// The input of one GUI frame, as the queries answer it.
struct InputSnapshot {
  InputEvents events;
  int pressCapture[kButtons] = {-1, -1};  // GL widget that took this frame's press, -1 none
  int capture[kButtons] = {-1, -1};       // GL widget holding the button, -1 none
  int upCapture[kButtons] = {-1, -1};     // GL widget that held the button before this frame
  int wheelTarget = -1;                   // GL widget under the cursor (or holding a button)
};

// Offscreen target of one GL widget.
struct GLTarget {
  GLuint fbo = 0, color = 0, depth = 0;
  int w = 0, h = 0;
};

// A drag of a scroll bar's thumb: the value follows the cursor's distance from where it was grabbed.
struct ScrollDrag {
  bool active = false;
  int startValue = 0;
  float grab = 0;  // cursor along the bar at the press, in pixels
};

struct State {
  bool initialised = false;
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  ImGuiContext* dialogImgui = nullptr;
  bool imguiFrameOpen = false;
  bool windowShown = false;
  bool closeRequested = false;
  std::string title;
  int frame = 0;  // GUI frame counter

  // Layout: this frame's tree and the rectangles computed after the frame before.
  layout::Tree tree;
  std::unordered_map<int, layout::Rect> rects;
  std::unordered_map<int, layout::Rect> tracedRects;  // the layout last printed (GUI_TRACE)
  // The thumbs of the scroll bars and frames' bars drawn in this frame, and those last printed.
  std::unordered_map<int, layout::Rect> thumbs, tracedThumbs;
  std::vector<int> glWidgets;     // ids of the GL widgets of the last layout
  std::vector<int> glWidgetsNow;  // ids of the GL widgets of this frame
  int fbWidth = 0, fbHeight = 0;

  // GL widgets.
  std::unordered_map<int, GLTarget> targets;
  int currentGL = -1;  // GL widget being drawn, -1 none
  int lastGL = -1;     // GL widget drawn last
  layout::Rect currentGLRect;
  layout::Rect lastGLRect;

  // Input: the callbacks queue the events; each GUI frame takes a batch of them (see takeBatch).
  std::deque<QueuedEvent> queue;
  int framesOwed = 0;  // frames still to draw after one that took input (its changes show in the next)
  bool redraw = false;  // the window was exposed or resized: draw it again
  double lastInput = 0;  // glfwGetTime() of the last input event taken
  InputEvents pending;
  InputEvents imguiInput;  // this frame's batch as ImGui sees it (the program's view may hide keys)
  InputSnapshot input;
  bool spinEditing = false;  // a spin box had the keyboard in this frame

  // Widgets with state of their own.
  std::unordered_map<int, ScrollDrag> scrollDrags;
  std::unordered_map<int, ScrollDrag> frameDrags;  // frames: the drag of the bar at the right edge
  std::unordered_map<int, int> frameScroll;    // frames: content scrolled up by, in pixels
  std::unordered_map<int, int> frameContent;   // frames: content height of the last layout
  std::vector<bool> frameClips;                // open frames: whether FrameBegin pushed a clip

  // Script mode.
  bool scripted = false;
  script::Script script;
  size_t nextCommand = 0;
  std::vector<script::Command> frameCommands;  // Click, Set, screenshots of this frame
  std::vector<script::Command> dialogAnswers;  // Save and Cancel not yet taken
  float scriptCursorX = 0, scriptCursorY = 0;  // GL-widget pixels
  bool scriptCursorSet = false;
};

State& state();

// True when the environment variable GUI_TRACE is set: the library then prints each new layout
// ("gui layout W H" and one "gui rect ID X Y W H" a widget), each thumb of a scroll bar or frame
// that moved ("gui thumb ID X Y W H", by the bar's widget id), each dialog opening and closing,
// the dialog's question about a file that exists with its buttons and the one with the focus,
// and "gui wait" each time the window goes to rest. Window pixels throughout.
bool traceOn();

// Starts the ImGui frame of this GUI frame when it has not started yet.
void ensureFrame();
// Registers a widget in this frame's layout and gives its rectangle from the last layout;
// known is false when the widget was not laid out yet (it is then not drawn this frame).
layout::Rect placeWidget(int id, int w, int h, bool expandX, bool expandY, const Opts& opts, bool* known);
// The scripted Click or Set of widget id in this frame, or null.
const script::Command* scriptedAction(int id);
// Writes a PNG of the w x h pixels of OpenGL's read buffer `buffer` for each screenshot of kind op
// (ShotWindow or ShotGL) that the script asks for in this frame.
void writeScreenshots(script::Op op, GLenum buffer, int w, int h);
// The GLFW keys that stand for one of our keys in out (at most two: left and right modifier);
// returns how many, 0 for a key GLFW does not have.
int glfwKeysOf(int key, int out[2]);
// Feeds the script's commands of GUI frame st.frame into the pending input (script mode only).
void applyScript();
// The scripted answers for a save dialog opened now, taken in order: the path chosen, or empty
// when cancelled. A save of a file that exists must say how the dialog's question is answered:
// "keep" goes back to the file list, where the next answer is taken. A save line that does not
// fit the file system ends the program with code 2 and a message naming the line.
std::string takeScriptedAnswers();
// Sets the GLFW callbacks that queue the window's input events and ask for a frame when the
// window is exposed or resized.
void installInputCallbacks(GLFWwindow* window);
// Gathers the window's events for the next frame: at once when frameDue, when events wait in the
// queue, or when a frame is owed to input or to the window; otherwise sleeps until an input
// event, an exposure or resize, a close request, a held key's repeat, or the caret's next blink
// or the end of its blinking (GUI_TRACE prints "gui wait" as it starts sleeping). So a window at
// rest draws nothing.
void waitForChange(bool frameDue);
// Records a press or release of button b (0 left, 1 right) at the current cursor.
void buttonEvent(InputEvents& ev, int b, bool press);
// Moves the next batch of queued events into st.pending: events in order up to (not across) a
// second change of one key or button, a cursor move or a key change after a button change, a
// button release after a cursor move, or a key going down (which ends the batch), so that ImGui
// and the GL widget, which see one state per frame, miss none of them: a drag's last position is
// seen with the button still held, and a release with the keys held at that moment. A batch that
// holds any event owes the frame after the one that takes it.
void takeBatch();
// Drops the characters that the key which ended the last batch typed (GLFW queues them right
// after the key): for a key press that did something else, such as Space pressing a button.
void dropKeyCharacters();
// Turns the pending events into this frame's snapshot (outside script mode after taking a batch)
// and starts gathering the next frame's.
void takeSnapshot();
// Sets ImGui's input (cursor, buttons, wheel, keys, modifiers, characters) from a batch.
void feedImGui(const InputEvents& ev);
// Clears the per-frame events of st.pending (held states carry over).
void clearFrameEvents();
// Forgets the held keys and buttons and the captures (when a modal dialog opens and closes).
void resetInput();

}  // namespace detail
}  // namespace gui
