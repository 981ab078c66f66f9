// The command line's checks and the frame steps of the main loop.
#include "tracker/app/command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tracker/app/frame_steps.h"

// A pattern is accepted when it holds exactly one d or i conversion, with optional flags and a
// decimal width. Any number of "%%" pairs may surround it.
TEST(CameraPattern, OneIntConversionWithFlagsAndWidth) {
  struct Case {
    const char* pattern;
    bool accepted;
  };
  const Case cases[] = {
      {"calib/cam%d.pkrc", true},
      {"%d", true},
      {"cam%03d.mp4", true},
      {"cam%-4i.png", true},
      {"cam%+ #0d.png", true},
      {"100%%/cam%d.png", true},
      {"cam%d%%", true},
      {"%s/cam%d.pkrc", false},  // the usage text's own form: %s would read a missing argument
      {"cam%d_%d.mp4", false},
      {"cam%n.png", false},
      {"cam%d%n.png", false},
      {"cam.png", false},
      {"cam%%d.png", false},  // "%%d" is literal text: no conversion left
      {"cam%ld.png", false},
      {"cam%x.png", false},
      {"cam%*d.png", false},
      {"cam%.3d.png", false},
      {"cam%5$d.png", false},
      {"cam%", false},
      {"cam%0", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isCameraPattern(c.pattern), c.accepted) << c.pattern;
}

// The whole string is checked, past the NUL, and "%" followed by NUL is no conversion.
TEST(CameraPattern, EmbeddedNulEndsNothing) {
  const std::string pattern("cam%\0d.png", 10);
  EXPECT_FALSE(isCameraPattern(pattern));
}

TEST(CameraPattern, NamesFollowThePattern) {
  EXPECT_EQ(cameraFileName("video/cam%d.mp4", 3), "video/cam3.mp4");
  // "%%" prints one percent sign and "%03d" pads 7 to "007". "%-3i" left-justifies -2 in three
  // columns, giving "-2 ".
  EXPECT_EQ(cameraFileName("100%%/c%03d", 7), "100%/c007");
  EXPECT_EQ(cameraFileName("c%-3i|", -2), "c-2 |");
}

// Leading blanks are skipped and reading stops at the first non-digit. Text without digits gives
// 0, and out-of-range values clamp to INT_MAX or INT_MIN.
TEST(CameraNumber, ReadLikeTheCLibrary) {
  EXPECT_EQ(parseCameraNumber("12"), 12);
  EXPECT_EQ(parseCameraNumber("  -3"), -3);
  EXPECT_EQ(parseCameraNumber("7abc"), 7);
  EXPECT_EQ(parseCameraNumber("abc"), 0);
  EXPECT_EQ(parseCameraNumber("99999999999999999999"), INT_MAX);
  EXPECT_EQ(parseCameraNumber("-99999999999999999999"), INT_MIN);
}

namespace {

// The program name is prepended so that argument numbers in refusals count from 1, as in argv.
bool parse(std::vector<const char*> args, CommandLine* out, std::string* refusal = nullptr) {
  args.insert(args.begin(), "polvander");
  return parseCommandLine(static_cast<int>(args.size()), args.data(), out, refusal);
}

}  // namespace

TEST(CommandLineParse, EightArgumentsInOrder) {
  CommandLine c;
  // A ninth argument is ignored.
  ASSERT_TRUE(parse({"data", "c/cam%d.pkrc", "1", "4", "v/cam%d.mp4", "b/bkg%d.png", "m.skin", "a.sta", "extra"}, &c));
  EXPECT_EQ(c.dataPath, "data");
  EXPECT_EQ(c.calibrationPattern, "c/cam%d.pkrc");
  EXPECT_EQ(c.first, 1);
  EXPECT_EQ(c.last, 4);
  EXPECT_EQ(c.videoPattern, "v/cam%d.mp4");
  EXPECT_EQ(c.backgroundPattern, "b/bkg%d.png");
  EXPECT_EQ(c.modelPath, "m.skin");
  EXPECT_EQ(c.animationPath, "a.sta");
}

// A refused line leaves the output untouched and gives a one-line refusal naming the argument(s).
// Seven arguments return false with an empty refusal.
TEST(CommandLineParse, RefusedLines) {
  struct Case {
    const char* why;
    std::vector<const char*> args;
    const char* refusalStart;  // the refusal line begins so ("" for no line)
  };
  const Case cases[] = {
      {"seven arguments", {"d", "c%d", "1", "2", "v%d", "b%d", "m"}, ""},
      {"calibration pattern", {"d", "%s/cam%d.pkrc", "1", "2", "v%d", "b%d", "m", "a"}, "refused argument 2 "},
      {"video pattern", {"d", "c%d", "1", "2", "v%d%d", "b%d", "m", "a"}, "refused argument 5 "},
      {"background pattern", {"d", "c%d", "1", "2", "v%d", "b%n", "m", "a"}, "refused argument 6 "},
      {"no camera", {"d", "c%d", "3", "2", "v%d", "b%d", "m", "a"}, "refused arguments 3 and 4 "},
      {"numbers that are no numbers", {"d", "c%d", "x", "-1", "v%d", "b%d", "m", "a"}, "refused arguments 3 and 4 "},
      {"absurd count", {"d", "c%d", "1", "100000", "v%d", "b%d", "m", "a"}, "refused arguments 3 and 4 "},
      {"count past the int range", {"d", "c%d", "-2147483648", "2147483647", "v%d", "b%d", "m", "a"},
       "refused arguments 3 and 4 "},
      // Names that cannot be made: a width past what formatting gives, or past any path length.
      {"width past formatting", {"d", "calib/cam%20000000d.pkrc", "1", "4", "v%d", "b%d", "m", "a"},
       "refused argument 2 "},
      {"width past a path", {"d", "c%d", "1", "4", "v%5000d", "b%d", "m", "a"}, "refused argument 5 "},
  };
  for (const Case& c : cases) {
    CommandLine out;
    out.dataPath = "untouched";
    std::string refusal = "stale";
    EXPECT_FALSE(parse(c.args, &out, &refusal)) << c.why;
    EXPECT_EQ(out.dataPath, "untouched") << c.why;
    EXPECT_EQ(refusal.rfind(c.refusalStart, 0), 0u) << c.why << ": " << refusal;
    EXPECT_EQ(refusal.empty(), *c.refusalStart == 0) << c.why << ": " << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << "one line";
  }
  // The longest name that can still be a path passes.
  CommandLine wide;
  std::string none = "stale";
  // "%4095d" makes a 4095-character name and passes; "c%4095d" makes 4096 and is refused.
  EXPECT_TRUE(parse({"d", "%4095d", "1", "4", "v%d", "b%d", "m", "a"}, &wide, &none));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(parse({"d", "c%4095d", "1", "4", "v%d", "b%d", "m", "a"}, &wide));
  CommandLine out;
  EXPECT_TRUE(parse({"d", "c%d", "0", "0", "v%d", "b%d", "m", "a"}, &out));    // one camera
  // "x" reads as 0, so 0..255 gives 256 cameras; 256 would give 257.
  EXPECT_TRUE(parse({"d", "c%d", "x", "255", "v%d", "b%d", "m", "a"}, &out));  // 0 .. 255: the largest count
  EXPECT_FALSE(parse({"d", "c%d", "x", "256", "v%d", "b%d", "m", "a"}, &out));
}

// A step moves the frame by the direction when the next frame lies inside 0..frameCount-1.
// Otherwise the direction becomes 0 and the frame stays. A frame already outside, or direction 0,
// also stops without moving.
TEST(TrackingStep, MovesAndStopsAtTheEnds) {
  struct Case {
    int frame, direction, frameCount;
    int frameAfter, directionAfter;
  };
  const Case cases[] = {
      {3, +1, 10, 4, +1},  {3, -1, 10, 2, -1},  {9, +1, 10, 9, 0},  // "Track >>" on the last frame stops there
      {0, -1, 10, 0, 0},                                            // "<< Track" on frame 0 stays at 0
      {8, +1, 10, 9, +1},  {1, -1, 10, 0, -1},  {0, +1, 1, 0, 0},   // a one-frame video
      {12, +1, 10, 12, 0}, {-1, -1, 10, -1, 0}, {5, 0, 10, 5, 0},   // outside: stops without moving
  };
  for (const Case& c : cases) {
    int frame = c.frame, direction = c.direction;
    stepTracking(frame, direction, c.frameCount);
    EXPECT_EQ(frame, c.frameAfter) << c.frame << " " << c.direction;
    EXPECT_EQ(direction, c.directionAfter) << c.frame << " " << c.direction;
  }
}

TEST(Playback, WrapsAfterTheLastFrame) {
  EXPECT_EQ(nextPlaybackFrame(0, 25), 1);
  // The frame after the last one is 0.
  EXPECT_EQ(nextPlaybackFrame(24, 25), 0);
  EXPECT_EQ(nextPlaybackFrame(0, 1), 0);
}

TEST(ScrollBar, PageStepIsATenth) {
  // The page step is frameCount / 10 with integer division, so 25 gives 2 and 9 gives 0.
  EXPECT_EQ(framePageStep(25), 2);
  EXPECT_EQ(framePageStep(300), 30);
  EXPECT_EQ(framePageStep(9), 0);  // the widget library steps by at least 1
}
