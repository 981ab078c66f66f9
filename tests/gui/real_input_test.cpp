// The widget demo driven by real X input (XTest) on a private Xvfb while a preload library holds
// it to a low frame rate: clicks, key taps and dialog openings must all arrive, however many of
// them fall between two GUI frames and wherever the cursor is when the frame is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"
#include "tests/common/x_session.h"

namespace {

using xtest::sleepMs;

class RealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    if (!x.start(1280, 800)) GTEST_SKIP() << "no Xvfb with XTest";
  }

  void TearDown() override {
    demo.stop();
    const std::string err = readFile(folder.file("err.txt"));
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  // Starts the demo held to one GUI frame per paceMs and waits for its first full layout.
  void startDemo(int paceMs) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    ASSERT_TRUE(demo.start({GUI_DEMO_PATH},
                           {"DISPLAY=" + x.display, "GUI_TRACE=1", "LD_PRELOAD=" FRAME_PACE_PATH,
                            "FRAME_PACE_MS=" + std::to_string(paceMs), "ASAN_OPTIONS=" + asan},
                           folder.file("out.txt"), folder.file("err.txt"), folder.path));
    ASSERT_TRUE(xtest::waitFor(20, [&] { return layoutHas(43); })) << output();
    // Labels settle one frame after they first appear; take the layout once it stops changing.
    sleepMs(4 * paceMs + 200);
  }

  std::string output() const { return readFile(folder.file("out.txt")); }
  std::string notesText() const { return readFile(folder.file("notes.txt")); }

  bool layoutHas(int id) const {
    const auto layouts = xtest::tracedLayouts(output());
    return !layouts.empty() && layouts.back().rects.count(id) > 0;
  }

  xtest::Rect rect(int id) const { return xtest::tracedLayouts(output()).back().rects.at(id); }

  // Lines of the output that start with prefix.
  std::vector<std::string> lines(const std::string& prefix) const {
    return xtest::linesStartingWith(output(), prefix);
  }

  bool waitLines(const std::string& prefix, size_t count, double seconds) const {
    return xtest::waitFor(seconds, [&] { return lines(prefix).size() >= count; });
  }

  // A click in the middle of widget id, held holdMs, that leaves for the GL widget awayMs after
  // the release.
  void clickWidget(int id, int awayMs, int holdMs = 100) {
    const xtest::Rect r = rect(id), view = rect(4);
    x.click(r.cx(), r.cy(), holdMs, awayMs, view.cx(), view.cy());
  }

  // Gives the demo's window w x h pixels and waits for its layout of that size.
  bool resizeDemo(int w, int h) {
    const Window win = x.findWindow("gui demo");
    if (win == 0) return false;
    x.placeWindow(win, w, h);
    const bool laidOut = xtest::waitFor(20, [&] {
      const auto layouts = xtest::tracedLayouts(output());
      return !layouts.empty() && layouts.back().w == w && layouts.back().h == h;
    });
    sleepMs(500);
    return laidOut;
  }

  // The button of the save dialog's question, from the trace of its latest showing (empty when
  // none was traced).
  xtest::Rect dialogButton(const std::string& name) const {
    xtest::Rect r;
    const std::vector<std::string> traced = lines("gui dialog button " + name + " ");
    if (!traced.empty())
      std::sscanf(traced.back().c_str(), ("gui dialog button " + name + " %d %d %d %d").c_str(), &r.x, &r.y, &r.w, &r.h);
    return r;
  }

  // Clicks into the text part of spin box id.
  void clickField(int id) {
    const xtest::Rect r = rect(id);
    x.click(r.x + 15, r.cy(), 100, 100, r.x + 15, r.cy());
  }

  TempDir folder{"gui_real_input_"};
  xtest::XServer x;
  xtest::Child demo;
};

