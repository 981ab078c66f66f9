// How a test runs a program that opens a window: on the display it has, or under xvfb-run.
#pragma once

#include <cstdlib>
#include <string>

// Sets prefix to the shell words to put before such a program: none when DISPLAY is set, else an
// xvfb-run call with a screen of the given size. False, prefix unchanged, when neither is there.
inline bool findDisplay(std::string& prefix, const char* screen = "1600x1000x24") {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    prefix.clear();
    return true;
  }
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) return false;
  prefix = std::string("xvfb-run -a -s '-screen 0 ") + screen + "'";
  return true;
}
