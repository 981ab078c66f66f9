// Window, GUI frame, input snapshot, script mode and GL widgets of the widget library.
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/gui/state.h"

namespace gui {
namespace detail {

State& state() {
  static State s;
  return s;
}

bool traceOn() {
  static const bool on = [] {
    const char* v = std::getenv("GUI_TRACE");
    return v && *v;
  }();
  return on;
}

namespace {

constexpr double kIdleTimeoutSeconds = 0.5;

// The GLFW keys that stand for one of our keys (at most two: left and right modifier).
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

// The callbacks only queue what GLFW reports; GUI frames take the events in batches.
void queueEvent(const QueuedEvent& e) {
  State& st = state();
  if (!st.scripted) st.queue.push_back(e);
}

void onKey(GLFWwindow*, int key, int, int action, int) {
  if (key < 0 || key >= kKeyCount || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Key;
  e.code = key;
  e.down = action == GLFW_PRESS;
  queueEvent(e);
}

void onChar(GLFWwindow*, unsigned codepoint) {
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Char;
  e.code = static_cast<int>(codepoint);
  queueEvent(e);
}

// Records a press or release of button b (0 left, 1 right) at the current cursor.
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

void onMouseButton(GLFWwindow*, int button, int action, int) {
  if (button < 0 || button >= kButtons || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Button;
  e.code = button;
  e.down = action == GLFW_PRESS;
  queueEvent(e);
}

void onCursor(GLFWwindow*, double x, double y) {
  QueuedEvent e;
  e.kind = QueuedEvent::Kind::Cursor;
  e.x = static_cast<float>(x);
  e.y = static_cast<float>(y);
  queueEvent(e);
}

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

void onError(int code, const char* text) { std::fprintf(stderr, "gui: GLFW error %d: %s\n", code, text); }

// The rectangle of GL widget id in the layout in effect (its last drawn one when unknown).
layout::Rect glRect(int id) {
  State& st = state();
  auto it = st.rects.find(id);
  if (it != st.rects.end()) return it->second;
  return st.lastGLRect;
}

int glWidgetAt(float x, float y) {
  State& st = state();
  for (int id : st.glWidgets) {
    auto it = st.rects.find(id);
    if (it != st.rects.end() && it->second.contains(x, y)) return id;
  }
  return -1;
}

// The GL widget whose input the queries report.
int queriedGL() {
  const State& st = state();
  return st.currentGL >= 0 ? st.currentGL : st.lastGL;
}

// The GL widget that scripted cursor positions refer to.
int scriptGL() {
  const State& st = state();
  if (st.lastGL >= 0) return st.lastGL;
  return st.glWidgets.empty() ? -1 : st.glWidgets.front();
}

void scriptCursorToWindow() {
  State& st = state();
  if (!st.scriptCursorSet) return;
  const layout::Rect r = glRect(scriptGL());
  st.pending.cursorX = r.x + st.scriptCursorX;
  st.pending.cursorY = r.y + st.scriptCursorY;
}

// Feeds the script's commands of GUI frame st.frame into the pending input.
void applyScript() {
  State& st = state();
  st.frameCommands.clear();
  if (!st.scripted) return;
  scriptCursorToWindow();
  const auto& cmds = st.script.commands;
  for (; st.nextCommand < cmds.size() && cmds[st.nextCommand].frame <= st.frame; ++st.nextCommand) {
    const script::Command& c = cmds[st.nextCommand];
    InputEvents& ev = st.pending;
    int keys[2] = {0, 0};
    switch (c.op) {
      case script::Op::Key:
        if (glfwKeysOf(c.key, keys) > 0) ev.keyWentDown[keys[0]] = true;
        break;
      case script::Op::KeyDown:
        if (glfwKeysOf(c.key, keys) > 0) ev.keyHeld[keys[0]] = ev.keyWentDown[keys[0]] = true;
        break;
      case script::Op::KeyUp:
        if (glfwKeysOf(c.key, keys) > 0) ev.keyHeld[keys[0]] = false;
        break;
      case script::Op::Move:
        st.scriptCursorX = c.x;
        st.scriptCursorY = c.y;
        st.scriptCursorSet = true;
        scriptCursorToWindow();
        break;
      case script::Op::Press:
      case script::Op::Release:
        buttonEvent(ev, c.button == RightButton ? 1 : 0, c.op == script::Op::Press);
        break;
      case script::Op::Wheel:
        ev.wheel += c.value / 120.0;
        break;
      case script::Op::Save:
      case script::Op::Cancel:
        st.dialogAnswers.push_back(c);
        break;
      case script::Op::Close:
        st.closeRequested = true;
        break;
      default:
        st.frameCommands.push_back(c);
        break;
    }
  }
  // A finished script closes the window, so that a test never waits for a user.
  if (st.frame > st.script.lastFrame()) st.closeRequested = true;
}

// Turns the pending events into this frame's snapshot and starts gathering the next frame's.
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

bool sameRects(const std::unordered_map<int, layout::Rect>& a, const std::unordered_map<int, layout::Rect>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, r] : a) {
    auto it = b.find(id);
    if (it == b.end() || it->second.x != r.x || it->second.y != r.y || it->second.w != r.w || it->second.h != r.h)
      return false;
  }
  return true;
}

// Prints the layout when it changed (GUI_TRACE), widgets by id.
void traceLayout() {
  State& st = state();
  if (!traceOn() || sameRects(st.rects, st.tracedRects)) return;
  st.tracedRects = st.rects;
  std::vector<int> ids;
  for (const auto& entry : st.rects) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  std::printf("gui layout %d %d\n", st.fbWidth, st.fbHeight);
  for (int id : ids) {
    const layout::Rect& r = st.rects[id];
    std::printf("gui rect %d %d %d %d %d\n", id, r.x, r.y, r.w, r.h);
  }
  std::fflush(stdout);
}

void readPixelsRGB(int w, int h, std::vector<unsigned char>& rgb) {
  rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
}

// Gives the target a colour texture and a depth buffer of w x h pixels (at least 1 x 1).
void sizeTarget(GLTarget& t, int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (t.fbo != 0 && t.w == w && t.h == h) return;
  if (t.fbo == 0) {
    glGenFramebuffers(1, &t.fbo);
    glGenTextures(1, &t.color);
    glGenRenderbuffers(1, &t.depth);
  }
  GLint oldTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
  glBindTexture(GL_TEXTURE_2D, t.color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(oldTexture));
  glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    std::fprintf(stderr, "gui: the GL widget's framebuffer is incomplete\n");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  t.w = w;
  t.h = h;
}

void showWindow(const Opts& opts) {
  State& st = state();
  if (st.scripted && st.script.windowW > 0) {
    glfwSetWindowSize(st.window, st.script.windowW, st.script.windowH);
    glfwShowWindow(st.window);
  } else if (opts.maximized) {
    // Size it to the work area first: without a window manager maximising does nothing.
    int x = 0, y = 0, w = 0, h = 0;
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
    if (w > 0 && h > 0) {
      glfwSetWindowPos(st.window, x, y);
      glfwSetWindowSize(st.window, w, h);
    }
    glfwShowWindow(st.window);
    glfwMaximizeWindow(st.window);
  } else {
    glfwShowWindow(st.window);
  }
  st.windowShown = true;
}

// The scroll bar of a frame whose content (contentH high) runs over its rectangle r, drawn in its
// right padding; the wheel over the frame and a drag of the bar move it. Returns the new scroll
// offset, clamped to what the content runs over (0 when it fits).
int frameScrollBar(int id, const layout::Rect& r, int contentH, int scroll) {
  const int over = std::max(contentH - r.h, 0);
  ScrollDrag& drag = state().frameDrags[id];
  if (over == 0) {
    drag.active = false;
    return 0;
  }
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseWheel != 0 && r.contains(io.MousePos.x, io.MousePos.y))
    scroll -= static_cast<int>(std::lround(io.MouseWheel * 3 * ImGui::GetFrameHeightWithSpacing()));
  const float barW = static_cast<float>(layout::kFramePadding);
  const float x0 = r.x + r.w - barW, y0 = static_cast<float>(r.y + 2), trackH = static_cast<float>(r.h - 4);
  ImGui::SetCursorScreenPos(ImVec2(x0, y0));
  ImGui::PushID(id);
  ImGui::InvisibleButton("##frameScroll", ImVec2(barW, std::max(trackH, 1.0f)));
  // The thumb shows the visible part. Dragging moves the content by the cursor's distance from
  // where the bar was grabbed, scaled so that the thumb's travel spans the whole content; also in
  // the frame of the release, so the content ends where the cursor let go.
  // While ImGui knows no cursor its position is (-FLT_MAX, -FLT_MAX), finite and far off: the bar
  // is neither grabbed nor moved there.
  const float thumbH = std::max(trackH * r.h / contentH, 12.0f);
  const bool cursorKnown = ImGui::IsMousePosValid();
  if (ImGui::IsItemActivated() && cursorKnown) {
    drag.active = true;
    drag.startValue = scroll;
    drag.grab = io.MousePos.y;
  }
  if (drag.active && cursorKnown && trackH > thumbH) {
    const double moved = static_cast<double>(io.MousePos.y) - drag.grab;
    scroll = drag.startValue + static_cast<int>(std::lround(moved * over / (trackH - thumbH)));
  }
  if (!ImGui::IsItemActive()) drag.active = false;
  scroll = std::min(std::max(scroll, 0), over);
  const float thumbY = y0 + (trackH - thumbH) * scroll / over;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + barW - 1, y0 + trackH), ImGui::GetColorU32(ImGuiCol_ScrollbarBg));
  dl->AddRectFilled(ImVec2(x0, thumbY), ImVec2(x0 + barW - 1, thumbY + thumbH),
                    ImGui::GetColorU32(drag.active ? ImGuiCol_ScrollbarGrabActive : ImGuiCol_ScrollbarGrab),
                    2.0f);
  ImGui::PopID();
  return scroll;
}

}  // namespace