// Clicks whose press, release and the cursor's leaving fall into one GUI frame, or the leaving
// into the next one, or that come at fast frames. Short clicks in short frames make the same
// batches that slow frames make of a person's clicks (1.6 frames/s with the cursor gone 0.05 s
// after a 0.1 s press lost every click before).
TEST_F(RealInput, ClicksCountAtLowFrameRates) {
  struct Case {
    int paceMs;      // one GUI frame per paceMs
    int holdMs;      // the press lasts this long
    int awayMs;      // the cursor leaves this long after the release
    int id;          // the widget clicked
    const char* line;  // what the demo prints per click
  };
  const Case cases[] = {
      {150, 25, 12, 10, "button "},
      {80, 25, 75, 12, "check "},
      {30, 25, 12, 41, "playing "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.paceMs) + " ms " + c.line);
    startDemo(c.paceMs);
    for (int i = 0; i < 6; ++i) {
      clickWidget(c.id, c.awayMs, c.holdMs);
      sleepMs(50);
    }
    EXPECT_TRUE(waitLines(c.line, 6, 40)) << output();
    sleepMs(3 * c.paceMs);
    EXPECT_EQ(lines(c.line).size(), 6u) << output();
    demo.stop();
  }
}

TEST_F(RealInput, QuickKeyTapsAllReachTheField) {
  startDemo(280);  // 3.6 frames/s
  clickField(25);
  x.key(XK_Control_L, true);
  x.tap(XK_a, 100, 50);
  x.key(XK_Control_L, false);
  x.type("12345678");
  for (int i = 0; i < 5; ++i) x.tap(XK_BackSpace);
  x.tap(XK_Return);
  ASSERT_TRUE(xtest::waitFor(40, [&] {
    const auto v = lines("iterations ");
    return !v.empty() && v.back() == "iterations 123";
  })) << output();
  // The field has let go of the keyboard: Escape now ends the demo.
  x.tap(XK_Escape);
  EXPECT_TRUE(demo.waitEnd(20)) << output();
  EXPECT_EQ(demo.exitCode(), 0);
}

// A drag over a field's text with its release right after the last move, at a low frame rate:
// ImGui's field follows the cursor only while the button is held, so the selection reaches the
// last move only because the release waits for the frame after the moves. Typing then replaces
// the whole selection.
TEST_F(RealInput, DragSelectionInAFieldReachesTheLastMoveBeforeTheRelease) {
  startDemo(300);
  const xtest::Rect r = rect(25);  // "iterations", 1000: the text from the field's left edge
  clickField(25);                  // the field takes the keyboard, all selected
  sleepMs(600);
  x.moveTo(r.x + 60, r.cy());  // right of the text: the press puts the text cursor at its end
  sleepMs(100);
  x.button(1, true);
  sleepMs(700);
  // The moves to the text's start and the release in one burst.
  for (int px : {r.x + 40, r.x + 20, r.x + 1}) x.moveTo(px, r.cy());
  x.button(1, false);
  sleepMs(700);
  x.type("7");
  x.tap(XK_Return);
  ASSERT_TRUE(xtest::waitFor(20, [&] { return !lines("iterations ").empty(); })) << output();
  sleepMs(600);
  EXPECT_EQ(lines("iterations ").back(), "iterations 7") << output();
}

TEST_F(RealInput, EscapeCancelsTheEditThenQuits) {
  startDemo(280);
  clickField(25);
  x.key(XK_Control_L, true);
  x.tap(XK_a, 100, 50);
  x.key(XK_Control_L, false);
  x.type("77");
  ASSERT_TRUE(xtest::waitFor(20, [&] { return !lines("iterations 77").empty(); })) << output();
  x.tap(XK_Escape);
  ASSERT_TRUE(xtest::waitFor(20, [&] {
    const auto v = lines("iterations ");
    return !v.empty() && v.back() == "iterations 1000";
  })) << output();
  sleepMs(1500);
  EXPECT_FALSE(demo.ended()) << "Escape in a field being edited ended the program";
  x.tap(XK_Escape);
  EXPECT_TRUE(demo.waitEnd(20)) << output();
  EXPECT_EQ(lines("closed").size(), 1u);
}

TEST_F(RealInput, SaveDialogOpensAgainAfterEscapeAndAddsTheExtension) {
  startDemo(200);
  for (size_t k = 1; k <= 3; ++k) {
    clickWidget(43, 50);
    ASSERT_TRUE(waitLines("gui dialog open", k, 20)) << "opening " << k << "\n" << output();
    sleepMs(300);
    x.tap(XK_Escape);
    ASSERT_TRUE(waitLines("gui dialog cancelled", k, 20)) << output();
    ASSERT_TRUE(waitLines("dialog (null)", k, 20)) << output();
    sleepMs(300);
  }
  clickWidget(43, 50);
  ASSERT_TRUE(waitLines("gui dialog open", 4, 20)) << output();
  sleepMs(300);
  x.type("notes");
  x.tap(XK_Return);
  ASSERT_TRUE(waitLines("gui dialog chosen", 1, 20)) << output();
  ASSERT_TRUE(waitLines("dialog /", 1, 20)) << output();
  EXPECT_EQ(lines("dialog /").back(), "dialog " + folder.file("notes.txt")) << output();
  EXPECT_TRUE(lines("gui dialog ask").empty()) << "a new file needs no question:\n" << output();
  EXPECT_FALSE(demo.ended());
}

