/*
 * Parses and checks the eight arguments: camera numbers are read with strtol and clamped to int,
 * the camera count is computed in 64 bits and bounded, then each of the three file-name patterns
 * must hold exactly one int conversion and is trial-formatted for every camera number before the
 * filled CommandLine is copied out. cameraFileName depends on that check, because it hands the
 * pattern to formatString as the format.
 */
#include "tracker/app/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kernel/format.h"

namespace {

// The printf flag characters that may follow a '%' before the width.
bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

}  // namespace

bool isCameraPattern(const std::string& pattern) {
  int conversions = 0;
  const size_t n = pattern.size();
  for (size_t i = 0; i < n; ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    // "%%" is a literal percent and counts as no conversion, so "a%%b%03d" holds exactly one.
    if (i < n && pattern[i] == '%') continue;
    while (i < n && isFlag(pattern[i])) ++i;
    while (i < n && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    // A trailing lone '%', a precision, a length modifier or any other conversion letter refuses
    // the pattern, so only one int argument is ever consumed.
    if (i >= n || (pattern[i] != 'd' && pattern[i] != 'i')) return false;
    ++conversions;
  }
  return conversions == 1;
}

int parseCameraNumber(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  // strtol returns a long, which may be wider than int; with a 64-bit long, "5000000000" gives
  // INT_MAX here.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

namespace {

// Why a file-name pattern cannot name the files of cameras first .. last, or "" when it can.
std::string patternProblem(const std::string& pattern, int first, int last) {
  if (!isCameraPattern(pattern)) return "must hold exactly one integer conversion for the camera number";
  // A long long counter, so ++number cannot overflow when last is INT_MAX.
  for (long long number = first; number <= last; ++number) {
    const std::string name = cameraFileName(pattern, static_cast<int>(number));
    if (name.empty() || name.size() > kMaxCameraFileName)
      return formatString("cannot be formatted into a file name of 1 to %zu characters for camera %lld",
                          kMaxCameraFileName, number);
  }
  return "";
}

}  // namespace

bool parseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* refusal) {
  std::string ignored;
  // With no refusal given, messages go to a local string, so the code below can always assign why.
  std::string& why = refusal ? *refusal : ignored;
  why.clear();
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
  // In 64 bits: last - first + 1 overflows int for numbers near the ends of its range.
  const long long count = static_cast<long long>(c.last) - c.first + 1;
  if (count < 1 || count > kMaxCameraCount) {
    why = formatString("refused arguments 3 and 4 (first and last camera) \"%s\" \"%s\": the camera count must be 1 to %d",
                       argv[3], argv[4], kMaxCameraCount);
    return false;
  }
  // Patterns are checked in argument order, and only the first one that fails is reported.
  const struct {
    int index;
    const char* role;
    const std::string& pattern;
  } patterns[] = {{2, "calibration file pattern", c.calibrationPattern},
                  {5, "video file pattern", c.videoPattern},
                  {6, "background image pattern", c.backgroundPattern}};
  for (const auto& p : patterns) {
    const std::string problem = patternProblem(p.pattern, c.first, c.last);
    if (problem.empty()) continue;
    why = formatString("refused argument %d (%s) \"%s\": it %s", p.index, p.role, p.pattern.c_str(), problem.c_str());
    return false;
  }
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
