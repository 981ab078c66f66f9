// The real window of polvander driven by scripts (the widget library's script mode) on the tiny
// sample capture, observed through the program's trace of each GUI frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/format.h"
#include "tests/app/run_program.h"
#include "tests/app/window_capture.h"
#include "tests/common/display.h"
#include "tests/common/window_drags.h"
#include "tests/common/x_session.h"
#include "kernel/image.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"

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

  // Runs polvander on the capture with the script and the trace, the shell words of before (a umask
  // command, more settings) ahead of it.
  RunResult runScript(const std::string& script, const std::vector<std::string>& arguments,
                      const std::string& before = "") {
    const std::string path = dir + "/script.txt";
    std::ofstream(path) << script;
    return apptest::runIn(dir, before + " GUI_SCRIPT=" + apptest::quote(path) + " POLVANDER_TRACE=1 " + displayPrefix,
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
      "frame 1\n"
      "click 34\n"  // "Train Colors": the fits below start only on trained colours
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

// A blob fit asked for on the colours of the build ("<< Track", "Track >>", "Fit Model Pose") says,
// in the GUI frame of the click, that they must be trained first, and does not start: the frame
// stays where it was, no fit runs and every pose stays as it was loaded (the saved animation is the
// loaded file, byte for byte). After "Train Colors" the same clicks fit and move, and nothing is said.
TEST_F(WindowRun, FitsAskedForOnUntrainedColorsSaySoAndDoNotStart) {
  const std::string why =
      ": the blob colours must be trained first, with \"Train Colors\" (for example on the first frame)\n";
  // Poses that are no rest poses, from the capture's ground truth, as the loaded animation.
  Animation truth;
  ASSERT_TRUE(loadAnimation(truth, capture + "/truth.sta"));
  ASSERT_GE(truth.size(), static_cast<size_t>(frameCount));
  truth.resize(frameCount);
  const std::string start = dir + "/start.sta";
  ASSERT_TRUE(saveAnimation(truth, start));
  std::vector<std::string> arguments = args;
  arguments[7] = "take.sta";
  struct Case {
    const char* what;
    const char* clicks;  // in GUI frame 4, on video frame 5
    const char* said;    // the first word of the message, or null for none
    bool moves;          // the frame or the poses change
  };
  const Case cases[] = {
      {"Track >>", "click 38\n", "Track >>", false},
      {"<< Track", "click 37\n", "<< Track", false},
      {"Fit Model Pose", "click 39\n", "Fit Model Pose", false},
      {"Track >> after Train Colors", "click 34\nclick 38\n", nullptr, true},
      {"Fit Model Pose after Train Colors", "click 34\nclick 39\n", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::copy_file(start, capture + "/take.sta", std::filesystem::copy_options::overwrite_existing);
    const RunResult r = runScript(std::string("window 1200 800\n"
                                              "frame 2\nset 7 5\n"
                                              "frame 4\n") +
                                      c.clicks +
                                      "frame 6\nclick 35\n"  // "Stop Tracking", if it runs
                                      "frame 8\nclick 43\n"  // "Save Animation"
                                      "frame 9\n",
                                  arguments);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Trace t = Trace::parse(r.out);
    ASSERT_EQ(t.lastGui, 9) << r.out;
    const std::string message = c.said ? c.said + why : why;
    EXPECT_EQ(apptest::countOf(r.out, why), c.said ? 1u : 0u) << r.out;
    if (c.said) {
      EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
      // Said in the GUI frame of the click: after the end of frame 3, before the end of frame 4.
      EXPECT_LT(r.out.find("trace gui 3 frame"), r.out.find(message));
      EXPECT_LT(r.out.find(message), r.out.find("trace gui 4 frame"));
    }
    const bool fitted =
        r.out.find("TrackBlobsEnergy = ") != std::string::npos || r.out.find("fitModel: ") != std::string::npos;
    EXPECT_EQ(fitted, c.moves) << r.out;
    EXPECT_EQ(readFile(capture + "/take.sta") != readFile(start), c.moves) << "the saved poses";
    if (!c.moves) {
      for (int g = 4; g <= 9; ++g) {
        EXPECT_EQ(t.ends.at(g).frame, 5) << "GUI frame " << g;
        EXPECT_EQ(t.ends.at(g).tracking, 0) << "GUI frame " << g;
      }
    }
  }
}

// Start-up's message lines reach a pipe while the program runs (it then waits for input, which
// never comes): a reader of a log or a pipe sees each line when it is printed, as a terminal does,
// not only when the program ends (or never, when it is killed).
TEST_F(WindowRun, MessageLinesReachAPipeWhileTheProgramRuns) {
  if (!displayPrefix.empty()) GTEST_SKIP() << "needs a display (DISPLAY) to run the window on without a script";
  const std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::vector<std::string> argv = {POLVANDER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  xtest::Child program;
  ASSERT_TRUE(program.start(argv, {}, fifo, dir + "/err.txt", dir));
  // Read until start-up's last line is complete; a minute without a byte means the lines are held.
  const std::string last = "blobModel.build: ";
  std::string text;
  bool ended = false;
  while (!ended && (text.find(last) == std::string::npos || text.find('\n', text.find(last)) == std::string::npos)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ended = n == 0 || (n < 0 && errno != EAGAIN);
  }
  EXPECT_FALSE(program.ended()) << "the program ended before its lines were read";
  EXPECT_NE(text.find("frameCount = " + std::to_string(frameCount) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(last), std::string::npos) << "start-up's lines did not arrive while the program ran: " << text;
  program.stop();
  close(fd);
}

// A drag in the view whose last move and release fall in one scripted GUI frame ends where the
// same drag released a frame later does: a script has no batching that would hold the release
// back, so the view's mouse mode must take the cursor of the release itself. Seen in the traced
// rectangle and fixed points, and in the animation and cameras saved after the drag.
TEST_F(WindowRun, ViewDragsTakeTheCursorOfTheirRelease) {
  struct Case {
    const char* what;
    const char* key;     // held through the drag
    const char* button;  // that drags
  };
  const Case cases[] = {
      {"F + rectangle", "F", "left"},
      {"Control + left: the rig moves vertically", "Control", "left"},
      {"Control + right: the rig scales", "Control", "right"},
  };
  const std::vector<std::string> saved = {args[7], "calib/cam1.pkrc", "calib/cam2.pkrc", "calib/cam3.pkrc"};
  std::string original;
  for (size_t k = 1; k < saved.size(); ++k) original += readFile(capture + "/" + saved[k]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Released with the last move, and a frame after it: the view's trace from its mouse mode on
    // (mode, anchors, target, rectangle, fixed points), and the files saved.
    std::string view[2], files[2];
    xdrag::FrameTrace end;  // the view a frame after the later release
    for (int later = 0; later < 2; ++later) {
      const std::string copy = dir + "/drag_capture";
      std::filesystem::remove_all(copy);
      ASSERT_TRUE(apptest::copyFolder(capture, copy));
      std::vector<std::string> arguments = args;
      arguments[0] = copy;
      const std::string release = formatString("release %s\n", c.button);
      const RunResult r = runScript(formatString("window 1200 800\n"
                                                 "frame 3\nkeydown %s\nmove 300 200\npress %s\n"
                                                 "frame 4\nmove 520 470\n%s"
                                                 "frame 5\n%skeyup %s\n"
                                                 "frame 6\nclick 43\nclick 46\n"  // Save Animation, Save Cameras
                                                 "frame 7\n",
                                                 c.key, c.button, later ? "" : release.c_str(),
                                                 later ? release.c_str() : "", c.key),
                                    arguments);
      ASSERT_EQ(r.code, 0) << r.out << r.err;
      const std::vector<std::string> traced = xtest::linesStartingWith(r.out, "trace gui 5 ");
      ASSERT_EQ(traced.size(), 1u) << r.out;
      view[later] = traced[0].substr(traced[0].find(" mode "));
      end = xdrag::frameTraces(traced[0]).at(0);
      for (const std::string& name : saved) files[later] += readFile(copy + "/" + name) + "\n";
    }
    EXPECT_EQ(view[0], view[1]);
    EXPECT_TRUE(files[0] == files[1]) << "the saved animation or cameras differ";
    if (std::string(c.key) == "F") {
      EXPECT_GT(end.fixed, 20) << view[1];
      EXPECT_GT(end.rect[2] - end.rect[0], 30) << view[1];
    } else {
      EXPECT_EQ(files[1].find(original), std::string::npos) << "the cameras did not move";
    }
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

// A video of 1100 frames of the tiny capture's size, made once with the ffmpeg program (MJPEG:
// every packet a picture, so polvander counts all of them).
std::string longVideo() {
  static const std::string path = apptest::sharedFolder("app_window_long_video_1", [](const std::string& dir) {
    return std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 1100 "
                        "-c:v mjpeg -q:v 5 " +
                        apptest::quote(dir + "/long.avi"))
                           .c_str()) == 0;
  });
  return path.empty() ? path : path + "/long.avi";
}

// The first row of a screenshot is all the view's clear colour: the image does not cover it.
bool topRowIsClear(const Array2D<RGB8>& shot) {
  for (int x = 0; x < shot.width; ++x)
    for (int k = 0; k < 3; ++k)
      if (std::abs(static_cast<int>(shot(x, 0)[k]) - 92) > 2) return false;
  return shot.width > 0;
}

TEST_F(WindowRun, FrameLabelLeavesTheViewAloneAcrossFrameOneThousand) {
  const std::string video = longVideo();
  ASSERT_FALSE(video.empty()) << "cannot make the long video with ffmpeg";
  std::vector<std::string> arguments = args;
  for (int camera = std::atoi(args[2].c_str()); camera <= std::atoi(args[3].c_str()); ++camera)
    std::filesystem::copy_file(video, capture + "/video/long" + std::to_string(camera) + ".avi");
  arguments[4] = "video/long%d.avi";
  // Zoomed in at frame 995, then across 999/1000 both ways and to the last frame.
  const RunResult r = runScript(
      "window 1200 800\n"
      "frame 5\nset 7 995\nscreenshot gl fitted.png\n"
      "frame 6\nmove 500 380\nwheel 1200\n"
      "frame 8\nscreenshot gl z995.png\n"
      "frame 9\nset 7 1000\n"
      "frame 11\nscreenshot gl z1000.png\n"
      "frame 12\nset 7 1099\n"
      "frame 14\nscreenshot gl z1099.png\n"
      "frame 15\nset 7 999\n"
      "frame 17\nscreenshot gl z999.png\n"
      "frame 18\n",
      arguments, "GUI_TRACE=1");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("frameCount = 1100"), std::string::npos) << r.out;
  const Trace t = Trace::parse(r.out);
  ASSERT_GE(t.lastGui, 17) << r.out;
  EXPECT_EQ(t.ends.at(9).frame, 1000);
  EXPECT_EQ(t.ends.at(12).frame, 1099);
  EXPECT_EQ(t.ends.at(15).frame, 999);
  // The layout settles in the first frames and never changes after: not at frame 1000, not back at
  // 999; the frame label holds "Frame: 1099" on one line.
  const size_t settled = r.out.find("trace gui 4 ");
  ASSERT_NE(settled, std::string::npos);
  const auto before = xtest::tracedLayouts(r.out.substr(0, settled));
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(xtest::tracedLayouts(r.out.substr(settled)).empty()) << r.out.substr(settled);
  const xtest::Layout& l = before.back();
  const xtest::Rect label = l.rects.at(6), bar = l.rects.at(7), view = l.rects.at(4);
  EXPECT_GE(label.w, 70);
  EXPECT_EQ(label.h, bar.h) << "the frame label on one line, as high as the scroll bar";
  EXPECT_EQ(view.y + view.h + 4, label.y) << "the view ends right above the frame row";
  // The long labels of the panel wrap inside it instead.
  const xtest::Rect panel = l.rects.at(8);
  for (int id : {24, 26}) {
    const xtest::Rect wrapped = l.rects.at(id);
    EXPECT_LE(wrapped.x + wrapped.w, panel.x + panel.w) << id;
    EXPECT_GE(wrapped.h, 2 * 13) << id << ": two lines";
    EXPECT_GE(l.rects.at(id + 1).y, wrapped.y + wrapped.h) << id << ": the spin box below it";
  }
  // Zoom and pan are kept: the zoomed image still covers the whole view (a refitted one leaves a
  // margin of the clear colour).
  Array2D<RGB8> fitted;
  ASSERT_TRUE(loadImageRGB(&fitted, dir + "/fitted.png"));
  EXPECT_TRUE(topRowIsClear(fitted)) << "the fitted view has a margin";
  for (const char* name : {"z995.png", "z1000.png", "z1099.png", "z999.png"}) {
    Array2D<RGB8> shot;
    ASSERT_TRUE(loadImageRGB(&shot, dir + "/" + name)) << name;
    EXPECT_EQ(shot.width, view.w) << name;
    EXPECT_EQ(shot.height, view.h) << name;
    EXPECT_FALSE(topRowIsClear(shot)) << name << ": the zoom was lost";
  }
}

// The saves of the panel and the seek tables of start-up on the kinds of names a user's folder
// holds, under umask 027: links are followed and stay links, replaced files keep their modes, new
// files get 0640, and a FIFO or a name in a missing folder is refused with each save's own messages
// and left as it was.
TEST_F(WindowRun, SavesFollowLinksKeepModesAndRefuseSpecialFiles) {
  auto at = [&](const std::string& name) { return capture + "/" + name; };
  auto kind = [](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::string("missing");
    char text[40];
    std::snprintf(text, sizeof text, "%s %04o",
                  S_ISLNK(st.st_mode)    ? "link"
                  : S_ISFIFO(st.st_mode) ? "fifo"
                  : S_ISREG(st.st_mode)  ? "file"
                                         : "other",
                  S_ISLNK(st.st_mode) ? 0 : st.st_mode & 07777);
    return std::string(text);
  };
  auto inode = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  std::vector<std::string> arguments = args;
  // The animation a link into a folder that does not exist: start-up takes rest poses (there is no
  // such file), "Save Animation" cannot make its temporary there and must leave the link.
  arguments[7] = "take.sta";
  ASSERT_EQ(symlink("missing/take.sta", at("take.sta").c_str()), 0);
  // Calibration files: camera 1's of mode 0600, camera 2's a link into another folder.
  ASSERT_EQ(args[1], "calib/cam%d.pkrc");
  ASSERT_EQ(chmod(at("calib/cam1.pkrc").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(at("rig").c_str(), 0755), 0);
  ASSERT_EQ(rename(at("calib/cam2.pkrc").c_str(), at("rig/cam2.pkrc").c_str()), 0);
  ASSERT_EQ(chmod(at("rig/cam2.pkrc").c_str(), 0604), 0);
  ASSERT_EQ(symlink("../rig/cam2.pkrc", at("calib/cam2.pkrc").c_str()), 0);
  std::vector<Camera> loaded(3);
  std::vector<ino_t> inodes;
  for (int i = 0; i < 3; ++i) {
    const std::string name = at("calib/cam" + std::to_string(i + 1) + ".pkrc");
    ASSERT_TRUE(readCalibration(name, &loaded[i]));
    inodes.push_back(inode(name));
  }
  const std::string cam3Mode = kind(at("calib/cam3.pkrc"));
  // Camera 1's seek table a link to a FIFO; the others are made new.
  ASSERT_EQ(args[4], "video/cam%d.mp4");
  ASSERT_EQ(mkfifo(at("table.fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("../table.fifo", at("video/cam1.mp4.skt").c_str()), 0);
  // Export first to a FIFO, then through a link whose file does not exist yet.
  ASSERT_EQ(mkfifo((dir + "/fifo.fbx").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/exports").c_str(), 0755), 0);
  ASSERT_EQ(symlink("exports/scene.fbx", (dir + "/link.fbx").c_str()), 0);

  const std::string script = formatString(
      "window 1000 700\n"
      "frame 1\nclick 43\n"           // Save Animation
      "frame 2\nsave %s replace\nclick 44\n"  // Export Animation, twice: over the FIFO
      "frame 3\nsave %s\nclick 44\n"          // and through the link to nothing yet
      "frame 4\nclick 46\n"  // Save Cameras
      "frame 5\n",
      (dir + "/fifo.fbx").c_str(), (dir + "/link.fbx").c_str());
  const RunResult r = runScript(script, arguments, "umask 027 && ");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Trace::parse(r.out).lastGui, 5) << r.out;
  {
    SCOPED_TRACE("the animation's save is refused with the save's message and its reason");
    EXPECT_NE(r.out.find("take.sta was not stored!\ncannot create a temporary file beside missing/take.sta: No such "
                         "file or directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(kind(at("take.sta")), "link 0000");
    EXPECT_FALSE(std::filesystem::exists(at("missing")));
  }
  {
    SCOPED_TRACE("the seek table through a link to a FIFO is refused; the others are new files");
    EXPECT_NE(r.out.find("video/cam1.mp4.skt was not stored!\nvideo/../table.fifo is a FIFO, not a regular file\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(kind(at("video/cam1.mp4.skt")), "link 0000");
    EXPECT_EQ(kind(at("table.fifo")), "fifo 0600");
    EXPECT_EQ(kind(at("video/cam2.mp4.skt")), "file 0640");
    EXPECT_EQ(kind(at("video/cam3.mp4.skt")), "file 0640");
  }
  {
    SCOPED_TRACE("the export to a FIFO fails with the export's messages; the one through a link creates its file");
    const std::string refused =
        "Call to FbxExporter::Initialize() failed.\nError returned: " + dir +
        "/fifo.fbx is a FIFO, not a regular file\n\n\n\nAn error occurred while saving the scene...\n";
    EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
    EXPECT_EQ(kind(dir + "/fifo.fbx"), "fifo 0600");
    EXPECT_EQ(apptest::countOf(r.out, "Program Success!"), 1u) << r.out;
    EXPECT_EQ(kind(dir + "/link.fbx"), "link 0000");
    EXPECT_EQ(kind(dir + "/exports/scene.fbx"), "file 0640");
    EXPECT_EQ(readFile(dir + "/exports/scene.fbx").substr(0, 20), "Kaydara FBX Binary  ");
  }
  {
    SCOPED_TRACE("Save Cameras replaces each file, through the link, keeping its mode");
    EXPECT_NE(r.out.find("Saving calib/cam1.pkrc\nSaving calib/cam2.pkrc\nSaving calib/cam3.pkrc\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(kind(at("calib/cam1.pkrc")), "file 0600");
    EXPECT_EQ(kind(at("calib/cam2.pkrc")), "link 0000");
    EXPECT_EQ(kind(at("rig/cam2.pkrc")), "file 0604");
    EXPECT_EQ(kind(at("calib/cam3.pkrc")), cam3Mode);
    for (int i = 0; i < 3; ++i) {
      const std::string name = at("calib/cam" + std::to_string(i + 1) + ".pkrc");
      EXPECT_NE(inode(name), inodes[i]) << name << " was not replaced";
      Camera saved;
      ASSERT_TRUE(readCalibration(name, &saved)) << name;
      for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(saved.P.e[k], loaded[i].P.e[k], 1e-6 * std::fabs(loaded[i].P.e[k]) + 1e-12) << name << " " << k;
    }
  }
  EXPECT_EQ(apptest::countOf(r.out, "was not stored"), 2u) << r.out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

}  // namespace