// A chosen file that exists is replaced only after the dialog's question: its Cancel and Escape go
// back to the file list (the dialog stays open, the name field takes the keyboard again), Replace
// returns the path.
TEST_F(RealInput, SaveDialogAsksBeforeItReplacesAFile) {
  std::ofstream(folder.file("notes.txt")) << "kept\n";
  startDemo(0);
  clickWidget(43, 50);
  ASSERT_TRUE(waitLines("gui dialog open", 1, 20)) << output();
  sleepMs(300);
  x.type("notes");
  enum class Answer { CancelButton, EscapeKey, ReplaceButton };
  const Answer answers[] = {Answer::CancelButton, Answer::EscapeKey, Answer::ReplaceButton};
  size_t asked = 0;
  for (Answer a : answers) {
    SCOPED_TRACE(static_cast<int>(a));
    x.tap(XK_Return);
    ++asked;
    ASSERT_TRUE(waitLines("gui dialog ask notes.txt", asked, 20)) << output();
    ASSERT_TRUE(waitLines("gui dialog button Cancel ", asked, 20)) << output();
    sleepMs(300);
    const xtest::Rect r = dialogButton(a == Answer::ReplaceButton ? "Replace" : "Cancel");
    ASSERT_GT(r.w, 0);
    if (a == Answer::EscapeKey) {
      x.tap(XK_Escape);
    } else {
      x.click(r.cx(), r.cy(), 100, 50, r.cx(), r.cy());
    }
    if (a != Answer::ReplaceButton) {
      ASSERT_TRUE(waitLines("gui dialog back", asked, 20)) << output();
      sleepMs(500);
      EXPECT_TRUE(lines("dialog ").empty()) << "the dialog returned before Replace:\n" << output();
      EXPECT_TRUE(lines("gui dialog cancelled").empty()) << output();
    }
  }
  ASSERT_TRUE(waitLines("gui dialog chosen", 1, 20)) << output();
  ASSERT_TRUE(waitLines("dialog /", 1, 20)) << output();
  EXPECT_EQ(lines("dialog /").back(), "dialog " + folder.file("notes.txt")) << output();
  EXPECT_EQ(lines("gui dialog ask").size(), 3u) << output();
  EXPECT_FALSE(demo.ended());
}

