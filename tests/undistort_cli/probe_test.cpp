#include "undistort/probe.h"

#include <gtest/gtest.h>

#include <string>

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
  const char* const bad[] = {
      "",
      "streams.stream.0.width=64\nstreams.stream.0.height=48\n",
      "streams.stream.0.width=64\nstreams.stream.0.height=48\nstreams.stream.0.r_frame_rate=\"\"\n",
      "streams.stream.0.height=48\nstreams.stream.0.width=64\nstreams.stream.0.r_frame_rate=\"25/1\"\n",
      "width=64\n",
  };
  for (const char* text : bad) EXPECT_FALSE(parseProbeOutput(text, r)) << text;
}

TEST(Probe, KeepsAtMost255CharactersOfTheRate) {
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
  const Case cases[] = {{"25/1", true},    {"30000/1001", true}, {"0/0", false},   {"25/0", false},
                        {"25", false},     {"-25/1", false},     {"25/1 ", false}, {"25/1;rm -rf x", false},
                        {"$(x)/1", false}, {"/1", false},        {"25/", false},   {"2.5/1", false}};
  for (const Case& c : cases) EXPECT_EQ(isValidFrameRate(c.rate), c.ok) << c.rate;
}

TEST(Probe, ArgumentVectorsKeepPathsWhole) {
  const std::string hostile = "a b;'\"$(touch p) -y.mp4";
  const auto p = probeArgs(hostile);
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p[1], hostile);
  const auto d = decoderArgs(hostile);
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(d[2], hostile);
  const auto e = encoderArgs("25/1", 640, 480, hostile);
  EXPECT_EQ(e.back(), hostile);
  EXPECT_EQ(e[8], "640x480");
}

TEST(Probe, PathsThatFfmpegWouldReadAsOptionsOrProtocolsStayFiles) {
  const std::pair<const char*, const char*> cases[] = {{"in.mp4", "in.mp4"},
                                                       {"dir/in.mp4", "dir/in.mp4"},
                                                       {"/abs/-x:y.mp4", "/abs/-x:y.mp4"},
                                                       {"-", "./-"},
                                                       {"-y.mp4", "./-y.mp4"},
                                                       {"http://host/x", "./http://host/x"},
                                                       {"concat:a|b", "./concat:a|b"},
                                                       {"a.b-c+d:e", "./a.b-c+d:e"},
                                                       {"a b:c", "a b:c"},
                                                       {"dir/a:b", "dir/a:b"},
                                                       {"../-x", "../-x"},
                                                       {"", ""}};
  for (const auto& [path, argument] : cases) EXPECT_EQ(ffmpegPathArgument(path), argument) << path;
}

}  // namespace
