// The real window of polvander driven by scripts (the widget library's script mode) on the tiny
// sample capture, observed through the program's trace of each GUI frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/run_program.h"
#include "tests/app/window_capture.h"
#include "tests/common/display.h"

namespace {

using apptest::captureArguments;
using apptest::RunResult;
using apptest::sharedCapture;

// What a scripted run printed, sorted by GUI frame.
struct Trace {
  struct End {
    int frame = -1, tracking = 0, playing = 0;
  };
  std::map<int, End> ends;                // state at the end of each GUI frame
  std::map<int, std::vector<int>> pipes;  // frames the image pipeline ran for, per GUI frame
  std::map<int, std::vector<int>> fits;   // frames of the tracking fits, per GUI frame
  int lastGui = -1;

  static Trace parse(const std::string& out) {
    Trace t;
    std::istringstream in(out);
    std::string line;
    int current = 0;  // the GUI frame whose end line comes next
    while (std::getline(in, line)) {
      int g = 0, f = 0, d = 0, p = 0;
      float seconds = 0;
      if (std::sscanf(line.c_str(), "trace gui %d frame %d tracking %d playing %d", &g, &f, &d, &p) == 4) {
        t.ends[g] = End{f, d, p};
        t.lastGui = g;
        current = g + 1;
      } else if (std::sscanf(line.c_str(), "trace gui %d processFrame %d", &g, &f) == 2) {
        t.pipes[g].push_back(f);
      } else if (std::sscanf(line.c_str(), "TrackBlobsEnergy = %fs [frame: %d]", &seconds, &f) == 2) {
        t.fits[current].push_back(f);
      }
    }
    return t;
  }
};

// Files of a folder tree with their sizes and times, seek tables left out.
std::map<std::string, std::string> listFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() == ".skt") continue;
    const auto time = std::filesystem::last_write_time(e.path()).time_since_epoch().count();
    files[e.path().string()] = std::to_string(e.file_size()) + " " + std::to_string(time);
  }
  return files;
}

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!findDisplay(displayPrefix)) GTEST_SKIP() << "no display and no xvfb-run";
    const std::string shared = sharedCapture();
    ASSERT_FALSE(shared.empty()) << "cannot make the sample capture";
    dir = apptest::makeTempFolder("polvander_window");
    ASSERT_TRUE(apptest::copyFolder(shared + "/capture", dir + "/capture"));
    capture = dir + "/capture";
    std::ifstream(shared + "/frame_count.txt") >> frameCount;
    args = captureArguments(capture);
    ASSERT_EQ(args.size(), 8u);
    args[0] = capture;
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Runs polvander on the capture with the script and the trace.
  RunResult runScript(const std::string& script, const std::vector<std::string>& arguments) {
    const std::string path = dir + "/script.txt";
    std::ofstream(path) << script;
    return apptest::runIn(dir, "GUI_SCRIPT=" + apptest::quote(path) + " POLVANDER_TRACE=1 " + displayPrefix,
                          POLVANDER_PATH, arguments);
  }

  std::string displayPrefix, dir, capture;
  std::vector<std::string> args;
  int frameCount = -1;
};

// The scenarios of the main loop in one run, since a start-up takes seconds; each step of the
// script names the GUI frame in which its effect shows.
TEST_F(WindowRun, MainLoopScenarios) {
  const std::map<std::string, std::string> before = listFiles(capture);
  const RunResult r = runScript(
      "window 1200 800\n"
      "frame 2\n"
      "click 7 500 5\n"  // the track right of the thumb: one page step from frame 0
      "frame 4\n"
      "set 7 100000\n"  // to the last frame: the pipeline runs in frame 5
      "frame 6\n"
      "click 38\n"  // "Track >>" on the last frame: frame 7 fits it and stops
      "frame 9\n"
      "set 7 0\n"
      "frame 11\n"
      "click 37\n"  // "<< Track" on frame 0: frame 12 fits it and stops
      "frame 14\n"
      "set 7 100000\n"
      "frame 16\n"
      "click 41\n"  // playback on the last frame: frame 0 at the end of frame 16
      "frame 17\n"
      "click 41\n"
      "frame 19\n"
      "set 29 50\n"  // threshold: the pipeline runs again in frame 19
      "frame 21\n"
      "key Escape\n"
      "frame 23\n"
      "click 43\n"  // "Save Animation" and "Save Cameras", never reached
      "click 46\n",
      args);
  const std::map<std::string, std::string> after = listFiles(capture);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Trace t = Trace::parse(r.out);
  ASSERT_EQ(frameCount, 25);
  const int last = frameCount - 1;
  ASSERT_GE(t.lastGui, 20) << r.out;
  {
    SCOPED_TRACE("page step");
    EXPECT_EQ(t.ends.at(1).frame, 0);
    EXPECT_EQ(t.ends.at(2).frame, 2);
  }
  {
    SCOPED_TRACE("the scroll bar runs the pipeline in the next GUI frame");
    EXPECT_EQ(t.pipes.at(0), std::vector<int>{0});
    EXPECT_EQ(t.ends.at(4).frame, last);
    EXPECT_EQ(t.pipes.count(4), 0u);
    EXPECT_EQ(t.pipes.at(5), std::vector<int>{last});
  }
  {
    SCOPED_TRACE("Track >> on the last frame fits once and stops");
    EXPECT_EQ(t.ends.at(6).tracking, 1);
    EXPECT_EQ(t.ends.at(7).frame, last);
    EXPECT_EQ(t.ends.at(7).tracking, 0);
    EXPECT_EQ(t.ends.at(8).tracking, 0);
    EXPECT_EQ(t.pipes.count(7) + t.pipes.count(8), 0u);  // the frame never changed
    EXPECT_EQ(t.fits.count(6), 0u);
    EXPECT_EQ(t.fits.at(7), std::vector<int>{last});
    EXPECT_EQ(t.fits.count(8), 0u);
  }
  {
    SCOPED_TRACE("<< Track on frame 0 fits once and stays there");
    EXPECT_EQ(t.ends.at(10).frame, 0);
    EXPECT_EQ(t.ends.at(11).tracking, -1);
    EXPECT_EQ(t.ends.at(12).frame, 0);
    EXPECT_EQ(t.ends.at(12).tracking, 0);
    EXPECT_EQ(t.pipes.count(12) + t.pipes.count(13), 0u);
    EXPECT_EQ(t.fits.at(12), std::vector<int>{0});
    EXPECT_EQ(t.fits.count(13), 0u);
  }
  {
    SCOPED_TRACE("playback wraps to frame 0");
    EXPECT_EQ(t.ends.at(15).frame, last);
    EXPECT_EQ(t.ends.at(16).playing, 1);
    EXPECT_EQ(t.ends.at(16).frame, 0);
    EXPECT_EQ(t.ends.at(17).playing, 0);
    EXPECT_EQ(t.ends.at(17).frame, 0);
  }
  {
    SCOPED_TRACE("a threshold change runs the pipeline in the same GUI frame");
    EXPECT_EQ(t.ends.at(18).frame, 0);
    EXPECT_EQ(t.pipes.count(18), 0u);
    EXPECT_EQ(t.pipes.at(19), std::vector<int>{0});
    EXPECT_EQ(t.pipes.count(20), 0u);
  }
  {
    SCOPED_TRACE("Escape ends at the start of its GUI frame with code 0 and saves nothing");
    EXPECT_EQ(t.lastGui, 20) << r.out;
    EXPECT_EQ(before, after);
    EXPECT_FALSE(std::filesystem::exists(capture + "/" + args[7]));
    EXPECT_EQ(r.out.find("Saving"), std::string::npos) << r.out;
  }
  size_t fits = 0;
  for (const auto& f : t.fits) fits += f.second.size();
  EXPECT_EQ(fits, 2u) << r.out;
}