// The question about a file that exists answered with the keys, as desktop file choosers answer
// it: Replace is the default button and has the focus when the question shows (drawn around it);
// Tab moves the focus to the other button, Enter and Space press the focused one, Escape cancels.
// At a low frame rate (each key's press and release in frames of their own, a person's taps) and
// at a free one. Answers that go back to the file list are followed by the next row's Enter in
// the name field, which asks again; a Replace ends the dialog, which is then opened again.
TEST_F(RealInput, ReplaceQuestionAnswersToTheKeys) {
  struct Answer {
    const char* name;
    std::vector<KeySym> keys;
    bool replaces;            // the dialog returns the path (else it goes back to its list)
    const char* focusShown;   // the button with the focus after the keys
  };
  const Answer answers[] = {
      {"Escape", {XK_Escape}, false, "Replace"},
      {"Tab Enter", {XK_Tab, XK_Return}, false, "Cancel"},
      {"Tab Space", {XK_Tab, XK_space}, false, "Cancel"},
      {"Tab Escape", {XK_Tab, XK_Escape}, false, "Cancel"},
      {"Enter", {XK_Return}, true, "Replace"},
      {"Space", {XK_space}, true, "Replace"},
      {"Tab Tab Space", {XK_Tab, XK_Tab, XK_space}, true, "Replace"},
      {"keypad Enter", {XK_KP_Enter}, true, "Replace"},
  };
  std::ofstream(folder.file("notes.txt")) << "kept\n";
  for (int paceMs : {600, 0}) {
    SCOPED_TRACE(std::to_string(paceMs) + " ms a frame");
    startDemo(paceMs);
    size_t opened = 0, asked = 0, back = 0, chosen = 0;
    bool open = false;
    for (const Answer& a : answers) {
      SCOPED_TRACE(a.name);
      if (!open) {
        clickWidget(43, 50);
        ASSERT_TRUE(waitLines("gui dialog open", ++opened, 30)) << output();
        sleepMs(300);
        x.type("notes");
        open = true;
      }
      const size_t focusBefore = lines("gui dialog focus ").size();
      x.tap(XK_Return);
      ASSERT_TRUE(waitLines("gui dialog ask notes.txt", ++asked, 30)) << output();
      ASSERT_TRUE(waitLines("gui dialog focus ", focusBefore + 1, 30)) << output();
      EXPECT_EQ(lines("gui dialog focus ")[focusBefore], "gui dialog focus Replace") << "the default has the focus";
      const size_t focusLines = focusBefore + 1;
      for (KeySym k : a.keys) x.tap(k);
      if (a.replaces) {
        ASSERT_TRUE(waitLines("gui dialog chosen", ++chosen, 30)) << output();
        ASSERT_TRUE(waitLines("dialog /", chosen, 30)) << output();
        EXPECT_EQ(lines("dialog /").back(), "dialog " + folder.file("notes.txt"));
        open = false;
      } else {
        ASSERT_TRUE(waitLines("gui dialog back", ++back, 30)) << output();
      }
      // Drawn in the frames up to the answer: Tab moved the ring to Cancel and back.
      const std::vector<std::string> focus = lines("gui dialog focus ");
      EXPECT_EQ(focus.back(), std::string("gui dialog focus ") + a.focusShown) << output();
      EXPECT_EQ(focus.size() - focusLines, static_cast<size_t>(std::count(a.keys.begin(), a.keys.end(), XK_Tab)));
      sleepMs(300);
      EXPECT_EQ(lines("gui dialog cancelled").size(), 0u) << output();
      EXPECT_EQ(lines("gui dialog chosen").size(), chosen) << output();
    }
    EXPECT_EQ(notesText(), "kept\n") << "the demo writes nothing";
    EXPECT_FALSE(demo.ended());
    demo.stop();
  }
}

// The ring of the keyboard focus, drawn around the focused button of the question in ImGui's
// highlight colour (66, 150, 250), moves with Tab; the other button has none.
TEST_F(RealInput, ReplaceQuestionShowsTheFocusOnScreen) {
  std::ofstream(folder.file("notes.txt")) << "kept\n";
  startDemo(0);
  clickWidget(43, 50);
  ASSERT_TRUE(waitLines("gui dialog open", 1, 30)) << output();
  sleepMs(300);
  x.type("notes");
  x.tap(XK_Return);
  ASSERT_TRUE(waitLines("gui dialog button Cancel ", 1, 30)) << output();
  sleepMs(500);
  const auto ring = [&](const std::string& name) {
    const xtest::Rect r = dialogButton(name);
    return x.countColour(r.x - 4, r.y - 4, r.w + 8, 3, 66, 150, 250, 30);
  };
  const xtest::Rect replace = dialogButton("Replace");
  ASSERT_GT(replace.w, 0);
  EXPECT_GT(ring("Replace"), replace.w / 2);
  EXPECT_EQ(ring("Cancel"), 0);
  x.tap(XK_Tab);
  ASSERT_TRUE(waitLines("gui dialog focus Cancel", 1, 30)) << output();
  sleepMs(500);
  EXPECT_EQ(ring("Replace"), 0);
  EXPECT_GT(ring("Cancel"), replace.w / 2);
}

TEST_F(RealInput, EscapeRightAfterTheClickCancelsTheDialogAgain) {
  startDemo(200);  // slow frames for a quick click and Escape: they wait in the queue together
  for (size_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE("opening " + std::to_string(k));
    const xtest::Rect r = rect(43);
    x.moveTo(r.cx(), r.cy());
    sleepMs(50);
    x.button(1, true);
    sleepMs(20);
    x.button(1, false);
    // The first time after a pause; then at once, so that the Escape reaches the dialog in its
    // first frame, right after a dialog that the same key closed.
    sleepMs(k == 1 ? 500 : 10);
    x.tap(XK_Escape, 20, 20);
    ASSERT_TRUE(waitLines("gui dialog open", k, 20)) << output();
    ASSERT_TRUE(waitLines("gui dialog cancelled", k, 10)) << output();
    ASSERT_TRUE(waitLines("dialog (null)", k, 10)) << output();
    sleepMs(500);
  }
  EXPECT_FALSE(demo.ended()) << "an Escape of the dialog reached the window";
}

