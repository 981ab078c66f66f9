/*
 * Tests the animation file format, the padding of an animation with rest poses, the Gaussian
 * filter with its angle unwrapping, and pose prediction. Save and load are checked together: a
 * golden text start, a round trip, and refused files that must leave the target unchanged. The
 * filter tests compare against sums computed here in double. The expected values, edge clamping
 * and wrap points come straight from the filter's kernel taps. Each test builds its own data, and
 * file tests work in a fresh temporary folder.
 */
#include "tracker/animation/animation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"

namespace {

// Each frame gets its own scale, 1 + f, so the round trip can show that only frame 0's scale is
// written. Frame f's translation y is -2.5 + f, so frame 0 holds -2.5, which the refusal test
// checks for afterwards.
Animation sampleAnimation(int frames) {
  Animation a;
  for (int f = 0; f < frames; ++f) {
    Pose<float> p = makeRestPose(1.0f + f);  // only frame 0's scale is stored
    p.translation = Vec3(0.1f * f, -2.5f + f, 1e-3f * f);
    for (int j = 0; j < kJointCount; ++j) p.angles[j] = Vec3(0.01f * j + f, -0.02f * j, 0.5f * std::sin(f + j));
    a.push_back(p);
  }
  return a;
}

}  // namespace

// The file starts with the frame count, the joint count, frame 0's scale and its three translation
// values. Joint 0's angles follow; in frame 0 they are (0, -0.02 * 0, 0.5 sin 0), and -0.02f * 0
// is -0.0f, hence "-0.000000e+00".
TEST(AnimationFile, GoldenLayoutAndRoundTrip) {
  TempDir dir("anim");
  const std::string path = dir.path + "/anim.sta";
  Animation a = sampleAnimation(3);
  ASSERT_TRUE(saveAnimation(a, path));
  const std::string text = readFile(path);
  std::string expectStart = "3\n24\n1.000000e+00\n0.000000e+00\n-2.500000e+00\n0.000000e+00\n";
  expectStart += "0.000000e+00 -0.000000e+00 0.000000e+00\n";
  EXPECT_EQ(text.substr(0, expectStart.size()), expectStart);
  // Line ends are a bare newline, with no carriage return.
  EXPECT_EQ(text.find('\r'), std::string::npos);

  Animation b;
  ASSERT_TRUE(loadAnimation(b, path));
  ASSERT_EQ(b.size(), a.size());
  for (size_t f = 0; f < a.size(); ++f) {
    // Every loaded frame has scale 1.0, frame 0's value, not the 1 + f that was built.
    EXPECT_EQ(b[f].scale, 1.0f);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(b[f].translation[k], a[f].translation[k], 1e-6 * std::fabs(a[f].translation[k]) + 1e-12);
    for (int j = 0; j < kJointCount; ++j)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(b[f].angles[j][k], a[f].angles[j][k], 1e-6 * std::fabs(a[f].angles[j][k]) + 1e-12);
  }
}

TEST(AnimationFile, BadFilesAreRefusedAndChangeNothing) {
  TempDir dir("anim");
  const std::string good = dir.path + "/good.sta";
  ASSERT_TRUE(saveAnimation(sampleAnimation(2), good));
  const std::string text = readFile(good);
  // Cut the second frame's last angle line.
  const std::string truncated = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
  std::string joints23 = text;
  // The first "24\n" is the joint-count line, because the text begins "2\n24\n".
  joints23.replace(joints23.find("24\n"), 3, "23\n");
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"words", "hello\n"},
      {"negative", "-1\n24\n1.0\n"},
      {"truncated", truncated},
      {"23 joints", joints23},
      {"huge count", "1000000000\n24\n1.0\n0 0 0\n"},
      {"nan", "1\n24\n1.0\nnan 0 0\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path + "/bad.sta";
    { std::ofstream(path, std::ios::binary) << c.content; }
    // A failed load must leave this one-frame animation as it was, frame 0's y of -2.5 included.
    Animation keep = sampleAnimation(1);
    EXPECT_FALSE(loadAnimation(keep, path)) << c.name;
    EXPECT_EQ(keep.size(), 1u) << c.name;
    EXPECT_EQ(keep[0].translation[1], -2.5f) << c.name;
  }
  Animation none;
  EXPECT_FALSE(loadAnimation(none, dir.path + "/missing.sta"));
}

