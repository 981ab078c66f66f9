// polvander's window on the tiny sample capture driven by real X input (XTest) on a private
// Xvfb: panel clicks and drags at low frame rates, the export dialog after Escape and its question
// answered with keys, small windows in which every widget must stay reachable, and the idle loop
// that must draw nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/window_capture.h"
#include "tests/common/window_drags.h"
#include "tests/common/x_session.h"

namespace {

using xtest::sleepMs;

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.start(1600, 1000)) GTEST_SKIP() << "no Xvfb with XTest";
    const std::string shared = apptest::sharedCapture();
    ASSERT_FALSE(shared.empty()) << "cannot make the sample capture";
    dir = apptest::makeTempFolder("polvander_real_input");
    ASSERT_TRUE(apptest::copyFolder(shared + "/capture", dir + "/capture"));
    capture = dir + "/capture";
    args = apptest::captureArguments(capture);
    ASSERT_EQ(args.size(), 8u);
    args[0] = capture;
  }
  void TearDown() override {
    program.stop();
    const std::string err = readFile(dir + "/err.txt");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Starts polvander held to one GUI frame per paceMs (0: free) and waits for its full panel.
  void start(int paceMs) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    std::vector<std::string> argv = {POLVANDER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(program.start(argv,
                              {"DISPLAY=" + x.display, "GUI_TRACE=1", "POLVANDER_TRACE=1", "LD_PRELOAD=" FRAME_PACE_PATH,
                               "FRAME_PACE_MS=" + std::to_string(paceMs), "ASAN_OPTIONS=" + asan},
                              dir + "/out.txt", dir + "/err.txt", dir));
    ASSERT_TRUE(xtest::waitFor(120, [&] { return hasWidget(46); })) << output() << readFile(dir + "/err.txt");
    ASSERT_TRUE(settle(0)) << "the layout never settled";
  }

  // Waits until the program has taken the input sent so far and laid it out: it has made `frames`
  // GUI frames from now and then three in a row without a new layout, or it is at rest ("gui
  // wait" its last line for 0.7 s: a window with nothing to draw draws no frames). Labels wrap a
  // frame after they first appear, and an input event is taken by the frame after the one under
  // way and may lay out again in the next. Counted in frames or by the program's own word, never
  // by the time a frame takes, since a loaded machine may take seconds for one. False after two
  // minutes.
  bool settle(size_t frames) {
    const size_t from = xdrag::frameTraces(output()).size();
    std::string seen;
    double since = xtest::secondsNow();
    return xtest::waitFor(120, [&] {
      const std::string out = output();
      if (out != seen) {
        seen = out;
        since = xtest::secondsNow();
      }
      const size_t layoutAt = out.rfind("gui layout ");
      const bool counted = xdrag::frameTraces(out).size() >= from + frames && layoutAt != std::string::npos &&
                           xdrag::frameTraces(out.substr(layoutAt)).size() >= 3;
      return counted || (xtest::atRest(out) && xtest::secondsNow() - since >= 0.7);
    });
  }

  std::string output() const { return readFile(dir + "/out.txt"); }
  bool hasWidget(int id) const {
    const auto l = xtest::tracedLayouts(output());
    return !l.empty() && l.back().rects.count(id) > 0;
  }
  xtest::Layout layout() const { return xtest::tracedLayouts(output()).back(); }

  std::vector<std::string> lines(const std::string& prefix) const {
    return xtest::linesStartingWith(output(), prefix);
  }

  // The hideVideo value of each GUI frame's trace line, in order.
  std::vector<int> hideVideoTrace() const {
    std::vector<int> values;
    for (const std::string& line : lines("trace gui ")) {
      const size_t at = line.find(" hideVideo ");
      if (at != std::string::npos) values.push_back(std::atoi(line.c_str() + at + 11));
    }
    return values;
  }

  // A click in the middle of widget id, held holdMs, that leaves for the view awayMs after the
  // release.
  void clickWidget(int id, int awayMs, int holdMs = 100) {
    const xtest::Layout l = layout();
    const xtest::Rect r = l.rects.at(id), view = l.rects.at(4);
    x.click(r.cx(), r.cy(), holdMs, awayMs, view.cx(), view.cy());
  }

  xtest::XServer x;
  xtest::Child program;
  std::string dir, capture;
  std::vector<std::string> args;
};

