// The modal save dialog: a folder listing filtered by the patterns, a file name field, Save and
// Cancel; a chosen file that exists is replaced only after the user says so, with the mouse or
// the keys (Replace is the default button: Enter presses the button with the focus, Replace until
// Tab moves it, Space too; Escape cancels). It runs GUI frames of its own (in a second ImGui
// context, so that the caller's frame in progress stays intact) until the user chooses or
// cancels, drawing one only when something changed.
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui_stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/gui/file_filter.h"
#include "platform/gui/state.h"

namespace gui {

using namespace detail;

namespace {

std::string currentFolder() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Drops every key, button and character the current ImGui context still holds.
void clearImGuiInput() {
  ImGuiIO& io = ImGui::GetIO();
  for (bool& down : io.KeysDown) down = false;
  for (bool& down : io.MouseDown) down = false;
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
  io.ClearInputCharacters();
}

// Runs one empty ImGui frame, so that the dialog's window counts as appearing again in the next
// one (its context ran no frames while it was closed) and takes the keyboard focus once more.
void skipOneFrame() {
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ImGui::EndFrame();
}

// The frames in which the name field, asked to take the keyboard, may take it: the request acts in
// the frame after it is made. Until the field has it, the dialog takes no input, so that no key
// typed meanwhile is lost.
constexpr int kFocusFrames = 3;

// True in the frame in which the key of ImGui's key index `key` (its GLFW key code) went down;
// a held key does not repeat.
bool keyWentDown(int key) { return ImGui::IsKeyPressed(key, false); }

// With GUI_TRACE set, one line per opening and closing of a dialog, and per question ("ask NAME")
// and return from it to the file list ("back"), for tests.
void traceDialog(const char* what) {
  if (!traceOn()) return;
  std::printf("gui dialog %s\n", what);
  std::fflush(stdout);
}

struct Dialog {
  std::string folder;
  std::string name;
  std::vector<std::string> patterns;
  std::vector<FolderEntry> entries;
  std::string message;
  std::string chosen;     // the path of the chosen file (with the default extension)
  std::string replacing;  // while the question shows: the name of the file that exists
  bool askTraced = false;  // the question's buttons were traced
  int focus = 0;           // the question's button with the keyboard focus: 0 Replace, 1 Cancel
  int focusTraced = -1;    // the focus last traced (GUI_TRACE), -1 none since the question opened
  bool focusName = false;  // the file name field takes the keyboard in the next frame
  int focusFrames = kFocusFrames;  // frames left for the name field to take the keyboard

  void open(const std::string& f) {
    folder = f;
    entries = listFolder(folder, patterns);
    message = entries.empty() && !isFolder(folder) ? "This folder cannot be read." : "";
  }
};

// With GUI_TRACE set, the question's buttons, once each time it shows: "gui dialog button NAME X Y W H".
void traceButton(Dialog& d, const char* name) {
  if (!traceOn() || d.askTraced) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  std::printf("gui dialog button %s %d %d %d %d\n", name, static_cast<int>(a.x), static_cast<int>(a.y),
              static_cast<int>(b.x - a.x), static_cast<int>(b.y - a.y));
  std::fflush(stdout);
}

// Draws the keyboard focus around the button just drawn; with GUI_TRACE set, "gui dialog focus
// NAME" each time the focus shows on another button.
void showFocus(Dialog& d, int button, const char* name) {
  if (d.focus != button) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x - 3, a.y - 3), ImVec2(b.x + 3, b.y + 3),
                                      ImGui::GetColorU32(ImGuiCol_NavHighlight), ImGui::GetStyle().FrameRounding, 0,
                                      2.0f);
  if (!traceOn() || d.focusTraced == button) return;
  d.focusTraced = button;
  std::printf("gui dialog focus %s\n", name);
  std::fflush(stdout);
}

// The question in place of Save and Cancel, answered with the mouse or the keys: Tab moves the
// focus to the other button, Enter or Space press the focused one, Escape is Cancel. Replace
// returns 1; Cancel goes back to the file list (0), where the name field takes the keyboard.
int questionButtons(Dialog& d) {
  if (keyWentDown(ImGui::GetKeyIndex(ImGuiKey_Tab))) d.focus = 1 - d.focus;
  const bool pressFocused = keyWentDown(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                            keyWentDown(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)) ||
                            keyWentDown(ImGui::GetKeyIndex(ImGuiKey_Space));
  bool replace = ImGui::Button("Replace", ImVec2(100, 0));
  traceButton(d, "Replace");
  showFocus(d, 0, "Replace");
  ImGui::SameLine();
  bool back = ImGui::Button("Cancel", ImVec2(100, 0));
  traceButton(d, "Cancel");
  showFocus(d, 1, "Cancel");
  d.askTraced = true;
  if (pressFocused) {
    (d.focus == 0 ? replace : back) = true;
    dropKeyCharacters();  // Space's space is not for the name field, which takes the keys next
  }
  if (keyWentDown(ImGui::GetKeyIndex(ImGuiKey_Escape))) back = true;
  if (replace) return 1;
  if (back) {
    d.replacing.clear();
    d.focusName = true;
    d.focusFrames = kFocusFrames;
    traceDialog("back");
  }
  return 0;
}