// Numbers may be split by CR LF, tabs or spaces on any line, so the scale can share the joint
// count's line.
TEST(AnimationFile, AnyWhitespaceSeparatesNumbers) {
  TempDir dir("anim");
  std::string text = "1\r\n24 2.0\r\n1 2 3\r\n";
  for (int j = 0; j < kJointCount; ++j) text += "0.5\t0.25 -1e-1\r\n";
  const std::string path = dir.path + "/crlf.sta";
  { std::ofstream(path, std::ios::binary) << text; }
  Animation a;
  ASSERT_TRUE(loadAnimation(a, path));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].scale, 2.0f);
  EXPECT_EQ(a[0].translation[2], 3.0f);
  // Joint 23 is the last one, so every joint's line was read.
  EXPECT_FLOAT_EQ(a[0].angles[23][2], -0.1f);
}

TEST(AnimationFile, SaveFailuresKeepTheOldFile) {
  TempDir dir("anim");
  // An empty animation is refused and no file is created.
  EXPECT_FALSE(saveAnimation(Animation(), dir.path + "/empty.sta"));
  EXPECT_NE(access((dir.path + "/empty.sta").c_str(), F_OK), 0);
  const std::string plain = dir.path + "/plain";
  { std::ofstream(plain) << "keep"; }
  // The parent "plain" is a regular file, so the save cannot succeed. The existing file must keep
  // its content.
  EXPECT_FALSE(saveAnimation(sampleAnimation(1), plain + "/anim.sta"));
  EXPECT_EQ(readFile(plain), "keep");
}

// Added frames are rest poses at frame 0's scale, here 1.25, with zero translation and a full
// joint array. An empty animation pads at scale 1.0.
TEST(Animation, ExtendWithRestPosesAtTheFileScale) {
  Animation a = sampleAnimation(2);
  a[0].scale = 1.25f;
  extendAnimation(a, 5);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[4].scale, 1.25f);
  EXPECT_EQ(a[4].translation[0], 0.0f);
  EXPECT_EQ(a[4].angles.size(), size_t(kJointCount));
  Animation e;
  extendAnimation(e, 2);
  EXPECT_EQ(e[1].scale, 1.0f);
}

// With sigma 2 the weights are exp(-k^2 / 8), that is exp(-k^2 / (2 sigma^2)), for k = -6..6,
// normalised to sum 1. A small sigma of 0.2 leaves a single tap.
TEST(Filter, KernelTapsAgainstDouble) {
  const std::vector<float> taps = gaussianKernel(2.0f);
  ASSERT_EQ(taps.size(), 13u);
  double sum = 0;
  for (int k = -6; k <= 6; ++k) sum += std::exp(-k * k / 8.0);
  for (int k = -6; k <= 6; ++k) EXPECT_NEAR(taps[k + 6], std::exp(-k * k / 8.0) / sum, 1e-7);
  EXPECT_EQ(gaussianKernel(0.2f).size(), 1u);
}