TEST_F(RealInput, DoubleClickOnAFileClicksNothingUnderTheDialog) {
  // Enough files to fill the dialog's list, which then covers the panel of a small window.
  for (int i = 0; i < 40; ++i) std::ofstream(folder.file("a" + std::to_string(10 + i) + ".txt")) << "\n";
  startDemo(0);
  ASSERT_TRUE(resizeDemo(660, 600)) << output();
  const xtest::Rect toggle = rect(41);  // "Start Playback", under the list of the open dialog
  clickWidget(43, 50);
  ASSERT_TRUE(waitLines("gui dialog open", 1, 20)) << output();
  sleepMs(500);
  // A double click on the file over the toggle chooses it: the file exists, so the dialog asks,
  // and Replace closes it.
  x.click(toggle.cx(), toggle.cy(), 60, 60, toggle.cx(), toggle.cy());
  x.button(1, true);
  sleepMs(60);
  x.button(1, false);
  ASSERT_TRUE(waitLines("gui dialog ask a", 1, 20)) << output();
  ASSERT_TRUE(waitLines("gui dialog button Replace ", 1, 20)) << output();
  sleepMs(300);
  const xtest::Rect replace = dialogButton("Replace");
  ASSERT_GT(replace.w, 0);
  x.click(replace.cx(), replace.cy(), 60, 60, replace.cx(), replace.cy());
  ASSERT_TRUE(waitLines("gui dialog chosen", 1, 20)) << output();
  ASSERT_TRUE(waitLines("dialog /", 1, 20)) << output();
  const std::string chosen = lines("dialog /").back();
  EXPECT_EQ(chosen.rfind("dialog " + folder.file("a"), 0), 0u) << chosen;
  sleepMs(1000);
  EXPECT_TRUE(lines("playing ").empty()) << "a click of the dialog went through to the toggle:\n" << output();
  // The window takes clicks as before.
  clickWidget(41, 50);
  EXPECT_TRUE(waitLines("playing 1", 1, 20)) << output();
  sleepMs(500);
  EXPECT_EQ(lines("playing ").size(), 1u) << output();
}

// The side panel's bar, grabbed, dragged a little and then out of the window below it, and let go
// there: the content follows the cursor outside the window to its end (where the wheel takes it),
// and stays there when the cursor comes back.
TEST_F(RealInput, PanelBarReleasedOutsideTheWindowEndsWhereItWasLetGo) {
  startDemo(0);
  ASSERT_TRUE(resizeDemo(660, 260)) << output();
  const xtest::Rect frame = rect(8);
  const int top = rect(10).y;
  x.moveTo(frame.cx(), frame.cy());
  x.wheel(-30);
  sleepMs(500);
  const int end = rect(10).y;
  ASSERT_LT(end, top - 50) << "the panel must scroll in this window";
  x.wheel(30);
  sleepMs(500);
  ASSERT_EQ(rect(10).y, top);
  xtest::Rect thumb;
  ASSERT_TRUE(xtest::tracedThumb(output(), 8, &thumb)) << output();
  const int barX = thumb.cx(), grabY = thumb.y + 4;
  x.moveTo(barX, grabY);
  sleepMs(100);
  x.button(1, true);
  for (int dy = 10; dy <= 30; dy += 10) {
    x.moveTo(barX, grabY + dy);
    sleepMs(50);
  }
  sleepMs(300);
  const int inside = rect(10).y;
  EXPECT_LT(inside, top) << "the content follows the thumb";
  EXPECT_GT(inside, end) << "30 pixels do not reach the end";
  x.moveTo(barX, 700);  // below the window
  sleepMs(300);
  x.button(1, false);
  sleepMs(300);
  x.moveTo(frame.cx(), frame.cy());
  sleepMs(500);
  EXPECT_EQ(rect(10).y, end) << output();
}

}  // namespace
