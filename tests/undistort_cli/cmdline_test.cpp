/*
 * Checks the trebmix command-line parser, the 32-bit integer conversion and the settings echo.
 * Each parse goes through parse(), which builds a null-terminated argv from owned strings and
 * sends the parser's messages to an in-memory stream. It returns the exit code, the printed text
 * and the filled settings together. A rejection must return 1 with exactly one message, and an
 * acceptance must return -1 with nothing printed.
 */
#include "undistort/cmdline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The code starts at 0, which is neither expected result, so a wrong return value shows up in the
// checks.
struct ParseRun {
  int code = 0;
  std::string output;
  TrebmixSettings settings;
};

// Parses the arguments (program name first) and captures what the parser prints.
ParseRun parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  // data() hands out writable pointers into args' own buffers, so args must outlive argv; taking
  // args by value keeps them alive until parse returns.
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends in a null like a real main's, while the count passed below leaves the null out.
  argv.push_back(nullptr);
  ParseRun run;
  char* text = nullptr;
  size_t size = 0;
  // The buffer and size are settled only when the stream is closed, so the copy follows fclose and
  // the buffer is released with free().
  FILE* out = open_memstream(&text, &size);
  run.code = parseCommandLine(static_cast<int>(args.size()), argv.data(), run.settings, out);
  std::fclose(out);
  run.output.assign(text, size);
  std::free(text);
  return run;
}

const char* const kUsage =
    "usage: ./trebmix input.mp4 distcoefs.txt [options] output.mp4 [splits..]\n"
    "\n"
    "options:\n"
    "   -skip N    skip the first N frames\n"
    "   -crop X    keep only X percent of central pixels\n"
    "\n"
    "splits:\n"
    "   splitframe nextoutput.mp4 splitframe2 furtheroutput.mp4\n";

struct RejectCase {
  std::vector<std::string> args;  // after the program name
  std::string message;
};