// Takes the file name as the user's choice: 1 when the path is chosen, 0 when the dialog goes on
// (no name, a folder entered, or a file that exists, which opens the question).
int choose(Dialog& d) {
  if (d.name.empty()) {
    d.message = "Enter a file name.";
    return 0;
  }
  if (isFolder(joinPath(d.folder, d.name))) {
    d.open(joinPath(d.folder, d.name));
    d.name.clear();
    return 0;
  }
  const std::string name = withDefaultExtension(d.name, d.patterns);
  d.chosen = joinPath(d.folder, name);
  if (!pathExists(d.chosen)) return 1;
  d.replacing = name;
  d.askTraced = false;
  d.focus = 0;
  d.focusTraced = -1;
  traceDialog(("ask " + name).c_str());
  return 0;
}

// Draws one frame of the dialog; returns 1 for a chosen path, -1 for Cancel, 0 to go on. While the
// question shows, the list and the name wait greyed.
int dialogFrame(Dialog& d, const char* title) {
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 size(std::min(io.DisplaySize.x - 20, 640.0f), std::min(io.DisplaySize.y - 20, 480.0f));
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  const bool asking = !d.replacing.empty();
  int result = 0;
  ImGui::Begin(title && *title ? title : "Save", nullptr,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::BeginDisabled(asking);
  if (ImGui::Button("Up")) d.open(parentFolder(d.folder));
  ImGui::SameLine();
  ImGui::TextUnformatted(d.folder.c_str());
  const float footer = ImGui::GetFrameHeightWithSpacing() * 2 + ImGui::GetTextLineHeightWithSpacing();
  ImGui::BeginChild("##list", ImVec2(0, -footer), true);
  std::string enter;
  for (const FolderEntry& e : d.entries) {
    const std::string label = e.isFolder ? e.name + "/" : e.name;
    if (ImGui::Selectable(label.c_str(), !e.isFolder && e.name == d.name, ImGuiSelectableFlags_AllowDoubleClick)) {
      if (e.isFolder) {
        enter = e.name;
      } else {
        d.name = e.name;
        if (ImGui::IsMouseDoubleClicked(0)) result = 1;
      }
    }
  }
  ImGui::EndChild();
  ImGui::EndDisabled();
  if (!enter.empty()) d.open(joinPath(d.folder, enter));
  const std::string question = asking ? d.replacing + " already exists. Do you want to replace it?" : "";
  ImGui::TextUnformatted(asking ? question.c_str() : d.message.c_str());
  ImGui::BeginDisabled(asking);
  ImGui::TextUnformatted("File name:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  if (ImGui::IsWindowAppearing() || d.focusName) ImGui::SetKeyboardFocusHere();
  d.focusName = false;
  if (ImGui::InputText("##name", &d.name, ImGuiInputTextFlags_EnterReturnsTrue)) result = 1;
  if (ImGui::IsItemActive()) {
    d.focusFrames = 0;
  } else if (d.focusFrames > 0) {
    --d.focusFrames;
  }
  ImGui::EndDisabled();
  if (asking) {
    result = questionButtons(d);
  } else {
    if (ImGui::Button("Save", ImVec2(100, 0))) result = 1;
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 0)) || keyWentDown(ImGui::GetKeyIndex(ImGuiKey_Escape)))
      result = -1;
    if (result == 1) result = choose(d);
  }
  ImGui::End();
  return result;
}

}  // namespace

const char* FileSaveDialog(const char* title, const char* path, const char* filter) {
  static std::string chosen;
  State& st = state();
  if (!st.initialised) guiInit();
  if (st.scripted) {
    // In script mode the answers come from the script; none means cancelled.
    chosen = takeScriptedAnswers();
    return chosen.empty() ? nullptr : chosen.c_str();
  }

  Dialog d;
  d.patterns = filterPatterns(filter);
  const std::string start = path && *path ? path : "";
  if (start.empty()) {
    d.open(currentFolder());
  } else if (isFolder(start)) {
    d.open(start);
  } else {
    const size_t slash = start.rfind('/');
    d.open(slash == std::string::npos ? currentFolder() : parentFolder(start));
    d.name = slash == std::string::npos ? start : start.substr(slash + 1);
  }

  ImGuiContext* caller = ImGui::GetCurrentContext();
  if (!st.dialogImgui) {
    st.dialogImgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(st.dialogImgui);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui::StyleColorsDark();
    // The callbacks installed for the main context serve this one as well.
    ImGui_ImplGlfw_InitForOpenGL(st.window, false);
    ImGui_ImplOpenGL2_Init();
  }
  ImGui::SetCurrentContext(st.dialogImgui);
  GLint oldFbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFbo);
  // Each opening starts with nothing held: what was held before belongs to the caller's window,
  // and the dialog's own context must not keep a key down whose release it never saw.
  resetInput();
  clearImGuiInput();
  skipOneFrame();
  traceDialog("open");
  int result = 0;
  while (result == 0) {
    // While the name field is taking the keyboard, frames come at once and the input waits.
    const bool focusing = d.focusFrames > 0;
    waitForChange(focusing);
    if (glfwWindowShouldClose(st.window)) {
      result = -1;
      break;
    }
    if (!focusing) takeBatch();
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    feedImGui(st.pending);
    // Escape is down for ImGui only in the frame it went down: held, it repeats neither a Cancel
    // (one long press would also cancel the dialog) nor the name field's cancel (which would take
    // the keyboard from the field that Escape at the question gave it).
    ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = st.pending.keyWentDown[GLFW_KEY_ESCAPE];
    clearFrameEvents();
    ImGui::NewFrame();
    result = dialogFrame(d, title);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(st.window, &w, &h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(st.window);
  }
  ImGui::SetCurrentContext(caller);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFbo));
  resetInput();
  traceDialog(result == 1 ? "chosen" : "cancelled");
  if (result != 1) return nullptr;
  chosen = d.chosen;
  return chosen.c_str();
}

}  // namespace gui
