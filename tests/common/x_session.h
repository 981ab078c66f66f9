// Real X input for window tests: a private Xvfb server (so no other test's window takes the
// events), a program started on it with its output in a file, and XTest presses, moves, releases
// and key taps with chosen delays, as a person (or xdotool) would make them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/read_file.h"

extern char** environ;

namespace xtest {

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A child process; killed (TERM, then KILL) and reaped when it is still running at destruction.
struct Child {
  pid_t pid = -1;
  int status = -1;  // wait status once it ended

  // Starts argv with the current environment plus extra ("NAME=value"), stdout and stderr into
  // the given files (empty: inherited), in folder (empty: the current one).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extra, const std::string& out,
             const std::string& err, const std::string& folder = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& x : extra) {
      const std::string name = x.substr(0, x.find('=') + 1);
      for (auto it = env.begin(); it != env.end();) it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
      env.push_back(x);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The folder: through a shell-free chdir is not in posix_spawn; run "cd" via /bin/sh -c exec.
    std::vector<std::string> wrapped;
    if (!folder.empty()) {
      std::string cmd = "cd \"$0\" && exec \"$@\"";
      wrapped = {"/bin/sh", "-c", cmd, folder};
      for (const std::string& a : argv) wrapped.push_back(a);
      args.clear();
      for (const std::string& a : wrapped) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
    }
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid = -1;
    return pid > 0;
  }
  // True once it ended (status then holds its wait status).
  bool ended() {
    if (pid <= 0) return true;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) pid = -1;
    return pid <= 0;
  }
  // Waits up to seconds for the end; true when it ended.
  bool waitEnd(double seconds) {
    const double until = secondsNow() + seconds;
    while (!ended()) {
      if (secondsNow() > until) return false;
      sleepMs(20);
    }
    return true;
  }
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!waitEnd(3)) {
      kill(pid, SIGKILL);
      waitEnd(3);
    }
  }
  ~Child() { stop(); }
};

// A private Xvfb server and an X connection to it with XTest.
struct XServer {
  Child server;
  std::string display;  // ":N"
  Display* x = nullptr;

  // Starts Xvfb with a screen of w x h pixels; false when it cannot (no Xvfb, no XTest).
  bool start(int w, int h) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
    const std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           screen, "-nolisten", "tcp"};
    const bool started = server.start(argv, {}, "/dev/null", "/dev/null");
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Xvfb writes its display number when it accepts connections.
    while (started && poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    x = XOpenDisplay(display.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    return x && XTestQueryExtension(x, &event, &error, &major, &minor);
  }
  ~XServer() {
    if (x) XCloseDisplay(x);
    server.stop();
  }

  void moveTo(int px, int py) {
    XTestFakeMotionEvent(x, DefaultScreen(x), px, py, CurrentTime);
    XFlush(x);
  }
  void button(int b, bool down) {
    XTestFakeButtonEvent(x, static_cast<unsigned>(b), down ? True : False, CurrentTime);
    XFlush(x);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down ? True : False, CurrentTime);
    XFlush(x);
  }
  // A key tap held for holdMs, then a pause of gapMs.
  void tap(KeySym sym, int holdMs = 100, int gapMs = 100) {
    key(sym, true);
    sleepMs(holdMs);
    key(sym, false);
    sleepMs(gapMs);
  }
  // Types digits, letters and '_', one tap each (with Shift for upper case and '_').
  void type(const std::string& text, int holdMs = 100, int gapMs = 100) {
    for (char ch : text) {
      const bool shifted = ch == '_' || (ch >= 'A' && ch <= 'Z');
      const KeySym sym = ch == '_' ? XK_minus : static_cast<KeySym>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (shifted) key(XK_Shift_L, true);
      tap(sym, holdMs, shifted ? 20 : gapMs);
      if (shifted) {
        key(XK_Shift_L, false);
        sleepMs(gapMs);
      }
    }
  }
  // A left click at (px, py): press, hold holdMs, release, then after awayMs the cursor leaves to
  // (awayX, awayY).
  void click(int px, int py, int holdMs, int awayMs, int awayX, int awayY) {
    moveTo(px, py);
    sleepMs(30);
    button(1, true);
    sleepMs(holdMs);
    button(1, false);
    sleepMs(awayMs);
    moveTo(awayX, awayY);
  }
  // Wheel notches at the cursor: positive away from the user (X button 4), negative towards (5).
  void wheel(int notches) {
    const int b = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
      button(b, true);
      button(b, false);
      sleepMs(20);
    }
  }

  // The top-level window whose name contains part, or 0.
  Window findWindow(const std::string& part) {
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) && name) {
        if (std::string(name).find(part) != std::string::npos) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  // Moves window w to the origin and gives it w x h pixels (there is no window manager).
  void placeWindow(Window win, int w, int h) {
    XMoveResizeWindow(x, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(x);
  }
  // Pixels in the screen rectangle whose colour is within tol of (r, g, b) in every channel.
  int countColour(int px, int py, int w, int h, int r, int g, int b, int tol) {
    XImage* img = XGetImage(x, DefaultRootWindow(x), px, py, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    int n = 0;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        const unsigned long v = XGetPixel(img, i, j);
        const int pr = static_cast<int>((v >> 16) & 255), pg = static_cast<int>((v >> 8) & 255),
                  pb = static_cast<int>(v & 255);
        if (std::abs(pr - r) <= tol && std::abs(pg - g) <= tol && std::abs(pb - b) <= tol) ++n;
      }
    }
    XDestroyImage(img);
    return n;
  }
};

// Waits up to seconds for done() to hold, checking every 50 ms.
inline bool waitFor(double seconds, const std::function<bool()>& done) {
  const double until = secondsNow() + seconds;
  while (!done()) {
    if (secondsNow() > until) return false;
    sleepMs(50);
  }
  return true;
}

// True when a program's output (GUI_TRACE) ends with the widget library's "gui wait": it has
// taken every input event it was given and sleeps until the next, drawing nothing.
inline bool atRest(const std::string& out) {
  const std::string last = "gui wait\n";
  return out.size() >= last.size() && out.compare(out.size() - last.size(), last.size(), last) == 0;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// The widget library's traced layouts (GUI_TRACE) in a program's output, in order.
struct Layout {
  int w = 0, h = 0;
  std::map<int, Rect> rects;
};

// Lines of out that start with prefix.
inline std::vector<std::string> linesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

inline std::vector<Layout> tracedLayouts(const std::string& out) {
  std::vector<Layout> layouts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    Layout l;
    int id = 0;
    Rect r;
    if (std::sscanf(line.c_str(), "gui layout %d %d", &l.w, &l.h) == 2) {
      layouts.push_back(l);
    } else if (!layouts.empty() && std::sscanf(line.c_str(), "gui rect %d %d %d %d %d", &id, &r.x, &r.y, &r.w, &r.h) == 5) {
      layouts.back().rects[id] = r;
    }
  }
  return layouts;
}

// The latest traced thumb of scroll bar or frame id (GUI_TRACE) in a program's output; false
// when none was traced.
inline bool tracedThumb(const std::string& out, int id, Rect* thumb) {
  bool found = false;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    int traced = 0;
    Rect r;
    if (std::sscanf(line.c_str(), "gui thumb %d %d %d %d %d", &traced, &r.x, &r.y, &r.w, &r.h) == 5 && traced == id) {
      *thumb = r;
      found = true;
    }
  }
  return found;
}

}  // namespace xtest
