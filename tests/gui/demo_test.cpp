// Runs the widget demo under a display with scripts and checks what it prints and draws.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/common/display.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"

namespace {

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    dir = folder.path;
    if (!findDisplay(prefix, "1280x1024x24")) GTEST_SKIP() << "no display and no xvfb-run";
    if (!prefix.empty()) prefix += " ";
  }

  // Runs the demo with the script; returns its exit status and fills output with its stdout.
  int run(const std::string& script, std::string* output) {
    const std::string scriptPath = dir + "/script.txt";
    std::ofstream(scriptPath) << script;
    const std::string cmd = "cd " + dir + " && GUI_SCRIPT=" + scriptPath + " " + prefix + GUI_DEMO_PATH + " > " + dir +
                            "/out.txt 2> " + dir + "/err.txt";
    const int status = std::system(cmd.c_str());
    std::ifstream in(dir + "/out.txt");
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream err(dir + "/err.txt");
    errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The last "gl size W H" line of the output.
  static void glSize(const std::string& out, int* w, int* h) {
    const size_t at = out.rfind("gl size ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(out.c_str() + at, "gl size %d %d", w, h), 2);
  }

  TempDir folder{"gui_demo_"};
  std::string dir, prefix, errors;
};

struct Image {
  int w = 0, h = 0;
  unsigned char* data = nullptr;
  ~Image() { stbi_image_free(data); }
  const unsigned char* at(int x, int y) const { return data + 3 * (x + y * w); }
};

bool load(const std::string& path, Image* img) {
  int channels = 0;
  img->data = stbi_load(path.c_str(), &img->w, &img->h, &channels, 3);
  return img->data != nullptr;
}

bool isRed(const unsigned char* p) { return p[0] > 200 && p[1] < 40 && p[2] < 40; }
bool isBackground(const unsigned char* p) { return p[0] < 20 && p[1] < 20 && p[2] > 50 && p[2] < 80; }
bool isGreen(const unsigned char* p) { return p[0] < 40 && p[1] > 200 && p[2] < 40; }

bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

}  // namespace

