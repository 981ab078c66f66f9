/*
 * Checks the GUI's text-script parser. parseScript turns script text into a window size and a list
 * of commands, each stamped with its frame and its 1-based source line, loadScript reads a script
 * from a file, and keyFromName maps key names to key codes. The tests cover a well-formed script
 * using every command, malformed lines whose error must start with "line N", the last frame of
 * empty scripts and of scripts ending in a frame line, and the key table.
 */
#include "platform/gui/script.h"

#include <gtest/gtest.h>

#include "platform/gui/gui.h"

using namespace gui::script;

TEST(Script, ParsesEveryCommand) {
  // Comments, blank space and the window and frame lines make no commands, so these 22 text lines
  // give 17 commands. The second "frame 2" is accepted because frames may stay equal; they only
  // may not go back.
  const char* text =
      "# a comment\n"
      "window 800 600\n"
      "frame 2\n"
      "  key a   # lower case letters are the upper-case keys\n"
      "keydown Control\n"
      "move 10.5 -3\n"
      "press left\n"
      "frame 2\n"
      "release right\n"
      "wheel -120\n"
      "frame 7\n"
      "click 10\n"
      "click 7 5 6\n"
      "set 27 0.25\n"
      "save out/anim.fbx\n"
      "save old.fbx replace\n"
      "save old.fbx keep\n"
      "cancel\n"
      "screenshot window /tmp/w.png\n"
      "screenshot gl g.png\n"
      "keyup Control\n"
      "close\n";
  Script s;
  std::string error;
  ASSERT_TRUE(parseScript(text, "/base", &s, &error)) << error;
  EXPECT_EQ(s.windowW, 800);
  EXPECT_EQ(s.windowH, 600);
  ASSERT_EQ(s.commands.size(), 17u);
  // lastFrame is the frame of the last frame line, 7, which the click, set, save and later
  // commands share.
  EXPECT_EQ(s.lastFrame(), 7);
  const Command& key = s.commands[0];
  EXPECT_EQ(key.op, Op::Key);
  EXPECT_EQ(key.key, gui::Key_A);
  EXPECT_EQ(key.frame, 2);
  EXPECT_EQ(s.commands[1].key, gui::Key_Control);
  EXPECT_FLOAT_EQ(s.commands[2].x, 10.5f);
  EXPECT_FLOAT_EQ(s.commands[2].y, -3.0f);
  EXPECT_EQ(s.commands[3].button, gui::LeftButton);
  EXPECT_EQ(s.commands[4].button, gui::RightButton);
  EXPECT_DOUBLE_EQ(s.commands[5].value, -120.0);
  // A click with one number is by id only. With three numbers the last two are the position, so
  // hasPos is set and x is 5.
  EXPECT_FALSE(s.commands[6].hasPos);
  EXPECT_EQ(s.commands[6].id, 10);
  EXPECT_TRUE(s.commands[7].hasPos);
  EXPECT_FLOAT_EQ(s.commands[7].x, 5.0f);
  EXPECT_DOUBLE_EQ(s.commands[8].value, 0.25);
  // Relative paths are joined to the base directory passed to parseScript, while the absolute
  // /tmp/w.png in command 13 stays as written.
  EXPECT_EQ(s.commands[9].path, "/base/out/anim.fbx");
  // With no replace or keep word, the choice over an existing file is left Unstated.
  EXPECT_EQ(s.commands[9].existing, Existing::Unstated);
  // line is 1-based and counts the comment line too, so this save is the 15th text line.
  EXPECT_EQ(s.commands[9].line, 15);
  EXPECT_EQ(s.commands[10].path, "/base/old.fbx");
  EXPECT_EQ(s.commands[10].existing, Existing::Replace);
  EXPECT_EQ(s.commands[11].existing, Existing::Keep);
  EXPECT_EQ(s.commands[12].op, Op::Cancel);
  EXPECT_EQ(s.commands[13].path, "/tmp/w.png");
  EXPECT_EQ(s.commands[14].op, Op::ShotGL);
  EXPECT_EQ(s.commands[14].path, "/base/g.png");
  EXPECT_EQ(s.commands[16].op, Op::Close);
}

