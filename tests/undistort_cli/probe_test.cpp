/*
 * Checks how ffprobe's flat output is read and how the ffmpeg argument vectors are built.
 * parseProbeOutput needs stream 0's width, height and r_frame_rate in that order and ignores later
 * streams. isValidFrameRate then decides whether the rate text may be used. The builders must keep
 * each path as one element written by ffmpegPathArgument.
 */
#include "undistort/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Probe, ParsesFlatOutput) {
  ProbeResult r;
  ASSERT_TRUE(parseProbeOutput(
      "streams.stream.0.width=1920\nstreams.stream.0.height=1080\nstreams.stream.0.r_frame_rate=\"30000/1001\"\n", r));
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  EXPECT_EQ(r.rate, "30000/1001");
  // A second video stream after the first is not read.
  ASSERT_TRUE(
      parseProbeOutput("streams.stream.0.width=64\nstreams.stream.0.height=48\nstreams.stream.0.r_frame_rate=\"25/1\"\n"
                       "streams.stream.1.width=8\n",
                       r));
  EXPECT_EQ(r.width, 64);
}

TEST(Probe, RejectsIncompleteOutput) {
  ProbeResult r;
  // These cover empty text, a missing rate, an empty quoted rate, height before width, and keys
  // without the streams.stream.0 prefix.
  const char* const bad[] = {
      "",
      "streams.stream.0.width=64\nstreams.stream.0.height=48\n",
      "streams.stream.0.width=64\nstreams.stream.0.height=48\nstreams.stream.0.r_frame_rate=\"\"\n",
      "streams.stream.0.height=48\nstreams.stream.0.width=64\nstreams.stream.0.r_frame_rate=\"25/1\"\n",
      "width=64\n",
  };
  for (const char* text : bad) EXPECT_FALSE(parseProbeOutput(text, r)) << text;
}

// The sizes are plain decimal digits within int32's range: "%d" once wrapped 4294967616 to 320.
TEST(Probe, SizesAreDigitsInRange) {
  // Only bare digits within int32 pass; signs, spaces, suffixes, hex and larger values are refused
  // rather than read in part.
  const std::pair<const char*, bool> widths[] = {{"320", true},
                                                 {"2147483647", true},
                                                 {"4294967616", false},
                                                 {"2147483648", false},
                                                 {"-320", false},
                                                 {"+320", false},
                                                 {" 320", false},
                                                 {"320x", false},
                                                 {"0x140", false},
                                                 {"", false},
                                                 {"99999999999999999999", false}};
  for (const auto& [width, ok] : widths) {
    ProbeResult r;
    const std::string text = std::string("streams.stream.0.width=") + width +
                             "\nstreams.stream.0.height=48\nstreams.stream.0.r_frame_rate=\"25/1\"\n";
    EXPECT_EQ(parseProbeOutput(text, r), ok) << width;
    if (ok) {
      // Turning the number back into text shows it was read exactly.
      EXPECT_EQ(std::to_string(r.width), width);
    }
  }
}

TEST(Probe, KeepsAtMost255CharactersOfTheRate) {
  // From 300 ones and '/1', only the first 255 characters are kept, which drops the slash; the
  // parse still succeeds, but the cut rate then fails validation.
  const std::string rate = std::string(300, '1') + "/1";
  ProbeResult r;
  ASSERT_TRUE(parseProbeOutput(
      "streams.stream.0.width=64\nstreams.stream.0.height=48\nstreams.stream.0.r_frame_rate=\"" + rate + "\"\n", r));
  EXPECT_EQ(r.rate, std::string(255, '1'));
  EXPECT_FALSE(isValidFrameRate(r.rate));
}

TEST(Probe, AcceptsOnlyDigitsSlashDigitsRates) {
  struct Case {
    const char* rate;
    bool ok;
  };
  // A rate is digits, '/', then digits with a nonzero denominator; any other character fails, even
  // a trailing space.
  const Case cases[] = {{"25/1", true},    {"30000/1001", true}, {"0/0", false},   {"25/0", false},
                        {"25", false},     {"-25/1", false},     {"25/1 ", false}, {"25/1;rm -rf x", false},
                        {"$(x)/1", false}, {"/1", false},        {"25/", false},   {"2.5/1", false}};
  for (const Case& c : cases) EXPECT_EQ(isValidFrameRate(c.rate), c.ok) << c.rate;
}

TEST(Probe, ArgumentVectorsKeepPathsWhole) {
  const std::string hostile = "a b;'\"$(touch p) -y.mp4";
  const auto p = probeArgs(hostile);
  // The fixed counts (10 for the probe, 8 for the decoder) would change if the path were split
  // into pieces.
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p[1], "file:./" + hostile);
  const auto d = decoderArgs(hostile);
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(d[2], "file:./" + hostile);
  const auto e = encoderArgs("25/1", 640, 480, hostile);
  EXPECT_EQ(e.back(), "file:./" + hostile);
  // The frame size is passed as one element in WIDTHxHEIGHT form.
  EXPECT_EQ(e[8], "640x480");
}

// Every path reaches ffmpeg through the file protocol, so no name is an option or another protocol
// (the real ffmpeg's reading of such names is checked in trebmix_ffmpeg_test).
TEST(Probe, PathsThatFfmpegWouldReadAsOptionsOrProtocolsStayFiles) {
  // Relative names get 'file:./', so a leading '-' or a 'scheme:' prefix stays a path; absolute
  // names get only 'file:', and an empty name stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"in.mp4", "file:./in.mp4"},
      {"dir/in.mp4", "file:./dir/in.mp4"},
      {"/abs/-x:y.mp4", "file:/abs/-x:y.mp4"},
      {"-", "file:./-"},
      {"-y.mp4", "file:./-y.mp4"},
      {"http://host/x", "file:./http://host/x"},
      {"concat:a|b", "file:./concat:a|b"},
      {"subfile,,start,0,end,99,,:in.mp4", "file:./subfile,,start,0,end,99,,:in.mp4"},
      {"pipe:0", "file:./pipe:0"},
      {"file:x.mp4", "file:./file:x.mp4"},
      {"a,b:c", "file:./a,b:c"},
      {"../-x", "file:./../-x"},
      {"", ""}};
  for (const auto& [path, argument] : cases) EXPECT_EQ(ffmpegPathArgument(path), argument) << path;
}

}  // namespace