TEST_F(DemoRun, ScriptedWidgetsChangeTheBoundValues) {
  std::string out;
  const int rc =
      run("window 800 600\n"
          "frame 2\n"
          "click 10\n"
          "click 22\n"  // radio "Skinning Weights"
          "set 25 42\n"
          "set 27 0.5\n"
          "set 7 50\n"
          "frame 3\n"
          "click 10\n"
          "click 20\n"
          "set 25 20000\n"  // clamped to the maximum
          "set 27 -3\n"     // clamped to the minimum
          "click 7 3 5\n"   // the left arrow
          "click 41\n"      // toggle on
          "frame 4\n"
          "click 21\n"
          "click 21\n"  // choosing the chosen value again changes nothing
          "click 12\n"  // check box on: disables the toggle
          "frame 5\n"
          "click 41\n"  // ignored while disabled
          "frame 6\n"
          "click 12\n"
          "frame 7\n"
          "click 41\n",
          &out);
  EXPECT_EQ(rc, 0) << errors;
  // Within a frame the changes come in call order: scroll bar, button, check box, radio buttons,
  // spin boxes, toggle.
  const char* expected[] = {"scroll 50",        "button 1",       "mode 2",    "iterations 42",
                            "velocity 0.500",   "scroll 49",      "button 2",  "mode 0",
                            "iterations 10000", "velocity 0.000", "playing 1", "check 1",
                            "mode 1",           "check 0",        "playing 0", "closed"};
  size_t pos = 0;
  for (const char* e : expected) {
    const size_t at = out.find(std::string(e) + "\n", pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << e << "\n" << out;
    pos = at;
  }
  EXPECT_EQ(out.find("mode 1\nmode 1"), std::string::npos);
  EXPECT_NE(out.find("check 1\nmode 1\ncheck 0\nplaying 0\nclosed\n"), std::string::npos) << out;
}

TEST_F(DemoRun, ScrollBarClicksFollowItsGeometry) {
  std::string out;
  // The scroll bar lies right of the 70-pixel frame label; a click near its right end is on the
  // right arrow, one left of the thumb's far side is a page step.
  const int rc =
      run("window 800 600\n"
          "frame 2\n"
          "click 7 300 5\n"  // track right of the thumb: +10
          "frame 3\n"
          "click 7 300 5\n"
          "frame 4\n"
          "set 7 99\n"
          "frame 5\n"
          "click 7 30 5\n"  // track left of the thumb: -10
          "frame 6\n"
          "set 7 500\n",  // clamped: no change from 89 would print nothing, so go to 99
          &out);
  EXPECT_EQ(rc, 0) << errors;
  EXPECT_NE(out.find("scroll 10\nscroll 20\nscroll 99\nscroll 89\nscroll 99\n"), std::string::npos) << out;
}

TEST_F(DemoRun, SaveDialogReturnsTheScriptedPathOrNull) {
  std::string out;
  const int rc =
      run("frame 1\n"
          "save exported/anim.txt\n"
          "frame 2\n"
          "click 43\n"
          "frame 3\n"
          "cancel\n"
          "click 43\n"
          "frame 4\n"
          "click 43\n",  // no answer left: cancelled
          &out);
  EXPECT_EQ(rc, 0) << errors;
  EXPECT_NE(out.find("dialog " + dir + "/exported/anim.txt\ndialog (null)\ndialog (null)\n"), std::string::npos) << out;
}

// A scripted save of a file that exists says how the dialog's question is answered: replace
// returns the path, keep goes back to the file list for the next answer. A script that says
// nothing for a file that exists, or answers a question that never comes, ends the demo in the
// dialog with code 2 and a message naming its line.
TEST_F(DemoRun, ScriptedSavesAnswerTheQuestionAboutAFileThatExists) {
  std::ofstream(dir + "/old.txt") << "old\n";
  struct Case {
    const char* answers;  // from the script's third line on
    int code;
    std::string printed;  // the dialog's result, or the message on stderr
  };
  const Case cases[] = {
      {"save old.txt replace\n", 0, "dialog " + dir + "/old.txt\n"},
      {"save old.txt keep\nsave new.txt\n", 0, "dialog " + dir + "/new.txt\n"},
      {"save old.txt keep\nsave old.txt replace\n", 0, "dialog " + dir + "/old.txt\n"},
      {"save old.txt keep\n", 0, "dialog (null)\n"},
      {"save old.txt keep\ncancel\nsave new.txt\n", 0, "dialog (null)\n"},
      {"save old.txt\n", 2, "gui: GUI_SCRIPT line 3: save " + dir + "/old.txt: the file exists"},
      {"save old.txt keep\nsave old.txt\n", 2, "gui: GUI_SCRIPT line 4: save " + dir + "/old.txt: the file exists"},
      {"save new.txt replace\n", 2, "gui: GUI_SCRIPT line 3: save " + dir + "/new.txt: the file does not exist"},
      {"save new.txt keep\n", 2, "gui: GUI_SCRIPT line 3: save " + dir + "/new.txt: the file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    std::string out;
    const int rc = run(std::string("frame 1\nclick 43\n") + c.answers + "frame 2\n", &out);
    EXPECT_EQ(rc, c.code) << errors;
    if (c.code == 0) {
      EXPECT_NE(out.find(c.printed + "closed\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(errors.rfind(c.printed, 0), 0u) << errors;
      EXPECT_EQ(out.find("dialog "), std::string::npos) << out;
      EXPECT_EQ(out.find("closed"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(readFile(dir + "/old.txt"), "old\n");
}

TEST_F(DemoRun, InputReachesTheGLWidgetInItsPixels) {
  std::string out;
  const int rc =
      run("window 800 600\n"
          "frame 2\n"
          "move 100 50\n"
          "key a\n"
          "keydown Control\n"
          "press left\n"
          "wheel 240\n"
          "frame 3\n"
          "move -10 20\n"  // dragged out of the widget: still captured
          "frame 4\n"
          "release left\n"
          "wheel 120\n"  // the cursor is outside and no button holds the widget
          "frame 5\n"
          "move -30 -30\n"  // outside the widget
          "press right\n"
          "release right\n"
          "wheel 120\n"
          "frame 6\n"
          "move 10 10\n"
          "press right\n"
          "release right\n"  // press and release in one frame both count
          "frame 7\n"
          "key Escape\n"
          "frame 9\n"
          "key F\n",  // never reached: Escape ended the demo
          &out);
  EXPECT_EQ(rc, 0) << errors;
  EXPECT_TRUE(has(out, "key down A")) << out;
  EXPECT_TRUE(has(out, "key down Control")) << out;
  EXPECT_TRUE(has(out, "mouse down left 100 50")) << out;
  EXPECT_TRUE(has(out, "mouse up left -10 20")) << out;
  EXPECT_TRUE(has(out, "wheel 240")) << out;
  EXPECT_FALSE(has(out, "wheel 120")) << out;
  EXPECT_FALSE(has(out, "mouse down right -30 -30")) << out;
  EXPECT_TRUE(has(out, "mouse down right 10 10")) << out;
  EXPECT_TRUE(has(out, "mouse up right 10 10")) << out;
  EXPECT_FALSE(has(out, "key down F")) << out;
  EXPECT_TRUE(has(out, "closed")) << out;
}

TEST_F(DemoRun, ScreenshotsShowTheTriangleUprightAndTheCursorMarker) {
  std::string out;
  const int rc =
      run("window 800 600\n"
          "frame 3\n"
          "screenshot gl gl.png\n"
          "screenshot window window.png\n"
          "move 100 50\n"
          "press left\n"
          "frame 4\n"
          "screenshot gl marker.png\n",
          &out);
  ASSERT_EQ(rc, 0) << errors;
  int w = 0, h = 0;
  glSize(out, &w, &h);
  Image gl;
  ASSERT_TRUE(load(dir + "/gl.png", &gl));
  ASSERT_EQ(gl.w, w);
  ASSERT_EQ(gl.h, h);
  // The triangle (-0.5, -0.5), (0.5, -0.5), (0, 0.5): its apex is at a quarter of the height from
  // the top (rows run downwards in the file), its base at three quarters.
  EXPECT_TRUE(isRed(gl.at(w / 2, h / 2)));
  EXPECT_TRUE(isRed(gl.at(w / 2, h / 4 + 4)));
  EXPECT_TRUE(isBackground(gl.at(w / 2, h / 4 - 4)));
  EXPECT_TRUE(isRed(gl.at(w / 4 + 4, 3 * h / 4 - 4)));
  EXPECT_TRUE(isBackground(gl.at(w / 4 + 4, 3 * h / 4 + 4)));
  EXPECT_TRUE(isBackground(gl.at(2, 2)));
  EXPECT_TRUE(isBackground(gl.at(w - 3, h - 3)));
  // The window shows the widget's picture at the widget's place (top-left, inside the margin).
  Image win;
  ASSERT_TRUE(load(dir + "/window.png", &win));
  EXPECT_EQ(win.w, 800);
  EXPECT_EQ(win.h, 600);
  EXPECT_TRUE(isRed(win.at(6 + w / 2, 6 + h / 2)));
  EXPECT_TRUE(isBackground(win.at(6 + 2, 6 + 2)));
  EXPECT_FALSE(isBackground(win.at(6 + w + 20, 6 + 2)));  // the panel
  // The marker drawn at the cursor lands on widget pixel (100, 50).
  Image marker;
  ASSERT_TRUE(load(dir + "/marker.png", &marker));
  EXPECT_TRUE(isGreen(marker.at(100, 50)));
  EXPECT_TRUE(isGreen(marker.at(98, 48)));
  EXPECT_TRUE(isBackground(marker.at(100, 56)));
}

TEST_F(DemoRun, BadScriptEndsWithAMessage) {
  std::string out;
  EXPECT_EQ(run("frame 0\nfly away\n", &out), 2);
  EXPECT_NE(errors.find("line 2"), std::string::npos) << errors;
}