void ensureFrame() {
  State& st = state();
  if (!st.initialised) guiInit();
  if (st.imguiFrameOpen) return;
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  if (st.scripted) {
    // ImGui sees the scripted cursor and buttons, not the real ones.
    const InputEvents& ev = st.input.events;
    io.MousePos = st.scriptCursorSet ? ImVec2(ev.cursorX, ev.cursorY) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = ev.buttonHeld[b] || ev.buttonWentDown[b];
    io.MouseWheel = 0;
  } else {
    feedImGui(st.imguiInput);
  }
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##gui", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoNav);
  st.imguiFrameOpen = true;
}

layout::Rect placeWidget(int id, int w, int h, bool expandX, bool expandY, const Opts& opts, bool* known) {
  State& st = state();
  ensureFrame();
  st.tree.add(id, w, h, expandX, expandY, opts.fixWidth, opts.minWidth);
  auto it = st.rects.find(id);
  if (it != st.rects.end()) {
    *known = true;
    return it->second;
  }
  *known = false;
  return layout::Rect{0, 0, opts.fixWidth >= 0 ? opts.fixWidth : std::max(w, opts.minWidth), h};
}

const script::Command* scriptedAction(int id) {
  for (const script::Command& c : state().frameCommands)
    if ((c.op == script::Op::Click || c.op == script::Op::Set) && c.id == id) return &c;
  return nullptr;
}

