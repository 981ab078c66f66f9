// Real-input measurements of a polvander binary on a private Xvfb (XTest events, as a person
// makes them):
//
//   bench_gui_input clicks POLVANDER CAPTURE FRAME_PACE_SO PACE_MS AWAY_MS [BOX_X BOX_Y BOX_SIZE]
//     6 clicks (0.1 s press) on the "Hide Video" check box while the program is held to one GUI
//     frame per PACE_MS by the preload library; the cursor leaves AWAY_MS after each release.
//     The box's place comes from the widget library's layout trace, or from the arguments for a
//     binary that has none. A click counts when the box's check mark (read from the screen)
//     changed after it. Prints "clicks PACE_MS AWAY_MS registered N of 6".
//   bench_gui_input idle POLVANDER CAPTURE SECONDS
//     CPU time and frames of the program over SECONDS of idling (nothing clicked, nothing
//     running): first of the main window, then of the open file dialog ("Export Animation"
//     clicked, then left alone for 12 s, past the 10 s in which the caret of its name field
//     still blinks after the last input). CPU time is utime + stime of /proc/<pid>/stat; the frames are
//     counted by the preload library frame_count.cpp (bench/gui_input/). Prints "idle window cpu
//     P % frames F/s" and "idle dialog cpu P % frames F/s".
//   bench_gui_input drags POLVANDER CAPTURE FRAME_PACE_SO [REPEATS]
//     Drags of about 0.5 s at low frame rates, REPEATS times each (default 3), with the release
//     50 ms after the last move and with the last move and the release in one burst: the frame
//     scroll bar's thumb to either end, an anchor 200 px up (Show Mesh on), an F rectangle around
//     the body, and the side panel's bar at 800x600. Prints one line a drag: what it ended in
//     and what it should have. Needs a binary that traces its drags (POLVANDER_TRACE) and its
//     scroll bars' thumbs (GUI_TRACE "gui thumb" lines, where the thumb drags start) and a
//     capture from make_capture without an animation file (the body in its rest pose).
//
// CAPTURE is a folder with capture.txt (the eight arguments, one a line); it is used as it is.
// POLVANDER and CAPTURE may be relative to the current folder (the program runs in CAPTURE).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/window_drags.h"
#include "tests/common/x_session.h"
#include "tools/program_usage.h"

