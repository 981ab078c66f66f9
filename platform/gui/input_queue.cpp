// The input event queue: the GLFW callbacks queue every event in order, and each GUI frame takes
// a batch of them, which becomes the frame's input snapshot (and ImGui's input).
#include <cfloat>

#include "platform/gui/state.h"

namespace gui {
namespace detail {

namespace {

// The callbacks only queue what GLFW reports; GUI frames take the events in batches.
void queueEvent(const QueuedEvent& e) {
  State& st = state();
  if (!st.scripted) st.queue.push_back(e);
}

// Queues a press or release of key or button code below count (GLFW's key repeats are dropped).
void queueChange(QueuedEvent::Kind kind, int code, int count, int action) {
  if (code < 0 || code >= count || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
  QueuedEvent e;
  e.kind = kind;
  e.code = code;
  e.down = action == GLFW_PRESS;
  queueEvent(e);
}

void onKey(GLFWwindow*, int key, int, int action, int) { queueChange(QueuedEvent::Kind::Key, key, kKeyCount, action); }

void onChar(GLFWwindow*, unsigned codepoint) {
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Char;
  e.code = static_cast<int>(codepoint);
  queueEvent(e);
}

void onMouseButton(GLFWwindow*, int button, int action, int) {
  queueChange(QueuedEvent::Kind::Button, button, kButtons, action);
}

void onCursor(GLFWwindow*, double x, double y) {
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Cursor;
  e.x = static_cast<float>(x);
  e.y = static_cast<float>(y);
  queueEvent(e);
}

// The window's content was lost (exposed) or its size changed: the next frame draws it again.
void onRefresh(GLFWwindow*) { state().redraw = true; }
void onFramebufferSize(GLFWwindow*, int, int) { state().redraw = true; }

void onScroll(GLFWwindow*, double, double dy) {
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Scroll;
  e.y = static_cast<float>(dy);
  queueEvent(e);
}

bool anyButtonChanged(const InputEvents& ev) {
  for (int b = 0; b < kButtons; ++b)
    if (ev.buttonWentDown[b] || ev.buttonWentUp[b]) return true;
  return false;
}

// The GL widget of the last layout under window pixel (x, y), -1 none.
int glWidgetAt(float x, float y) {
  State& st = state();
  for (int id : st.glWidgets) {
    auto it = st.rects.find(id);
    if (it != st.rects.end() && it->second.contains(x, y)) return id;
  }
  return -1;
}

}  // namespace

void buttonEvent(InputEvents& ev, int b, bool press) {
  if (press) {
    if (!ev.buttonWentDown[b]) {
      ev.downX[b] = ev.cursorX;
      ev.downY[b] = ev.cursorY;
    }
    ev.buttonWentDown[b] = true;
    ev.buttonHeld[b] = true;
  } else if (ev.buttonHeld[b]) {
    ev.buttonHeld[b] = false;
    ev.buttonWentUp[b] = true;
  }
}

void installInputCallbacks(GLFWwindow* window) {
  glfwSetKeyCallback(window, onKey);
  glfwSetCharCallback(window, onChar);
  glfwSetMouseButtonCallback(window, onMouseButton);
  glfwSetCursorPosCallback(window, onCursor);
  glfwSetScrollCallback(window, onScroll);
  glfwSetWindowRefreshCallback(window, onRefresh);
  glfwSetFramebufferSizeCallback(window, onFramebufferSize);
}

void takeBatch() {
  State& st = state();
  InputEvents& p = st.pending;
  while (!st.queue.empty()) {
    const QueuedEvent& e = st.queue.front();
    bool endsBatch = false;
    switch (e.kind) {
      case QueuedEvent::Kind::Cursor:
        // A press or release happens where the cursor was at that moment.
        if (anyButtonChanged(p)) return;
        p.cursorX = e.x;
        p.cursorY = e.y;
        p.cursorMoved = true;
        break;
      case QueuedEvent::Kind::Scroll:
        p.wheel += e.y;
        break;
      case QueuedEvent::Kind::Char:
        p.chars.push_back(static_cast<unsigned>(e.code));
        break;
      case QueuedEvent::Kind::Button:
        if (p.buttonWentDown[e.code] || p.buttonWentUp[e.code]) return;
        // Whatever a held button drags (a thumb, an anchor, a rectangle) must see the cursor's
        // last moves while the button is still held: the release waits for the next frame.
        if (!e.down && p.buttonHeld[e.code] && p.cursorMoved) return;
        buttonEvent(p, e.code, e.down);
        break;
      case QueuedEvent::Kind::Key:
        if (p.keyWentDown[e.code] || p.keyWentUp[e.code]) return;
        // A press or release counts with the keys held at that moment (Shift, F, Control): a key
        // that changes after it waits for the next frame. ImGui handles a frame's characters
        // before its keys: a key going down ends the batch, also for the focus a click may move.
        if (anyButtonChanged(p)) return;
        if (e.down) {
          p.keyHeld[e.code] = p.keyWentDown[e.code] = true;
          endsBatch = true;
        } else if (p.keyHeld[e.code]) {
          p.keyHeld[e.code] = false;
          p.keyWentUp[e.code] = true;
        }
        break;
    }
    st.queue.pop_front();
    st.framesOwed = 1;
    st.lastInput = glfwGetTime();
    if (endsBatch) return;
  }
}

void dropKeyCharacters() {
  State& st = state();
  while (!st.queue.empty() && st.queue.front().kind == QueuedEvent::Kind::Char) st.queue.pop_front();
}

void feedImGui(const InputEvents& ev) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ev.cursorX < -1e8f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(ev.cursorX, ev.cursorY);
  // A batch changes each button at most once: held after the batch is ImGui's state.
  for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = ev.buttonHeld[b];
  io.MouseWheel = static_cast<float>(ev.wheel);
  constexpr int imguiKeys = static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
  for (int k = 0; k < kKeyCount && k < imguiKeys; ++k) io.KeysDown[k] = ev.keyHeld[k];
  io.KeyCtrl = ev.keyHeld[GLFW_KEY_LEFT_CONTROL] || ev.keyHeld[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = ev.keyHeld[GLFW_KEY_LEFT_SHIFT] || ev.keyHeld[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = ev.keyHeld[GLFW_KEY_LEFT_ALT] || ev.keyHeld[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = ev.keyHeld[GLFW_KEY_LEFT_SUPER] || ev.keyHeld[GLFW_KEY_RIGHT_SUPER];
  for (unsigned c : ev.chars) io.AddInputCharacter(c);
  // As on desktops, the caret stops blinking (and stays shown) a while after the last input.
  io.ConfigInputTextCursorBlink = glfwGetTime() - state().lastInput < kCaretBlinkSeconds;
}

void clearFrameEvents() {
  InputEvents& p = state().pending;
  for (int k = 0; k < kKeyCount; ++k) p.keyWentDown[k] = p.keyWentUp[k] = false;
  for (int b = 0; b < kButtons; ++b) p.buttonWentDown[b] = p.buttonWentUp[b] = false;
  p.cursorMoved = false;
  p.wheel = 0;
  p.chars.clear();
}

void resetInput() {
  State& st = state();
  InputEvents& p = st.pending;
  for (int k = 0; k < kKeyCount; ++k) p.keyHeld[k] = false;
  for (int b = 0; b < kButtons; ++b) p.buttonHeld[b] = false;
  clearFrameEvents();
  st.input = InputSnapshot();
  st.imguiInput = p;
}

void takeSnapshot() {
  State& st = state();
  InputSnapshot& s = st.input;
  if (!st.scripted && st.window) {
    if (st.pending.cursorX < -1e8f) {
      // No cursor event yet: start from where the pointer is.
      double x = 0, y = 0;
      glfwGetCursorPos(st.window, &x, &y);
      st.pending.cursorX = static_cast<float>(x);
      st.pending.cursorY = static_cast<float>(y);
    }
    takeBatch();
  }
  for (int b = 0; b < kButtons; ++b)
    if (!s.events.buttonHeld[b]) s.capture[b] = -1;
  s.events = st.pending;
  st.imguiInput = st.pending;
  if (st.spinEditing) {
    // The keyboard belongs to the spin box being edited, Escape too (it cancels the edit).
    for (int k = 0; k < kKeyCount; ++k) {
      s.events.keyWentDown[k] = false;
      s.events.keyHeld[k] = false;
    }
  }
  for (int b = 0; b < kButtons; ++b) {
    s.upCapture[b] = s.capture[b];
    s.pressCapture[b] = -1;
    if (s.events.buttonWentDown[b]) {
      s.pressCapture[b] = glWidgetAt(s.events.downX[b], s.events.downY[b]);
      s.capture[b] = s.pressCapture[b];
    }
  }
  s.wheelTarget = -1;
  for (int b = 0; b < kButtons; ++b)
    if (s.events.buttonHeld[b] && s.capture[b] >= 0) s.wheelTarget = s.capture[b];
  if (s.wheelTarget < 0) s.wheelTarget = glWidgetAt(s.events.cursorX, s.events.cursorY);
  clearFrameEvents();
}

}  // namespace detail
}  // namespace gui
