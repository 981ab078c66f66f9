/*
 * Parses the trebmix command line into TrebmixSettings: options and three paths first, then split
 * pairs of a frame number and an output path. parseCommandLine calls scanArguments, checks that
 * the paths are present and the options in range, then calls parseSplits. Messages go to the given
 * stream. The result is -1 when the run may continue, otherwise exit code 1.
 */
#include "undistort/cmdline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool parseInt32(const char* text, int32_t& value) {
  // errno is cleared so that an ERANGE seen afterwards comes from this call only.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return false;  // no digits (strtoll skipped only white space and a sign)
  // The range check runs in long long: "3000000000" converts without ERANGE but is above
  // INT32_MAX, so it fails.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool parseIntOption(int argc, char** argv, int& pos, const char* name, int32_t& value, bool& error, FILE* out) {
  // Only an exact match counts, so "-skip5" is taken as a path.
  if (std::strcmp(argv[pos], name) != 0) return false;
  ++pos;
  if (pos >= argc) {
    std::fprintf(out, "missing %s argument\n", name);
    error = true;
    // A match is reported even on error, so the caller never takes the option name as a path.
    return true;
  }
  if (!parseInt32(argv[pos], value)) {
    std::fprintf(out, "error: bad %s argument '%s'\n", name, argv[pos]);
    error = true;
  }
  return true;
}

void printUsage(const char* program, FILE* out) {
  std::fprintf(out, "usage: %s input.mp4 distcoefs.txt [options] output.mp4 [splits..]\n", program);
  std::fprintf(out, "\n");
  std::fprintf(out, "options:\n");
  std::fprintf(out, "   -skip N    skip the first N frames\n");
  std::fprintf(out, "   -crop X    keep only X percent of central pixels\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "splits:\n");
  std::fprintf(out, "   splitframe nextoutput.mp4 splitframe2 furtheroutput.mp4");
  std::fprintf(out, "\n");
}

// Scans options and the three paths; returns the position after the output path, or -1 on an option error.
static int scanArguments(int argc, char** argv, TrebmixSettings& s, FILE* out) {
  int pos = 1;
  while (pos < argc) {
    bool error = false;
    if (parseIntOption(argc, argv, pos, "-skip", s.skip, error, out) ||
        parseIntOption(argc, argv, pos, "-crop", s.crop, error, out)) {
      if (error) return -1;
      // On a match pos was left on the value; this steps past it.
      ++pos;
      continue;
    }
    // Non-option words fill input, coefs and output in that order; the scan stops after the
    // output, so anything later is read as splits.
    std::string* slot = s.inputPath.empty() ? &s.inputPath : s.coefsPath.empty() ? &s.coefsPath : &s.outputPath;
    *slot = argv[pos++];
    if (!s.outputPath.empty()) break;
  }
  return pos;
}

// Parses the split pairs from argv[pos] on; returns false after printing the error.
static bool parseSplits(int argc, char** argv, int pos, TrebmixSettings& s, FILE* out) {
  while (pos < argc) {
    int32_t frame = 0;
    if (!parseInt32(argv[pos], frame)) {
      std::fprintf(out, "error: failed to parse split frame number '%s'\n", argv[pos]);
      return false;
    }
    // Split frames must be at least 1 and strictly increasing: "5 a.mp4 5 b.mp4" fails at the
    // second 5.
    if (frame < 1 || (!s.splitFrames.empty() && frame <= s.splitFrames.back())) {
      std::fprintf(out, "error: bad split argument #%d: '%d'\n", static_cast<int>(s.splitFrames.size()) + 1, frame);
      return false;
    }
    s.splitFrames.push_back(frame);
    // A last frame without an output is accepted, which leaves splitOutputs one entry shorter.
    if (++pos >= argc) break;
    s.splitOutputs.push_back(argv[pos++]);
  }
  return true;
}

int parseCommandLine(int argc, char** argv, TrebmixSettings& s, FILE* out) {
  // Fewer than four entries cannot hold the program name and three paths.
  if (argc < 4) {
    printUsage(argc > 0 ? argv[0] : "trebmix", out);
    return 1;
  }
  const int pos = scanArguments(argc, argv, s, out);
  if (pos < 0) return 1;
  const char* message = nullptr;
  if (s.inputPath.empty()) {
    message = "error: missing input file name\n";
  } else if (s.coefsPath.empty()) {
    message = "error: missing coefs file name\n";
  } else if (s.outputPath.empty()) {
    message = "error: missing output file name\n";
  } else if (s.skip < 0) {
    message = "error: bad -skip argument\n";
  } else if (s.crop < 1 || s.crop > 100) {
    message = "error: bad -crop argument\n";
  }
  if (message) {
    std::fputs(message, out);
    return 1;
  }
  if (!parseSplits(argc, argv, pos, s, out)) return 1;
  return -1;
}

void printSettings(const TrebmixSettings& s, FILE* out) {
  std::fprintf(out, "input =[%s]\n", s.inputPath.c_str());
  std::fprintf(out, "coefs =[%s]\n", s.coefsPath.c_str());
  std::fprintf(out, "output=[%s]\n", s.outputPath.c_str());
  std::fprintf(out, "skip  =[%d]\n", s.skip);
  std::fprintf(out, "crop  =[%d]\n", s.crop);
  std::fprintf(out, "\n");
}