// Changes of a 0/1 trace between consecutive frames.
int flips(const std::vector<int>& v) {
  int n = 0;
  for (size_t i = 1; i < v.size(); ++i) n += v[i] != v[i - 1];
  return n;
}

// Clicks on "Hide Video" whose press, release and the cursor's leaving fall into one GUI frame (as
// a person's 0.1 s clicks do at 1.6 frames per second) each flip it once.
TEST_F(RealWindow, HideVideoClicksWithinOneFrameEachCount) {
  start(150);
  for (int i = 0; i < 6; ++i) {
    clickWidget(13, 12, 25);  // the cursor leaves 12 ms after the release
    sleepMs(100);
  }
  EXPECT_TRUE(xtest::waitFor(60, [&] { return flips(hideVideoTrace()) >= 6; })) << output();
  sleepMs(600);
  EXPECT_EQ(flips(hideVideoTrace()), 6);
}

TEST_F(RealWindow, ExportDialogOpensAgainAfterEscape) {
  start(0);
  for (size_t k = 1; k <= 3; ++k) {
    clickWidget(44, 50);
    ASSERT_TRUE(xtest::waitFor(20, [&] { return lines("gui dialog open").size() >= k; }))
        << "opening " << k << "\n" << output();
    sleepMs(300);
    x.tap(XK_Escape);
    ASSERT_TRUE(xtest::waitFor(20, [&] { return lines("gui dialog cancelled").size() >= k; }));
    sleepMs(300);
  }
  EXPECT_FALSE(program.ended()) << "the Escape of the dialog reached the main loop";
  clickWidget(44, 50);
  ASSERT_TRUE(xtest::waitFor(20, [&] { return lines("gui dialog open").size() >= 4; }));
  sleepMs(300);
  x.type("demo_export");
  x.tap(XK_Return);
  // The dialog starts in the working directory, the capture folder; the name gets ".fbx".
  EXPECT_TRUE(xtest::waitFor(60, [&] { return std::filesystem::exists(capture + "/demo_export.fbx"); }))
      << output();
  EXPECT_FALSE(std::filesystem::exists(capture + "/demo_export"));
}

TEST_F(RealWindow, EveryWidgetIsReachableInSmallWindows) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1366, 740}, {800, 600}, {640, 480}, {400, 300}};
  start(0);
  const Window win = x.findWindow("Bexolant");
  ASSERT_NE(win, 0u);
  std::set<int> panelIds;
  for (const auto& [id, r] : layout().rects)
    if (id >= 10 && id <= 46 && id != 11) panelIds.insert(id);
  const std::string animation = capture + "/" + args[7];
  std::filesystem::remove(animation);
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    x.placeWindow(win, s.w, s.h);
    ASSERT_TRUE(xtest::waitFor(20, [&] {
      const xtest::Layout l = layout();
      return l.w == s.w && l.h == s.h;
    }));
    sleepMs(1000);
    const xtest::Layout l = layout();
    // The frame row and the panel stay inside the window.
    for (int id : {6, 7, 8}) {
      const xtest::Rect r = l.rects.at(id);
      EXPECT_GE(r.x, 0) << id;
      EXPECT_LE(r.x + r.w, s.w) << id;
      EXPECT_LE(r.y + r.h, s.h) << id;
    }
    // Wheel over the panel until every widget has been wholly inside it once.
    const xtest::Rect frame = l.rects.at(8);
    x.moveTo(frame.cx(), frame.cy());
    std::set<int> seen;
    for (int notch = 0; notch < 40 && seen.size() < panelIds.size(); ++notch) {
      const xtest::Layout now = layout();
      for (int id : panelIds) {
        const xtest::Rect r = now.rects.at(id);
        if (r.y >= frame.y && r.y + r.h <= frame.y + frame.h && r.x + r.w <= frame.x + frame.w) seen.insert(id);
      }
      x.wheel(-1);
      sleepMs(300);
    }
    EXPECT_EQ(seen, panelIds);
    // A widget that only scrolling brought into view works: "Save Animation".
    const xtest::Rect save = layout().rects.at(43);
    ASSERT_GE(save.y, frame.y);
    ASSERT_LE(save.y + save.h, frame.y + frame.h);
    std::filesystem::remove(animation);
    x.click(save.cx(), save.cy(), 100, 50, save.cx(), save.cy());
    EXPECT_TRUE(xtest::waitFor(30, [&] { return std::filesystem::exists(animation); })) << output();
    x.moveTo(frame.cx(), frame.cy());
    x.wheel(30);  // back to the top
    sleepMs(500);
  }
}