TEST(Filter, UnwrapCases) {
  struct Case {
    float a, p, expect;
  } cases[] = {
      {-3.0f, 3.0f, -3.0f},
      {7.0f, 0.0f, float(7.0 - 6.283185307179586)},
      {-7.0f, 0.0f, float(-7.0 + 6.283185307179586)},
      {6.28f, 0.0f, 6.28f},
      {float(6.283185307179586), 0.0f, float(float(6.283185307179586) - 6.283185307179586)},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(unwrapAngle(c.a, c.p), c.expect) << c.a << " " << c.p;
  // Huge and non-finite angles end (no endless loop) and stay sane.
  EXPECT_TRUE(std::isinf(unwrapAngle(INFINITY, 0)));
  EXPECT_TRUE(std::isnan(unwrapAngle(NAN, 0)));
  const float big = unwrapAngle(1e30f, 0.0f);
  EXPECT_TRUE(std::isfinite(big));
  // 1000 lands within one turn of 0.
  const float far = unwrapAngle(1000.0f, 0.0f);
  EXPECT_GT(far, -6.2832f);
  EXPECT_LE(far, 6.2832f);
}

TEST(Filter, ConstantAndSingleFrameAndEdges) {
  Animation one = sampleAnimation(1);
  Animation f1 = filterAnimation(one, 2.0f);
  ASSERT_EQ(f1.size(), 1u);
  // A single frame is its own neighbourhood at every tap, so the filter returns it unchanged.
  EXPECT_NEAR(f1[0].angles[5][2], one[0].angles[5][2], 1e-6);
  EXPECT_TRUE(filterAnimation(Animation(), 2.0f).empty());

  Animation ramp = sampleAnimation(20);
  for (int f = 0; f < 20; ++f) ramp[f].translation = Vec3(float(f), 0, 0);
  Animation out = filterAnimation(ramp, 2.0f);
  const std::vector<float> taps = gaussianKernel(2.0f);
  double expect0 = 0;
  // Taps that reach before frame 0 read frame 0, which is 0 on this ramp. Frame 0 therefore gets
  // the sum of taps[k] * (k - 6) over k > 6.
  for (int k = 0; k < 13; ++k) expect0 += taps[k] * std::max(0, k - 6);
  EXPECT_NEAR(out[0].translation[0], expect0, 1e-5);
  // Frame 10 has six frames on each side within the 20, so no clamping occurs there.
  EXPECT_NEAR(out[10].translation[0], 10.0, 1e-5);  // symmetric taps keep a line
  EXPECT_EQ(out[7].scale, ramp[0].scale);
  EXPECT_EQ(ramp[3].translation[0], 3.0f);  // input unchanged
}

// Two turns through the seam at +-pi, each stored a whole turn apart before and after one frame
// (a step of more than 2 pi there): the filter smooths the unwrapped turn, computed here in double.
TEST(Filter, TurnsThroughTheSeamAreSmoothedUnwrapped) {
  const double twoPi = 6.283185307179586;
  const int n = 20;
  Animation turn(n, makeRestPose(1.0f));
  std::vector<double> rootYaw(n), armRoll(n);  // the turns as the filter must see them
  for (int f = 0; f < n; ++f) {
    // Unwrapped, rootYaw goes from -3.48 to -1.58. Stored values add 2 pi from frame 8 on: frame 7
    // is -2.78 and frame 8 is 3.60, a step of 6.38, more than a turn.
    rootYaw[f] = 2.8 + 0.1 * f - twoPi;   // -3.48 .. -1.58: through -pi
    armRoll[f] = -2.9 - 0.1 * f + twoPi;  // 3.38 .. 1.48: through +pi
    turn[f].angles[0][1] = static_cast<float>(f < 8 ? rootYaw[f] : rootYaw[f] + twoPi);
    turn[f].angles[16][2] = static_cast<float>(f < 10 ? armRoll[f] : armRoll[f] - twoPi);
  }
  const Animation out = filterAnimation(turn, 2.0f);
  ASSERT_EQ(out.size(), static_cast<size_t>(n));
  double total = 0;
  for (int k = -6; k <= 6; ++k) total += std::exp(-k * k / 8.0);
  for (int f = 0; f < n; ++f) {
    double yaw = 0, roll = 0;
    for (int k = -6; k <= 6; ++k) {
      // Sample indices are clamped to the ends, matching the filter's edge handling.
      const int s = std::min(std::max(f + k, 0), n - 1);
      yaw += std::exp(-k * k / 8.0) / total * rootYaw[s];
      roll += std::exp(-k * k / 8.0) / total * armRoll[s];
    }
    EXPECT_NEAR(out[f].angles[0][1], yaw, 1e-5) << "frame " << f;
    EXPECT_NEAR(out[f].angles[16][2], roll, 1e-5) << "frame " << f;
  }
}

TEST(Predict, Cases) {
  Animation a = sampleAnimation(5);
  for (int f = 0; f < 5; ++f) a[f].translation = Vec3(float(f * f), 0, 0);
  Animation b = a;
  // Frame 0 has no earlier frames, so it stays as it was.
  predictPose(b, 0, +1, 0.3f);
  EXPECT_EQ(b[0].translation[0], a[0].translation[0]);
  // Frame 1 has only frame 0 before it and becomes a copy of it.
  predictPose(b, 1, +1, 0.3f);
  EXPECT_EQ(b[1].translation[0], a[0].translation[0]);
  b = a;
  predictPose(b, 3, +1, 0.5f);  // 4 + 0.5 (4 - 1)
  EXPECT_FLOAT_EQ(b[3].translation[0], 5.5f);
  EXPECT_FLOAT_EQ(b[3].angles[2][0], a[2].angles[2][0] + 0.5f * (a[2].angles[2][0] - a[1].angles[2][0]));
  b = a;
  // Direction -1 uses the frames after: frame 2 (4) and frame 3 (9).
  predictPose(b, 1, -1, 0.5f);  // 4 + 0.5 (4 - 9)
  EXPECT_FLOAT_EQ(b[1].translation[0], 1.5f);
  b = a;
  predictPose(b, 3, -1, 0.5f);  // copy of frame 4
  EXPECT_EQ(b[3].translation[0], 16.0f);
  b = a;
  // The last frame going backward, direction 0, and a frame past the end each leave the animation
  // unchanged.
  predictPose(b, 4, -1, 0.5f);
  predictPose(b, 2, 0, 0.5f);
  predictPose(b, 5, +1, 0.5f);
  for (int f = 0; f < 5; ++f) EXPECT_EQ(b[f].translation[0], a[f].translation[0]);
}