TEST(Script, RejectsMalformedLinesWithTheirLineNumber) {
  // The cases are: a command before any frame, frames going back, numbers that fail to parse or
  // overflow (99999999999 for a frame, nan and 1e999 for a value), unknown key, button, target and
  // command names, wrong token counts, options that differ in case, and a window line after a
  // frame. where is the prefix the error must start with; rfind from position 0 is a starts-with
  // test.
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"key a\n", "line 1"},             // no frame yet
      {"frame 3\nframe 2\n", "line 2"},  // frames go back
      {"frame -1\n", "line 1"},
      {"frame x\n", "line 1"},
      {"frame 0\nkey Meta\n", "line 2"},
      {"frame 0\nkey ab\n", "line 2"},
      {"frame 0\nmove 1\n", "line 2"},
      {"frame 0\nmove 1 y\n", "line 2"},
      {"frame 0\npress middle\n", "line 2"},
      {"frame 0\nclick\n", "line 2"},
      {"frame 0\nclick 4 5\n", "line 2"},
      {"frame 0\nset 4 nan\n", "line 2"},
      {"frame 0\nset 4 1e999\n", "line 2"},
      {"frame 0\nscreenshot desktop a.png\n", "line 2"},
      {"frame 0\nsave\n", "line 2"},
      {"frame 0\nsave a.fbx b.fbx\n", "line 2"},  // a blank in the path
      {"frame 0\nsave a.fbx Replace\n", "line 2"},
      {"frame 0\nsave a.fbx replace now\n", "line 2"},
      {"frame 0\nclose now\n", "line 2"},
      {"frame 0\nexplode\n", "line 2"},
      {"frame 0\nwindow 10 10\n", "line 2"},  // window after a frame
      {"window 0 10\n", "line 1"},
      {"window 99999 10\n", "line 1"},
      {"frame 99999999999\n", "line 1"},
  };
  for (const Case& c : cases) {
    Script s;
    std::string error;
    EXPECT_FALSE(parseScript(c.text, "", &s, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(Script, EmptyScriptHasNoLastFrame) {
  Script s;
  std::string error;
  // A script of only a comment and a blank line has no frames, so lastFrame reports -1.
  ASSERT_TRUE(parseScript("# nothing\n\n", "", &s, &error));
  EXPECT_EQ(s.lastFrame(), -1);
  // A last frame line without commands still names the frame the script runs to.
  ASSERT_TRUE(parseScript("frame 2\nclick 3\nframe 50\n", "", &s, &error));
  EXPECT_EQ(s.lastFrame(), 50);
  // The same Script is reused. A missing file makes loadScript fail with the path named in the
  // error.
  EXPECT_FALSE(loadScript("/nonexistent/script.txt", &s, &error));
  EXPECT_NE(error.find("/nonexistent/script.txt"), std::string::npos);
}

TEST(Script, KeyNames) {
  // Named keys map to fixed codes and the names are case-sensitive, so "escape" is unknown. A
  // single letter maps to its upper-case character, a digit to itself, and an unnamed symbol to 0.
  EXPECT_EQ(keyFromName("Escape"), 0x1000000);
  EXPECT_EQ(keyFromName("Home"), 0x1000010);
  EXPECT_EQ(keyFromName("Left"), 0x1000012);
  EXPECT_EQ(keyFromName("Right"), 0x1000014);
  EXPECT_EQ(keyFromName("Shift"), 0x1000020);
  EXPECT_EQ(keyFromName("Control"), 0x1000021);
  EXPECT_EQ(keyFromName("f"), 'F');
  EXPECT_EQ(keyFromName("7"), '7');
  EXPECT_EQ(keyFromName("%"), 0);
  EXPECT_EQ(keyFromName("escape"), 0);
}
