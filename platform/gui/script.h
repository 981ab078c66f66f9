// Script mode: the environment variable GUI_SCRIPT names a script that drives the window in place
// of the user (tests run the real program under Xvfb with it). Real input is then ignored.
//
// One command per line; '#' starts a comment; words are separated by blanks. GUI frames are
// counted from 0: the first WindowBegin .. guiUpdate is frame 0.
//   window W H           (before any frame line) the window's size, in place of the maximised one
//   frame N              the commands below act in GUI frame N (N never decreases)
//   key K                key K goes down and up within the frame: keyDown(K) is true in frame N
//   keydown K            key K goes down and stays held (keyPressed(K) true until keyup)
//   keyup K              key K is released
//                        K: a letter or digit, or Escape, Home, End, Left, Right, Up, Down, Shift,
//                        Control, Space, Return, Enter, Tab, Backspace, Delete, PageUp, PageDown
//   move X Y             the cursor moves to (X, Y) in GL-widget pixels (y downwards)
//   press B              mouse button B (left or right) goes down
//   release B            mouse button B goes up
//   wheel D              the wheel turns by D (120 per notch, positive away from the user)
//   click ID [X Y]       a click on widget ID (at X, Y pixels from its top-left corner, which
//                        matters for a scroll bar: arrows step by 1, the track by the page step)
//   set ID V             V typed into spin box ID and confirmed, or scroll bar ID moved to V
//   save PATH            the next save dialog (opened in this frame or later) returns PATH, a
//                        file that does not exist yet
//   save PATH replace    ... PATH, a file that exists: its question is answered with Replace
//   save PATH keep       ... PATH exists and its question is answered with Cancel: the dialog
//                        goes back to its file list and takes the next save or cancel line
//   cancel               the next save dialog is cancelled
//   screenshot window F  PNG of the whole window at the end of the frame
//   screenshot gl F      PNG of the GL widget at the end of its drawing in the frame
//   close                the window is closed: windowCloseRequest() is true from this frame on
// Relative paths (F, PATH) are taken from the script's folder. In the frame after the last
// frame line's frame the window closes by itself, so a script never leaves the program running. A
// save dialog without a scripted answer is cancelled. Whether PATH exists is seen when the dialog
// takes the line: a plain save of a file that exists, or replace or keep for one that does not,
// ends the program with exit code 2 and a message naming the line, as a malformed script does at
// the start. The button events of press, release and key within one frame are applied in the
// order written.
#pragma once

#include <string>
#include <vector>

namespace gui {
namespace script {

enum class Op { Key, KeyDown, KeyUp, Move, Press, Release, Wheel, Click, Set, Save, Cancel, ShotWindow, ShotGL, Close };

// How a save line answers the question about a file that exists.
enum class Existing { Unstated, Replace, Keep };

struct Command {
  int frame = 0;
  int line = 0;  // in the script, from 1
  Op op = Op::Close;
  int key = 0;     // Key, KeyDown, KeyUp: a gui::Key value
  int button = 0;  // Press, Release: a gui::MouseButton value
  int id = -1;     // Click, Set: the widget id
  bool hasPos = false;
  float x = 0, y = 0;  // Move, Click
  double value = 0;    // Wheel, Set
  std::string path;    // Save, ShotWindow, ShotGL: absolute or as given when baseDir is empty
  Existing existing = Existing::Unstated;  // Save
};

struct Script {
  int windowW = -1, windowH = -1;
  std::vector<Command> commands;  // in frame order
  int finalFrame = -1;            // the last frame line's number, -1 without one
  int lastFrame() const { return finalFrame; }
};

// The gui::Key value of a key name, or 0 when unknown.
int keyFromName(const std::string& name);
// Parses a script; relative paths are joined to baseDir. On failure *error says where and why.
bool parseScript(const std::string& text, const std::string& baseDir, Script* out, std::string* error);
// Reads and parses a script file.
bool loadScript(const std::string& path, Script* out, std::string* error);

}  // namespace script
}  // namespace gui
