// The widget loop: the window, its GUI frames (ImGui's frame, the layout of the next one, the
// wait for input) and the boxes that nest the widgets.
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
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

void onError(int code, const char* text) { std::fprintf(stderr, "gui: GLFW error %d: %s\n", code, text); }

bool sameRect(const layout::Rect& a, const layout::Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// True when both layouts give every id the same rectangle.
bool sameRects(const std::unordered_map<int, layout::Rect>& a, const std::unordered_map<int, layout::Rect>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, r] : a) {
    auto it = b.find(id);
    if (it == b.end() || !sameRect(it->second, r)) return false;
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

// Prints each thumb drawn in this frame that is not where it was last printed (GUI_TRACE), by id.
void traceThumbs() {
  State& st = state();
  std::vector<int> moved;
  for (const auto& [id, r] : st.thumbs) {
    auto it = st.tracedThumbs.find(id);
    if (traceOn() && (it == st.tracedThumbs.end() || !sameRect(it->second, r))) moved.push_back(id);
  }
  std::sort(moved.begin(), moved.end());
  for (int id : moved) {
    const layout::Rect& r = st.tracedThumbs[id] = st.thumbs[id];
    std::printf("gui thumb %d %d %d %d %d\n", id, r.x, r.y, r.w, r.h);
  }
  if (!moved.empty()) std::fflush(stdout);
  st.thumbs.clear();
}

// Shows the window: at the script's size, maximised, or as it is.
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

namespace {

// Seconds from the caret's blink timer (ImGui's CursorAnim) to its next change: it shows while
// the timer is at most 0.8 s into a period of 1.2 s (and while it is negative, after typing).
double secondsToBlink(float timer) {
  const double t = timer < 0 ? 0.0 : std::fmod(static_cast<double>(timer), 1.2);
  const double toChange = t <= 0.8 ? 0.8 - t : 1.2 - t;
  // Past the edge by a little, so that the frame then drawn shows the change.
  return (timer < 0 ? -timer : 0.0) + toChange + 0.02;
}

// Seconds until something changes without input, -1 for never: a held key or button repeats
// (ImGui's text fields and step buttons repeat while held), the caret of the text field being
// edited blinks or stops blinking.
double secondsToChange() {
  const State& st = state();
  const ImGuiIO& io = ImGui::GetIO();
  for (int k = 0; k < kKeyCount; ++k)
    if (st.pending.keyHeld[k]) return io.KeyRepeatRate;
  for (int b = 0; b < kButtons; ++b)
    if (st.pending.buttonHeld[b]) return io.KeyRepeatRate;
  const ImGuiID active = ImGui::GetActiveID();  // 0: no widget is active
  const ImGuiInputTextState* text = active != 0 ? ImGui::GetInputTextState(active) : nullptr;
  if (!text || !io.ConfigInputTextCursorBlink) return -1;
  const double blinkEnds = st.lastInput + kCaretBlinkSeconds - glfwGetTime() + 0.02;
  return std::max(std::min(secondsToBlink(text->CursorAnim), blinkEnds), 0.0);
}

}  // namespace

void waitForChange(bool frameDue) {
  State& st = state();
  const bool owed = st.framesOwed > 0 || st.redraw;
  st.framesOwed = std::max(st.framesOwed - 1, 0);
  st.redraw = false;
  if (frameDue || owed || !st.queue.empty()) {
    glfwPollEvents();
    return;
  }
  if (traceOn()) {
    std::printf("gui wait\n");
    std::fflush(stdout);
  }
  const double timeout = secondsToChange();
  const double until = glfwGetTime() + timeout;
  for (;;) {
    if (timeout < 0) {
      glfwWaitEvents();
    } else {
      glfwWaitEventsTimeout(std::max(until - glfwGetTime(), 0.0));
    }
    // Other events of the window (focus, properties) wake the wait but change nothing drawn.
    if (!st.queue.empty() || st.redraw || glfwWindowShouldClose(st.window)) break;
    if (timeout >= 0 && glfwGetTime() >= until) break;
  }
  st.redraw = false;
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
  installInputCallbacks(st.window);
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
  writeScreenshots(script::Op::ShotWindow, GL_BACK, st.fbWidth, st.fbHeight);
  glfwSwapBuffers(st.window);
  st.imguiFrameOpen = false;

  // The layout of the next frame, from this frame's widgets.
  st.tree.open.clear();
  const std::unordered_map<int, layout::Rect> before = st.rects;
  layout::computeLayout(st.tree, st.fbWidth, st.fbHeight, st.rects, &st.frameContent);
  const bool settled = sameRects(before, st.rects);
  traceLayout();
  traceThumbs();
  st.tree.clear();
  st.glWidgets.swap(st.glWidgetsNow);
  st.glWidgetsNow.clear();

  // A layout that moved is drawn in its new places in the next frame; otherwise an idle caller
  // sleeps until something changes.
  waitForChange(!wait || st.scripted || !settled);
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

}  // namespace gui