// At rest (nothing running, no input) the window draws no frame at all; input wakes it at once.
TEST_F(RealWindow, IdleLoopWaitsForInput) {
  start(0);
  sleepMs(1000);
  ASSERT_TRUE(xtest::atRest(output())) << output();
  const size_t before = lines("trace gui ").size();
  sleepMs(3000);
  EXPECT_EQ(lines("trace gui ").size(), before) << "frames drawn at rest";
  EXPECT_TRUE(xtest::atRest(output()));
  clickWidget(13, 50);  // "Hide Video"
  EXPECT_TRUE(xtest::waitFor(20, [&] { return flips(hideVideoTrace()) == 1; })) << output();
  EXPECT_TRUE(settle(0));
}

// The export dialog's question at about one frame a second (a slow machine's frames), and at a
// free frame rate: Escape goes back to the file list with the name field taking the keyboard, so
// that what is typed at once after it reaches the field; and Escape held for two seconds goes back
// once, without repeating (a repeat would also cancel the dialog, or take the keyboard from the
// field), so that a name typed after it reaches the field too. The name field takes the keyboard
// with the text cursor at the end of its text: what is typed is added to the name.
TEST_F(RealWindow, KeysAfterEscapeAtTheQuestionReachTheNameField) {
  struct Row {
    int paceMs;
    int escapeMs;       // how long Escape is held
    int typedAfterMs;   // from Escape's release to the next key
    const char* typed;  // the new name
  };
  const Row rows[] = {{1000, 100, 0, "2"}, {1000, 2000, 100, "3"}, {0, 100, 0, "4"}, {0, 2000, 100, "5"}};
  int started = -1;
  size_t opened = 0, asked = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.paceMs) + " ms a frame, Escape held " + std::to_string(row.escapeMs) + " ms");
    if (started != row.paceMs) {
      program.stop();
      std::ofstream(capture + "/old.fbx") << "old\n";
      start(row.paceMs);
      started = row.paceMs;
      opened = asked = 0;
    }
    clickWidget(44, 50);
    ASSERT_TRUE(xtest::waitFor(60, [&] { return lines("gui dialog open").size() > opened; })) << output();
    ++opened;
    sleepMs(300);
    x.type("old");
    x.tap(XK_Return);
    ASSERT_TRUE(xtest::waitFor(60, [&] { return lines("gui dialog ask old.fbx").size() > asked; })) << output();
    ++asked;
    sleepMs(row.paceMs + 300);
    x.tap(XK_Escape, row.escapeMs, row.typedAfterMs);
    x.type(row.typed, 100, 0);
    x.tap(XK_Return);
    const std::string made = capture + "/old" + row.typed + ".fbx";
    EXPECT_TRUE(xtest::waitFor(60, [&] { return std::filesystem::exists(made); })) << output();
    EXPECT_EQ(lines("gui dialog ask old.fbx").size(), asked) << "the typed name was lost:\n" << output();
    EXPECT_EQ(lines("gui dialog back").size(), opened) << output();
    EXPECT_EQ(lines("gui dialog chosen").size(), opened) << output();
    EXPECT_TRUE(lines("gui dialog cancelled").empty()) << "Escape repeated:\n" << output();
    EXPECT_EQ(readFile(capture + "/old.fbx"), "old\n");
    EXPECT_FALSE(program.ended());
    if (HasFailure()) return;
  }
}

// Drags at a low frame rate, with the release 50 ms after the last move or with the last move and
// the release in one burst: every drag must end where the pointer was let go. The drags are short
// (ten moves 10 ms apart) and so are the frames: what matters is that a drag's moves, its release
// and the keys let go after it fall into one frame, as they do in the frames of a slow machine.
struct DragRun {
  const char* name;
  int paceMs;      // one GUI frame per paceMs
  int w, h;        // window size; 0: the whole screen
  std::vector<std::pair<xdrag::Drag, int>> drags;  // drag, ms from the last move to the release
};

void PrintTo(const DragRun& run, std::ostream* os) { *os << run.name; }

class RealDrags : public RealWindow, public ::testing::WithParamInterface<DragRun> {};

