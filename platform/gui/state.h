// Inner state of the widget library, shared by its source files (not for callers).
#pragma once

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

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

// Input events gathered between two snapshots, in window pixels.
struct InputEvents {
  bool keyHeld[kKeyCount] = {};
  bool keyWentDown[kKeyCount] = {};
  bool buttonHeld[kButtons] = {};
  bool buttonWentDown[kButtons] = {};
  bool buttonWentUp[kButtons] = {};
  float downX[kButtons] = {}, downY[kButtons] = {};  // cursor at the first press in the period
  float cursorX = -1e9f, cursorY = -1e9f;
  double wheel = 0;  // notches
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

struct ScrollDrag {
  bool active = false;
  int startValue = 0;
  float grabX = 0;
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
  std::vector<int> glWidgets;     // ids of the GL widgets of the last layout
  std::vector<int> glWidgetsNow;  // ids of the GL widgets of this frame
  int fbWidth = 0, fbHeight = 0;

  // GL widgets.
  std::unordered_map<int, GLTarget> targets;
  int currentGL = -1;  // GL widget being drawn, -1 none
  int lastGL = -1;     // GL widget drawn last
  layout::Rect currentGLRect;
  layout::Rect lastGLRect;

  // Input.
  InputEvents pending;
  InputSnapshot input;
  bool spinEditing = false;  // a spin box had the keyboard in this frame

  // Widgets with state of their own.
  std::unordered_map<int, ScrollDrag> scrollDrags;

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

// Starts the ImGui frame of this GUI frame when it has not started yet.
void ensureFrame();
// Registers a widget in this frame's layout and gives its rectangle from the last layout;
// known is false when the widget was not laid out yet (it is then not drawn this frame).
layout::Rect placeWidget(int id, int w, int h, bool expandX, bool expandY, const Opts& opts, bool* known);
// The scripted Click or Set of widget id in this frame, or null.
const script::Command* scriptedAction(int id);
// Writes RGB rows read bottom-up from OpenGL to a PNG file; reports a failure on stderr.
void writeScreenshot(const std::string& path, int w, int h, std::vector<unsigned char>& rgbBottomUp);
// Forgets all input gathered so far (after a modal dialog).
void resetInput();

}  // namespace detail
}  // namespace gui
