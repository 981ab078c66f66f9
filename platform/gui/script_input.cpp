// Script mode's input: each GUI frame applies the script's commands of that frame to the pending
// input (keys, cursor, buttons, wheel) and keeps its widget actions and screenshots for the
// widgets; the save dialog takes its answers from the script's save and cancel lines.
#include <cstdio>
#include <cstdlib>

#include "platform/gui/file_filter.h"
#include "platform/gui/state.h"

namespace gui {
namespace detail {

namespace {

// The rectangle of GL widget id in the layout in effect (its last drawn one when unknown).
layout::Rect glRect(int id) {
  State& st = state();
  auto it = st.rects.find(id);
  if (it != st.rects.end()) return it->second;
  return st.lastGLRect;
}

// The GL widget that scripted cursor positions refer to.
int scriptGL() {
  const State& st = state();
  if (st.lastGL >= 0) return st.lastGL;
  return st.glWidgets.empty() ? -1 : st.glWidgets.front();
}

// Puts the scripted cursor (GL-widget pixels) into the pending input, in window pixels.
void scriptCursorToWindow() {
  State& st = state();
  if (!st.scriptCursorSet) return;
  const layout::Rect r = glRect(scriptGL());
  st.pending.cursorX = r.x + st.scriptCursorX;
  st.pending.cursorY = r.y + st.scriptCursorY;
}

// Ends a script that does not fit the dialog it drives, naming its line.
[[noreturn]] void refuseScript(const script::Command& c, const char* why) {
  std::fprintf(stderr, "gui: GUI_SCRIPT line %d: save %s: %s\n", c.line, c.path.c_str(), why);
  std::exit(2);
}

}  // namespace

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

const script::Command* scriptedAction(int id) {
  for (const script::Command& c : state().frameCommands)
    if ((c.op == script::Op::Click || c.op == script::Op::Set) && c.id == id) return &c;
  return nullptr;
}

std::string takeScriptedAnswers() {
  State& st = state();
  while (!st.dialogAnswers.empty()) {
    const script::Command c = st.dialogAnswers.front();
    st.dialogAnswers.erase(st.dialogAnswers.begin());
    if (c.op != script::Op::Save) return std::string();
    const bool found = pathExists(c.path);
    if (found && c.existing == script::Existing::Unstated)
      refuseScript(c, "the file exists: say whether to replace it (save PATH replace, or save PATH keep)");
    if (!found && c.existing != script::Existing::Unstated)
      refuseScript(c, "the file does not exist: there is no question to answer");
    if (!found || c.existing == script::Existing::Replace) return c.path;
  }
  return std::string();
}

}  // namespace detail
}  // namespace gui