TEST_P(RealDrags, EndWhereThePointerWasReleased) {
  using xdrag::Drag;
  const DragRun& run = GetParam();
  start(run.paceMs);
  int frameCount = 0;
  std::ifstream(apptest::sharedCapture() + "/frame_count.txt") >> frameCount;
  ASSERT_GT(frameCount, 2);
  // The layout once the last input has been taken and laid out (four frames: the one under way,
  // the one taking it, the one laying it out, and one more).
  const auto settled = [&] {
    EXPECT_TRUE(settle(4)) << "the layout never settled";
    return layout();
  };
  if (run.w > 0) {
    const Window win = x.findWindow("Bexolant");
    ASSERT_NE(win, 0u);
    x.placeWindow(win, run.w, run.h);
    ASSERT_TRUE(xtest::waitFor(60, [&] { return layout().w == run.w && layout().h == run.h; }));
  }
  xdrag::Scene scene;
  ASSERT_TRUE(xdrag::makeScene(capture, settled(), frameCount, &scene));
  const auto out = [&] { return output(); };
  xdrag::PanelEnds panel;
  if (run.w > 0) {
    ASSERT_TRUE(xdrag::panelEnds(x, out, scene, settled, &panel)) << output();
    ASSERT_GT(panel.over(), 50) << "the panel must scroll in this window";
    ASSERT_GT(panel.travel(), 50) << output();
  }
  bool meshShown = false;
  int rectangleFixed = -1;
  for (const auto& [drag, restMs] : run.drags) {
    SCOPED_TRACE(std::string(xdrag::dragName(drag)) + ", release " + std::to_string(restMs) + " ms after the last move");
    if (drag == Drag::Anchor && !meshShown) {
      clickWidget(14, 50);  // Show Mesh
      ASSERT_TRUE(settle(4)) << "the layout never settled";
      meshShown = true;
    }
    const xdrag::Outcome o = xdrag::runDrag(x, out, scene, drag, 10, restMs, 6, 90, panel);
    ASSERT_TRUE(o.made) << o.detail << "\n" << output();
    switch (drag) {
      case Drag::ThumbToEnd:
      case Drag::ThumbToStart:
        EXPECT_EQ(o.got, o.want) << o.detail;
        break;
      case Drag::Anchor:
        EXPECT_LE(o.error, 0.05) << o.detail;
        break;
      case Drag::Rectangle:
        EXPECT_LE(o.error, 0.05) << o.detail;
        EXPECT_GT(o.fixed, 50) << o.detail;
        // The same rectangle over the same pose fixes the same points (and wipes none).
        if (rectangleFixed >= 0) {
          EXPECT_EQ(o.fixed, rectangleFixed) << o.detail;
        }
        rectangleFixed = o.fixed;
        break;
      case Drag::LeftHalf:
        EXPECT_LE(o.error, 0.05) << o.detail;
        EXPECT_GT(o.fixed, 0) << o.detail;
        EXPECT_LT(o.fixed, rectangleFixed) << o.detail;
        break;
      case Drag::RightHalfAdded:
        // Shift was held at the release: the right half joins the left one.
        EXPECT_LE(o.error, 0.05) << o.detail;
        EXPECT_EQ(o.fixed, rectangleFixed) << o.detail;
        break;
      case Drag::PanelHalf:
      case Drag::PanelBack:
        EXPECT_NEAR(o.got, o.want, 1.0) << o.detail;
        EXPECT_LE(o.error, 1.0 + static_cast<double>(panel.over()) / panel.travel()) << o.detail;
        break;
    }
  }
}

using D = xdrag::Drag;
INSTANTIATE_TEST_SUITE_P(
    LowFrameRates, RealDrags,
    ::testing::Values(
        // Every kind of drag of the view and the frame scroll bar; the panel's bar in a window too
        // small for it.
        DragRun{"ViewAndFrameBarAtFourFramesPerSecond", 250, 0, 0,
                {{D::Rectangle, 50}, {D::Rectangle, 0}, {D::LeftHalf, 50}, {D::RightHalfAdded, 0}, {D::ThumbToEnd, 50},
                 {D::ThumbToStart, 0}, {D::ThumbToEnd, 0}, {D::ThumbToStart, 50}, {D::Anchor, 50}, {D::ThumbToEnd, 50},
                 {D::Anchor, 0}}},
        DragRun{"PanelBarAtFourFramesPerSecond", 250, 800, 600,
                {{D::PanelHalf, 50}, {D::PanelBack, 0}, {D::PanelHalf, 0}, {D::PanelBack, 50}}}),
    [](const ::testing::TestParamInfo<DragRun>& info) { return std::string(info.param.name); });

}  // namespace