namespace {

std::vector<std::string> captureArguments(const std::string& capture) {
  std::vector<std::string> args;
  std::ifstream in(capture + "/capture.txt");
  for (std::string line; std::getline(in, line);) args.push_back(line);
  if (!args.empty()) args[0] = capture;
  return args;
}

struct Run {
  xtest::XServer x;
  xtest::Child program;
  std::string out;
};

// Starts polvander on the capture with extra environment; waits for its window and its first
// frames. False when something is missing.
bool startProgram(Run& run, const std::string& polvanderPath, const std::string& capturePath,
                  const std::vector<std::string>& env) {
  if (!run.x.start(1600, 1000)) return false;
  // The program starts in the capture folder: names relative to here must not reach it.
  std::error_code error;
  const std::string polvander = std::filesystem::absolute(polvanderPath, error).string();
  const std::string capture = std::filesystem::absolute(capturePath, error).string();
  if (error) return false;
  std::vector<std::string> argv = {polvander};
  for (const std::string& a : captureArguments(capture)) argv.push_back(a);
  if (argv.size() != 9) return false;
  char name[] = "/tmp/bench_gui_input_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  run.out = name;
  std::vector<std::string> all = {"DISPLAY=" + run.x.display, "GUI_TRACE=1"};
  all.insert(all.end(), env.begin(), env.end());
  if (!run.program.start(argv, all, run.out, "/dev/null", capture)) return false;
  if (!xtest::waitFor(180, [&] { return run.x.findWindow("Bexolant") != 0; })) return false;
  xtest::sleepMs(3000);
  return true;
}

// The check mark's pixels in the box (ImGui's dark style draws it in (66, 150, 250)).
bool boxChecked(Run& run, int x, int y, int size) { return run.x.countColour(x, y, size, size, 66, 150, 250, 40) >= 3; }

int clicks(const std::string& polvander, const std::string& capture, const std::string& pace, int paceMs, int awayMs,
           int boxX, int boxY, int boxSize) {
  Run run;
  if (!startProgram(run, polvander, capture, {"LD_PRELOAD=" + pace, "FRAME_PACE_MS=" + std::to_string(paceMs)}))
    return -1;
  xtest::sleepMs(4 * paceMs);
  const auto layouts = xtest::tracedLayouts(readFile(run.out));
  if (!layouts.empty() && layouts.back().rects.count(13)) {
    const xtest::Rect r = layouts.back().rects.at(13);
    boxX = r.x;
    boxY = r.y;
    boxSize = r.h;
  }
  std::remove(run.out.c_str());
  if (boxSize <= 0) return -1;
  bool state = boxChecked(run, boxX, boxY, boxSize);
  int registered = 0;
  for (int i = 0; i < 6; ++i) {
    run.x.click(boxX + boxSize / 2, boxY + boxSize / 2, 100, awayMs, 400, 400);
    xtest::sleepMs(8 * paceMs + 500);
    const bool now = boxChecked(run, boxX, boxY, boxSize);
    registered += now != state;
    state = now;
  }
  return registered;
}

// utime + stime of a process in clock ticks, -1 when it cannot be read.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// The frames counted so far in the frame_count library's file.
std::uint64_t framesDrawn(const std::string& countFile) {
  std::uint64_t n = 0;
  std::ifstream in(countFile, std::ios::binary);
  in.read(reinterpret_cast<char*>(&n), sizeof n);
  return n;
}

struct Idle {
  double cpu = -1;     // % of one core
  double frames = -1;  // a second
};

// The program's CPU time and frames over the next seconds.
Idle measureIdle(Run& run, const std::string& countFile, int seconds) {
  Idle idle;
  const long before = cpuTicks(run.program.pid);
  const std::uint64_t framesBefore = framesDrawn(countFile);
  xtest::sleepMs(seconds * 1000);
  const long after = cpuTicks(run.program.pid);
  const std::uint64_t framesAfter = framesDrawn(countFile);
  if (before < 0 || after < 0) return idle;
  idle.cpu = 100.0 * (after - before) / (static_cast<double>(sysconf(_SC_CLK_TCK)) * seconds);
  idle.frames = static_cast<double>(framesAfter - framesBefore) / seconds;
  return idle;
}

// The main window at rest, then the file dialog of "Export Animation" (id 44) at rest; false
// when a run cannot be made.
bool idle(const std::string& polvander, const std::string& capture, int seconds, Idle* window, Idle* dialog) {
  Run run;
  char countName[] = "/tmp/bench_gui_frames_XXXXXX";
  const int fd = mkstemp(countName);
  if (fd < 0) return false;
  close(fd);
  const std::string countFile = countName;
  const bool started =
      startProgram(run, polvander, capture, {"LD_PRELOAD=" FRAME_COUNT_PATH, "FRAME_COUNT_FILE=" + countFile});
  bool made = false;
  if (started) {
    xtest::sleepMs(2000);
    *window = measureIdle(run, countFile, seconds);
    const auto layouts = xtest::tracedLayouts(readFile(run.out));
    if (!layouts.empty() && layouts.back().rects.count(44)) {
      const xtest::Rect button = layouts.back().rects.at(44);
      run.x.click(button.cx(), button.cy(), 100, 50, 800, 500);
      made = xtest::waitFor(60, [&] { return readFile(run.out).find("gui dialog open") != std::string::npos; });
    }
    if (made) {
      // At rest: 2 s, and the 10 s in which the name field's caret still blinks after the click.
      xtest::sleepMs(12000);
      *dialog = measureIdle(run, countFile, seconds);
    }
  }
  std::remove(run.out.c_str());
  std::remove(countFile.c_str());
  return made && window->cpu >= 0 && dialog->cpu >= 0;
}

// Waits until the traced layout has stayed the same for a while; false when there is none.
bool settleLayout(Run& run, int paceMs) {
  size_t layouts = 0;
  return xtest::waitFor(180, [&] {
    const size_t before = layouts;
    layouts = xtest::tracedLayouts(readFile(run.out)).size();
    if (layouts != before) xtest::sleepMs(4 * paceMs + 1000);
    return layouts == before && layouts > 0;
  });
}

// One program run at paceMs per GUI frame (in a w x h window, 0: the screen) making the drags in
// order; prints a line for each.
bool drags(const std::string& polvander, const std::string& capture, const std::string& pace, int paceMs, int w, int h,
           const std::vector<std::pair<xdrag::Drag, int>>& list) {
  Run run;
  if (!startProgram(run, polvander, capture,
                    {"LD_PRELOAD=" + pace, "FRAME_PACE_MS=" + std::to_string(paceMs), "POLVANDER_TRACE=1"}))
    return false;
  const auto out = [&] { return readFile(run.out); };
  int frameCount = 0;
  const size_t at = out().find("frameCount = ");
  if (at == std::string::npos || std::sscanf(out().c_str() + at, "frameCount = %d", &frameCount) != 1) return false;
  if (!settleLayout(run, paceMs)) return false;
  if (w > 0) {
    const Window win = run.x.findWindow("Bexolant");
    run.x.placeWindow(win, w, h);
    if (!xtest::waitFor(60, [&] {
          const auto l = xtest::tracedLayouts(out());
          return !l.empty() && l.back().w == w && l.back().h == h;
        }))
      return false;
    settleLayout(run, paceMs);
  }
  const auto layout = [&] { return xtest::tracedLayouts(out()).back(); };
  xdrag::Scene scene;
  if (!xdrag::makeScene(capture, layout(), frameCount, &scene)) return false;
  xdrag::PanelEnds panel;
  const auto settled = [&] {
    xtest::sleepMs(4 * paceMs + 1000);
    return layout();
  };
  if (w > 0 && !xdrag::panelEnds(run.x, out, scene, settled, &panel)) return false;
  const auto click = [&](int id) {
    const xtest::Rect box = layout().rects.at(id);
    run.x.click(box.cx(), box.cy(), 100, 50, scene.view.cx(), scene.view.cy());
    xtest::sleepMs(4 * paceMs + 500);
  };
  bool meshShown = false;
  for (const auto& [drag, restMs] : list) {
    if (drag == xdrag::Drag::Anchor && !meshShown) {
      click(14);  // Show Mesh
      click(23);  // Optimize Scale off: "Reset Pose" then undoes all an anchor fit did
      meshShown = true;
    }
    const xdrag::Outcome o = xdrag::runDrag(run.x, out, scene, drag, 50, restMs, 6, 90, panel);
    if (drag == xdrag::Drag::Anchor) {
      click(10);  // Clear Anchors
      click(40);  // Reset Pose: the next anchor starts from the rest pose again
    }
    const bool panelDrag = drag == xdrag::Drag::PanelHalf || drag == xdrag::Drag::PanelBack;
    const bool right = drag == xdrag::Drag::Anchor || drag == xdrag::Drag::Rectangle
                           ? o.error <= 0.05
                           : std::abs(o.got - o.want) <= 1 &&
                                 (!panelDrag || o.error <= 1.0 + static_cast<double>(panel.over()) / panel.travel());
    std::printf("drag \"%s\" %.2f frames/s release %s: %s got %g want %g%s %s\n", xdrag::dragName(drag),
                1000.0 / paceMs, restMs > 0 ? "50 ms after" : "with the last move", right ? "right" : "WRONG", o.got,
                o.want, drag == xdrag::Drag::Rectangle ? " (fixed points)" : "", o.detail.c_str());
    std::fflush(stdout);
  }
  std::remove(run.out.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: bench_gui_input clicks POLVANDER CAPTURE FRAME_PACE_SO PACE_MS AWAY_MS [BOX_X BOX_Y BOX_SIZE]\n"
      "       bench_gui_input idle POLVANDER CAPTURE SECONDS\n"
      "       bench_gui_input drags POLVANDER CAPTURE FRAME_PACE_SO [REPEATS]\n";
  answerUsage(argc, argv, usage);
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 6 && a[0] == "clicks") {
    const int paceMs = std::atoi(a[4].c_str()), awayMs = std::atoi(a[5].c_str());
    int bx = 0, by = 0, bs = 0;
    if (a.size() >= 9) {
      bx = std::atoi(a[6].c_str());
      by = std::atoi(a[7].c_str());
      bs = std::atoi(a[8].c_str());
    }
    const int n = clicks(a[1], a[2], a[3], paceMs, awayMs, bx, by, bs);
    if (n < 0) {
      std::fprintf(stderr, "bench_gui_input: the run could not be made\n");
      return 1;
    }
    std::printf("clicks %d %d registered %d of 6\n", paceMs, awayMs, n);
    return 0;
  }
  if (a.size() == 4 && a[0] == "idle") {
    Idle window, dialog;
    if (!idle(a[1], a[2], std::max(1, std::atoi(a[3].c_str())), &window, &dialog)) {
      std::fprintf(stderr, "bench_gui_input: the run could not be made\n");
      return 1;
    }
    std::printf("idle window cpu %.2f %% frames %.2f/s\n", window.cpu, window.frames);
    std::printf("idle dialog cpu %.2f %% frames %.2f/s\n", dialog.cpu, dialog.frames);
    return 0;
  }
  if ((a.size() == 4 || a.size() == 5) && a[0] == "drags") {
    using D = xdrag::Drag;
    const int repeats = a.size() == 5 ? std::max(1, std::atoi(a[4].c_str())) : 3;
    struct Row {
      int paceMs, w, h;
      D drag;
    };
    // The drags and frame rates at which their ends were lost.
    const Row rows[] = {{625, 0, 0, D::ThumbToEnd},  {833, 0, 0, D::ThumbToEnd}, {833, 0, 0, D::Anchor},
                        {800, 0, 0, D::Rectangle},   {625, 0, 0, D::Rectangle},  {1500, 800, 600, D::PanelHalf}};
    for (const Row& row : rows) {
      std::vector<std::pair<D, int>> list;
      for (int rest : {50, 0})
        for (int i = 0; i < repeats; ++i) {
          list.push_back({row.drag, rest});
          // Back to where the next one starts: the thumb to frame 0, the panel to its top.
          if (row.drag == D::ThumbToEnd) list.push_back({D::ThumbToStart, rest});
          if (row.drag == D::PanelHalf) list.push_back({D::PanelBack, rest});
        }
      if (!drags(a[1], a[2], a[3], row.paceMs, row.w, row.h, list)) {
        std::fprintf(stderr, "bench_gui_input: the run could not be made\n");
        return 1;
      }
    }
    return 0;
  }
  if (a.empty()) {
    // Run without arguments among the other benchmarks: it needs a binary and a capture.
    std::printf("bench_gui_input: skipped (it measures a given polvander binary; see its arguments)\n");
    return 0;
  }
  std::fputs(usage, stderr);
  return 2;
}
