#include "tracker/app/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kernel/format.h"

namespace {

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

}  // namespace

bool isCameraPattern(const std::string& pattern) {
  int conversions = 0;
  const size_t n = pattern.size();
  for (size_t i = 0; i < n; ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    if (i < n && pattern[i] == '%') continue;
    while (i < n && isFlag(pattern[i])) ++i;
    while (i < n && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    if (i >= n || (pattern[i] != 'd' && pattern[i] != 'i')) return false;
    ++conversions;
  }
  return conversions == 1;
}

int parseCameraNumber(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool parseCommandLine(int argc, const char* const* argv, CommandLine* out) {
  if (argc < 9) return false;
  CommandLine c;
  c.dataPath = argv[1];
  c.calibrationPattern = argv[2];
  c.first = parseCameraNumber(argv[3]);
  c.last = parseCameraNumber(argv[4]);
  c.videoPattern = argv[5];
  c.backgroundPattern = argv[6];
  c.modelPath = argv[7];
  c.animationPath = argv[8];
  if (!isCameraPattern(c.calibrationPattern) || !isCameraPattern(c.videoPattern) ||
      !isCameraPattern(c.backgroundPattern))
    return false;
  // In 64 bits: last - first + 1 overflows int for numbers near the ends of its range.
  const long long count = static_cast<long long>(c.last) - c.first + 1;
  if (count < 1 || count > kMaxCameraCount) return false;
  *out = c;
  return true;
}

void printUsage(const char* program) {
  std::printf("usage:\n");
  std::printf("\t%s dataPath %%s/cam%%d.pkrc first last %%s/cam%%d.mp4 %%s/bkg%%d.png model.skin anim.sta\n", program);
}

std::string cameraFileName(const std::string& pattern, int number) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The pattern passed isCameraPattern: its only conversion takes this int.
  return formatString(pattern.c_str(), number);
#pragma GCC diagnostic pop
}