// Every start of a blob fit ("<< Track", "Track >>", "Fit Model Pose") on the colours of the build
// says, in the GUI frame of the click, that they must be trained first; the fits run all the same.
// After "Train Colors" nothing is said.
TEST_F(WindowRun, FitsStartedOnUntrainedColorsSaySo) {
  const std::string why =
      ": the blob colours must be trained first, with \"Train Colors\" (for example on the first frame)\n";
  struct Case {
    const char* what;
    const char* script;             // after the window line
    std::vector<std::string> said;  // the reminders, in order
    int fits;                       // "TrackBlobsEnergy" and "fitModel" lines
  };
  const Case cases[] = {
      {"both tracking directions, each started twice",
       "frame 2\nclick 38\nframe 3\nclick 35\n"  // one tracking step: frame 0 to 1
       "frame 4\nclick 37\nframe 5\nclick 35\n"  // one back: 1 to 0
       "frame 6\nclick 38\nframe 7\nclick 35\n"
       "frame 8\nclick 37\nframe 9\nclick 35\nframe 10\n",
       {"Track >>", "<< Track", "Track >>", "<< Track"},
       4},
      {"Fit Model Pose twice",
       "frame 2\nclick 39\nframe 4\nclick 39\nframe 6\n",
       {"Fit Model Pose", "Fit Model Pose"},
       2},
      {"trained first", "frame 2\nclick 34\nframe 3\nclick 38\nframe 4\nclick 35\nframe 5\nclick 39\nframe 7\n", {}, 2},
  };
  for (const Case& c : cases) {
    const RunResult r = runScript(std::string("window 1200 800\n") + c.script, args);
    ASSERT_EQ(r.code, 0) << c.what << "\n" << r.out << r.err;
    std::vector<std::string> said;
    int fits = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      line += "\n";
      if (line.size() > why.size() && line.compare(line.size() - why.size(), why.size(), why) == 0)
        said.push_back(line.substr(0, line.size() - why.size()));
      if (line.rfind("TrackBlobsEnergy = ", 0) == 0 || line.rfind("fitModel: ", 0) == 0) {
        // Each start here fits once, and its reminder comes in the GUI frame of the click, before the fit.
        EXPECT_EQ(said.size(), c.said.empty() ? 0u : static_cast<size_t>(fits + 1)) << c.what << "\n" << r.out;
        ++fits;
      }
    }
    EXPECT_EQ(said, c.said) << c.what << "\n" << r.out;
    EXPECT_EQ(fits, c.fits) << c.what << "\n" << r.out;
  }
}

TEST_F(WindowRun, ShortAnimationIsExtendedWithRestPoses) {
  // Two poses for a longer video: every frame must still have one.
  std::string anim = "2\n24\n1.0\n";
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3 + 3 * 24; ++k) anim += "0.01 ";
    anim += "\n";
  }
  std::ofstream(capture + "/short.sta") << anim;
  std::vector<std::string> arguments = args;
  arguments[7] = "short.sta";
  const RunResult r = runScript(
      "window 1200 800\n"
      "frame 2\n"
      "set 7 100000\n"
      "frame 3\n"
      "click 41\n"  // playback over the last frame and on
      "frame 5\n",
      arguments);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Trace t = Trace::parse(r.out);
  EXPECT_EQ(t.pipes.at(3), std::vector<int>{frameCount - 1});
  EXPECT_EQ(t.ends.at(3).frame, 0);
  EXPECT_EQ(t.ends.at(5).frame, 2);
  EXPECT_EQ(readFile(capture + "/short.sta"), anim);
}

}  // namespace