TEST(CommandLine, RejectsWithTheMessagesAndCodeOne) {
  // Empty arguments are skipped, so "" before c.txt turns c.txt into the input. A missing option
  // value gets no "error:" prefix. Text that cannot be read as a number is quoted ('x5', '',
  // 99999999999), while in-range but invalid values (skip -1, crop 0 or 101) are not. After the
  // output, the split frames must be positive and strictly rising: 0 fails as #1, and 100 followed
  // by 100 or 50 fails as #2.
  const std::vector<RejectCase> cases = {
      {{}, kUsage},
      {{"in.mp4", "c.txt"}, kUsage},
      {{"-skip", "3", "in.mp4"}, "error: missing coefs file name\n"},
      {{"in.mp4", "c.txt", "-skip"}, "missing -skip argument\n"},
      {{"in.mp4", "c.txt", "-crop"}, "missing -crop argument\n"},
      {{"in.mp4", "c.txt", "-skip", "x5", "out.mp4"}, "error: bad -skip argument 'x5'\n"},
      {{"in.mp4", "-crop", "", "c.txt", "out.mp4"}, "error: bad -crop argument ''\n"},
      {{"in.mp4", "c.txt", "-skip", "99999999999", "out.mp4"}, "error: bad -skip argument '99999999999'\n"},
      {{"in.mp4", "c.txt", "-skip", "1"}, "error: missing output file name\n"},
      {{"", "c.txt", "-skip", "1"}, "error: missing coefs file name\n"},
      {{"-crop", "50", "", "c.txt"}, "error: missing coefs file name\n"},
      {{"-crop", "50", "-skip", "2"}, "error: missing input file name\n"},
      {{"in.mp4", "c.txt", "out.mp4", "-skip", "3"}, "error: failed to parse split frame number '-skip'\n"},
      {{"in.mp4", "c.txt", "-skip", "-1", "out.mp4"}, "error: bad -skip argument\n"},
      {{"in.mp4", "c.txt", "-crop", "0", "out.mp4"}, "error: bad -crop argument\n"},
      {{"in.mp4", "c.txt", "-crop", "101", "out.mp4"}, "error: bad -crop argument\n"},
      {{"in.mp4", "c.txt", "out.mp4", "abc"}, "error: failed to parse split frame number 'abc'\n"},
      {{"in.mp4", "c.txt", "out.mp4", "0", "b.mp4"}, "error: bad split argument #1: '0'\n"},
      {{"in.mp4", "c.txt", "out.mp4", "100", "b.mp4", "100"}, "error: bad split argument #2: '100'\n"},
      {{"in.mp4", "c.txt", "out.mp4", "100", "b.mp4", "50", "c.mp4"}, "error: bad split argument #2: '50'\n"},
  };
  // Each argument is wrapped in brackets for the failure note, so an empty one shows as [].
  for (const RejectCase& c : cases) {
    std::vector<std::string> args = {"./trebmix"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParseRun run = parse(args);
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(run.code, 1) << joined;
    EXPECT_EQ(run.output, c.message) << joined;
  }
}

struct AcceptCase {
  std::vector<std::string> args;
  int skip, crop;
  std::string input, coefs, output;
  std::vector<int> splitFrames;
  std::vector<std::string> splitOutputs;
};

TEST(CommandLine, AcceptsOptionsAnywhereBeforeTheOutputAndSplitPairs) {
  // Leading spaces, '+' and trailing text are taken ('5x' gives 5). After the output, arguments
  // alternate frame then name, so '-skip' and 'x' become split outputs. A last frame without a
  // name is kept, as with 7.
  const std::vector<AcceptCase> cases = {
      {{"in.mp4", "c.txt", "out.mp4"}, 0, 100, "in.mp4", "c.txt", "out.mp4", {}, {}},
      {{"-skip", "5x", "in.mp4", "-crop", "1", "c.txt", "out.mp4"}, 5, 1, "in.mp4", "c.txt", "out.mp4", {}, {}},
      {{"in.mp4", "c.txt", "-crop", " +100", "-skip", "0", "out.mp4"}, 0, 100, "in.mp4", "c.txt", "out.mp4", {}, {}},
      {{"in.mp4", "", "c.txt", "out.mp4"}, 0, 100, "in.mp4", "c.txt", "out.mp4", {}, {}},
      {{"in.mp4", "c.txt", "out.mp4", "100", "b.mp4", "250"},
       0,
       100,
       "in.mp4",
       "c.txt",
       "out.mp4",
       {100, 250},
       {"b.mp4"}},
      {{"in.mp4", "c.txt", "out.mp4", "7"}, 0, 100, "in.mp4", "c.txt", "out.mp4", {7}, {}},
      {{"in.mp4", "c.txt", "out.mp4", "1", "-skip", "2", "x"},
       0,
       100,
       "in.mp4",
       "c.txt",
       "out.mp4",
       {1, 2},
       {"-skip", "x"}},
  };
  for (const AcceptCase& c : cases) {
    std::vector<std::string> args = {"./trebmix"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParseRun run = parse(args);
    EXPECT_EQ(run.code, -1) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.settings.skip, c.skip);
    EXPECT_EQ(run.settings.crop, c.crop);
    EXPECT_EQ(run.settings.inputPath, c.input);
    EXPECT_EQ(run.settings.coefsPath, c.coefs);
    EXPECT_EQ(run.settings.outputPath, c.output);
    EXPECT_EQ(std::vector<int>(run.settings.splitFrames.begin(), run.settings.splitFrames.end()), c.splitFrames);
    EXPECT_EQ(run.settings.splitOutputs, c.splitOutputs);
  }
}

TEST(CommandLine, IntegerConversionFollowsTheStandardRules) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // A number needs at least one digit ('+' fails) and must fit int32: 2147483648 fails while
  // INT32_MIN parses.
  const Case cases[] = {{"42", true, 42},
                        {"  -7", true, -7},
                        {"5x", true, 5},
                        {"2147483647", true, INT32_MAX},
                        {"-2147483648", true, INT32_MIN},
                        {"2147483648", false, 0},
                        {"", false, 0},
                        {"+", false, 0},
                        {"x1", false, 0}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(parseInt32(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CommandLine, EchoesTheSettings) {
  TrebmixSettings s;
  s.inputPath = "a b.mp4";
  s.coefsPath = "c.txt";
  s.outputPath = "o.mp4";
  s.skip = 3;
  s.crop = 80;
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  printSettings(s, out);
  std::fclose(out);
  // Values are bracketed so spaces in paths stay visible, and a blank line ends the echo.
  EXPECT_EQ(std::string(text, size), "input =[a b.mp4]\ncoefs =[c.txt]\noutput=[o.mp4]\nskip  =[3]\ncrop  =[80]\n\n");
  std::free(text);
}

}  // namespace