void writeScreenshot(const std::string& path, int w, int h, std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> flipped(rgb.size());
  const size_t row = static_cast<size_t>(w) * 3;
  for (int y = 0; y < h; ++y)
    std::copy(rgb.begin() + (h - 1 - y) * row, rgb.begin() + (h - y) * row, flipped.begin() + y * row);
  if (w <= 0 || h <= 0 || !stbi_write_png(path.c_str(), w, h, 3, flipped.data(), static_cast<int>(row)))
    std::fprintf(stderr, "gui: cannot write the screenshot %s\n", path.c_str());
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
    if (endsBatch) return;
  }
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

}  // namespace detail

using namespace detail;

GLContext::GLContext() {}

void GLContext::makeCurrent() {
  State& st = state();
  if (!st.initialised) guiInit();
  glfwMakeContextCurrent(st.window);
}

void guiInit() {
  State& st = state();
  if (st.initialised) return;
  const char* scriptPath = std::getenv("GUI_SCRIPT");
  if (scriptPath && *scriptPath) {
    std::string error;
    if (!script::loadScript(scriptPath, &st.script, &error)) {
      std::fprintf(stderr, "gui: GUI_SCRIPT %s\n", error.c_str());
      std::exit(2);
    }
    st.scripted = true;
  }
  glfwSetErrorCallback(onError);
  if (!glfwInit()) {
    std::fprintf(stderr, "gui: cannot open the display (is DISPLAY set?)\n");
    std::exit(1);
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  const int w = st.script.windowW > 0 ? st.script.windowW : 1280;
  const int h = st.script.windowH > 0 ? st.script.windowH : 800;
  st.window = glfwCreateWindow(w, h, "", nullptr, nullptr);
  if (!st.window) {
    std::fprintf(stderr, "gui: cannot create a window with an OpenGL 2.1 context\n");
    std::exit(1);
  }
  glfwMakeContextCurrent(st.window);
  glfwSwapInterval(st.scripted ? 0 : 1);
  glewExperimental = GL_TRUE;
  const GLenum glewStatus = glewInit();
  if (glewStatus != GLEW_OK || !glGenFramebuffers || !glBindFramebuffer) {
    std::fprintf(stderr, "gui: OpenGL framebuffer objects are not available\n");
    std::exit(1);
  }
  // Only our callbacks: ImGui gets its input from our batches (feedImGui), never from GLFW directly.
  glfwSetKeyCallback(st.window, onKey);
  glfwSetCharCallback(st.window, onChar);
  glfwSetMouseButtonCallback(st.window, onMouseButton);
  glfwSetCursorPosCallback(st.window, onCursor);
  glfwSetScrollCallback(st.window, onScroll);
  IMGUI_CHECKVERSION();
  st.imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(st.window, false);
  ImGui_ImplOpenGL2_Init();
  st.initialised = true;
  st.frame = 0;
  applyScript();
  takeSnapshot();
}

void guiUpdate(bool wait) {
  State& st = state();
  ensureFrame();
  // Frames left open by the caller must not leave their clip behind.
  for (; !st.frameClips.empty(); st.frameClips.pop_back())
    if (st.frameClips.back()) ImGui::PopClipRect();
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::Render();
  glfwGetFramebufferSize(st.window, &st.fbWidth, &st.fbHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, st.fbWidth, st.fbHeight);
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(bg.x, bg.y, bg.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
  for (const script::Command& c : st.frameCommands) {
    if (c.op != script::Op::ShotWindow) continue;
    std::vector<unsigned char> rgb;
    glReadBuffer(GL_BACK);
    readPixelsRGB(st.fbWidth, st.fbHeight, rgb);
    writeScreenshot(c.path, st.fbWidth, st.fbHeight, rgb);
  }
  glfwSwapBuffers(st.window);
  st.imguiFrameOpen = false;

  // The layout of the next frame, from this frame's widgets.
  st.tree.open.clear();
  const std::unordered_map<int, layout::Rect> before = st.rects;
  layout::computeLayout(st.tree, st.fbWidth, st.fbHeight, st.rects, &st.frameContent);
  const bool settled = sameRects(before, st.rects);
  traceLayout();
  st.tree.clear();
  st.glWidgets.swap(st.glWidgetsNow);
  st.glWidgetsNow.clear();

  // Events still queued from a burst, or a layout that moved (its widgets are drawn in their new
  // places next frame), make the next frame at once; otherwise an idle caller sleeps until an
  // event comes or the timeout passes (hover and cursor blinking go on).
  if (wait && !st.scripted && st.queue.empty() && settled) {
    glfwWaitEventsTimeout(kIdleTimeoutSeconds);
  } else {
    glfwPollEvents();
  }
  ++st.frame;
  applyScript();
  takeSnapshot();
  st.spinEditing = false;
  st.currentGL = -1;
}

bool windowCloseRequest() {
  State& st = state();
  if (st.closeRequested) return true;
  return st.window && glfwWindowShouldClose(st.window);
}

void WindowBegin(int id, const char*, const char* title, const Opts& opts) {
  State& st = state();
  ensureFrame();
  const std::string t = title ? title : "";
  if (t != st.title || !st.windowShown) {
    glfwSetWindowTitle(st.window, t.c_str());
    st.title = t;
  }
  if (!st.windowShown) showWindow(opts);
  st.tree.begin(id, layout::Kind::Window, opts.fixWidth, opts.minWidth);
}

void WindowEnd() { state().tree.end(); }

void HBoxLayoutBegin(int id, const Opts& opts) {
  ensureFrame();
  state().tree.begin(id, layout::Kind::HBox, opts.fixWidth, opts.minWidth);
}
void HBoxLayoutEnd() { state().tree.end(); }

void VBoxLayoutBegin(int id, const Opts& opts) {
  ensureFrame();
  state().tree.begin(id, layout::Kind::VBox, opts.fixWidth, opts.minWidth);
}
void VBoxLayoutEnd() { state().tree.end(); }

void FrameBegin(int id, const Opts& opts) {
  State& st = state();
  ensureFrame();
  const int node = st.tree.begin(id, layout::Kind::Frame, opts.fixWidth, opts.minWidth);
  int& scroll = st.frameScroll[id];
  auto it = st.rects.find(id);
  if (it == st.rects.end()) {
    st.tree.nodes[node].scrollY = scroll;
    st.frameClips.push_back(false);
    return;
  }
  const layout::Rect r = it->second;
  scroll = frameScrollBar(id, r, st.frameContent[id], scroll);
  st.tree.nodes[node].scrollY = scroll;
  ImGui::GetWindowDrawList()->AddRect(ImVec2(r.x + 0.5f, r.y + 0.5f), ImVec2(r.x + r.w - 0.5f, r.y + r.h - 0.5f),
                                      ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
  // Content scrolled out of the frame is neither drawn nor clickable.
  const float pad = static_cast<float>(layout::kFramePadding);
  ImGui::PushClipRect(ImVec2(static_cast<float>(r.x), r.y + pad - 2),
                      ImVec2(static_cast<float>(r.x + r.w), r.y + r.h - pad + 2), true);
  st.frameClips.push_back(true);
}

void FrameEnd() {
  State& st = state();
  st.tree.end();
  if (st.frameClips.empty()) return;
  if (st.frameClips.back()) ImGui::PopClipRect();
  st.frameClips.pop_back();
}

void GLWidgetBegin(int id, GLContext* context, const Opts& opts) {
  State& st = state();
  ensureFrame();
  if (context) context->makeCurrent();
  if (st.currentGL >= 0) GLWidgetEnd();  // a missing GLWidgetEnd must not leave state pushed
  bool known = false;
  // Its own size is small; the caller's minimum width gives way in a window too small for it.
  layout::Rect r = placeWidget(id, 32, 32, true, true, opts, &known);
  st.glWidgetsNow.push_back(id);
  GLTarget& t = st.targets[id];
  sizeTarget(t, r.w, r.h);
  if (known) {
    ImGui::SetCursorScreenPos(ImVec2(static_cast<float>(r.x), static_cast<float>(r.y)));
    // OpenGL's rows run bottom-up: flip the texture coordinates.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.color)),
                 ImVec2(static_cast<float>(r.w), static_cast<float>(r.h)), ImVec2(0, 1), ImVec2(1, 0));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, std::max(r.w, 1), std::max(r.h, 1));
  st.currentGL = id;
  st.currentGLRect = r;
}

void GLWidgetEnd() {
  State& st = state();
  if (st.currentGL < 0) return;
  for (const script::Command& c : st.frameCommands) {
    if (c.op != script::Op::ShotGL) continue;
    const GLTarget& t = st.targets[st.currentGL];
    std::vector<unsigned char> rgb;
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    readPixelsRGB(t.w, t.h, rgb);
    writeScreenshot(c.path, t.w, t.h, rgb);
  }
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  if (glUseProgram) glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  st.lastGL = st.currentGL;
  st.lastGLRect = st.currentGLRect;
  st.currentGL = -1;
}

int widgetWidth() {
  const State& st = state();
  return st.currentGL >= 0 ? st.currentGLRect.w : st.lastGLRect.w;
}

int widgetHeight() {
  const State& st = state();
  return st.currentGL >= 0 ? st.currentGLRect.h : st.lastGLRect.h;
}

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

namespace {
int buttonIndex(MouseButton b) { return b == RightButton ? 1 : (b == LeftButton ? 0 : -1); }
}  // namespace

bool mouseDown(MouseButton button) {
  const InputSnapshot& s = state().input;
  const int b = buttonIndex(button);
  const int gl = queriedGL();
  return b >= 0 && gl >= 0 && s.events.buttonWentDown[b] && s.pressCapture[b] == gl;
}

bool mousePressed(MouseButton button) {
  const InputSnapshot& s = state().input;
  const int b = buttonIndex(button);
  const int gl = queriedGL();
  if (b < 0 || gl < 0) return false;
  return (s.events.buttonHeld[b] && s.capture[b] == gl) || (s.events.buttonWentDown[b] && s.pressCapture[b] == gl);
}

bool mouseUp(MouseButton button) {
  const InputSnapshot& s = state().input;
  const int b = buttonIndex(button);
  const int gl = queriedGL();
  return b >= 0 && gl >= 0 && s.events.buttonWentUp[b] && (s.upCapture[b] == gl || s.pressCapture[b] == gl);
}

int mouseX() {
  const State& st = state();
  const layout::Rect r = st.currentGL >= 0 ? st.currentGLRect : st.lastGLRect;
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
  if (gl < 0 || s.wheelTarget != gl) return 0;
  return static_cast<int>(std::lround(s.events.wheel * 120.0));
}

}  // namespace gui
