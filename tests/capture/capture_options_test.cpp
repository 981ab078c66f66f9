// The generator's options, its determinism, the motion it renders and the make_capture program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "tests/capture/tiny_capture.h"
#include "tests/common/same_bytes.h"
#include "tools/capture/capture_motion.h"
#include "tools/capture/ring_cameras.h"
#include "tracker/model/skeleton.h"

namespace {

// Builds the smallest capture the tests write: 2 cameras of 48 by 32 pixels and 3 frames, with the
// seed as the only argument that varies. The comma operator chains the assignments in one
// statement, and every other field keeps its default.
CaptureOptions small(uint32_t seed) {
  CaptureOptions o;
  o.cameras = 2, o.width = 48, o.height = 32, o.frames = 3, o.seed = seed;
  return o;
}

TEST(CaptureOptions, PresetsHaveTheirSizes) {
  struct Row {
    const char* name;
    int cameras, width, height, frames;
    bool clean;
  };
  // Each row holds the sizes a preset must set. The flag is true only where both noise and colour
  // shift must be exactly zero, which here means the two bench presets.
  const Row rows[] = {{"tiny", 3, 160, 120, 10, false},
                      {"demo", 4, 640, 480, 100, false},
                      {"bench4", 4, 1280, 720, 300, true},
                      {"bench8", 8, 1280, 720, 300, true}};
  for (const Row& r : rows) {
    CaptureOptions o;
    ASSERT_TRUE(capturePreset(r.name, o)) << r.name;
    EXPECT_EQ(o.cameras, r.cameras);
    EXPECT_EQ(o.width, r.width);
    EXPECT_EQ(o.height, r.height);
    EXPECT_EQ(o.frames, r.frames);
    EXPECT_EQ(o.noise == 0.0f && o.colorShift == 0.0f, r.clean) << r.name;
    // An empty message from checkCaptureOptions means the options are accepted, so every preset
    // must also pass the same check the generator applies.
    EXPECT_EQ(checkCaptureOptions(o), "");
  }
  CaptureOptions o;
  EXPECT_FALSE(capturePreset("huge", o));
}

TEST(CaptureOptions, BadOptionsAreRefusedBeforeAnythingIsWritten) {
  // Starts each bad case from the valid small(1) and changes one field, so a refusal can only come
  // from that field.
  auto with = [](auto change) {
    CaptureOptions o = small(1);
    change(o);
    return o;
  };
  const CaptureOptions bad[] = {
      with([](CaptureOptions& o) { o.cameras = 0; }),
      with([](CaptureOptions& o) { o.width = 47; }),
      with([](CaptureOptions& o) { o.height = 8; }),
      with([](CaptureOptions& o) { o.frames = 0; }),
      with([](CaptureOptions& o) { o.fps = 0; }),
      with([](CaptureOptions& o) { o.noise = std::numeric_limits<float>::quiet_NaN(); }),
      with([](CaptureOptions& o) { o.noise = -1.0f; }),
      with([](CaptureOptions& o) { o.colorShift = 0.9f; }),
      with([](CaptureOptions& o) { o.x264Preset = "fast -y /etc/passwd"; }),
      with([](CaptureOptions& o) { o.encoderThreads = 0; }),
  };
  TempDir scratch("capture_options_");
  // Checking the options, writing the capture and the target folder's absence are all asserted per
  // case, so writeCapture must refuse before it creates even the folder.
  for (const CaptureOptions& o : bad) {
    EXPECT_NE(checkCaptureOptions(o), "");
    EXPECT_FALSE(writeCapture(o, scratch.path + "/c"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path + "/c"));
  }
}

TEST(CaptureOptions, TheSameSeedGivesTheSameFilesAndAnotherSeedOthers) {
  TempDir scratch("capture_seed_");
  // Folders a and b come from one seed and c from another. Byte equality between a and b shows the
  // output depends only on the options and the seed.
  ASSERT_TRUE(writeCapture(small(3), scratch.path + "/a"));
  ASSERT_TRUE(writeCapture(small(3), scratch.path + "/b"));
  ASSERT_TRUE(writeCapture(small(4), scratch.path + "/c"));
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path + "/a")) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(entry.path(), scratch.path + "/a").string();
    if (rel == "capture.txt") continue;  // names its own folder
    EXPECT_TRUE(fileHolds(entry.path(), readFile(scratch.path + "/b/" + rel))) << rel;
    ++compared;
  }
  EXPECT_EQ(compared, 2 + 3 * 2 + 3);  // body files; calibration, background, video per camera; truth, joints, info
  // With seed 4 against seed 3, a calibration, a background, a video and the truth animation must
  // each differ, which shows that the seed reaches the cameras, the textures, the rendering and
  // the motion.
  for (const std::string& rel : {calibrationName(1), backgroundName(2), videoName(1), std::string("truth.sta")})
    EXPECT_FALSE(fileHolds(scratch.path + "/a/" + rel, readFile(scratch.path + "/c/" + rel))) << rel;
}

TEST(CaptureMotion, StaysWithinTheLimitsMovesSmoothlyAndHoldsEveryPart) {
  const double fps = 30.0;
  for (uint32_t seed : {1u, 2u, 99u}) {
    const MotionStyle style = makeMotionStyle(seed);
    std::vector<Vec3> lower, upper;
    for (int j = 0; j < kJointCount; ++j) lower.push_back(jointLowerLimit(j)), upper.push_back(jointUpperLimit(j));
    // 600 frames at 30 fps give 20 seconds of motion, long enough for every part of the style to
    // appear.
    const Animation motion = makeMotion(style, 600, fps, lower, upper);
    float hipLift = 0, kneeBend = 0, turn = 0, bend = 0, armDown = 0, largestStep = 0;
    for (size_t f = 0; f < motion.size(); ++f) {
      const Pose<float>& p = motion[f];
      for (int j = 0; j < kJointCount; ++j)
        for (int k = 0; k < 3; ++k) {
          ASSERT_GE(p.angles[j][k], lower[j][k]);
          ASSERT_LE(p.angles[j][k], upper[j][k]);
          // The step is the largest change of any single angle between consecutive frames. The
          // limit of 0.25 is checked below.
          if (f > 0) largestStep = std::max(largestStep, std::fabs(p.angles[j][k] - motion[f - 1].angles[j][k]));
        }
      // Each summary keeps the extreme of one angle across all frames, in the direction that
      // motion takes: a maximum for lifts and turns, a minimum for bends. Each starts at zero, so
      // a motion that never leaves the rest pose fails every check.
      hipLift = std::max(hipLift, p.angles[1][0]);
      kneeBend = std::min(kneeBend, p.angles[4][0]);
      turn = std::max(turn, std::fabs(p.angles[0][1]));
      bend = std::min(bend, p.angles[6][0]);
      armDown = std::max(armDown, p.angles[16][2]);
    }
    EXPECT_GT(hipLift, 0.45f) << "walking on the spot lifts the thigh";
    EXPECT_LT(kneeBend, -0.8f) << "and bends the knee";
    EXPECT_GT(turn, 0.8f) << "a turn";
    EXPECT_LT(bend, -0.15f) << "a forward bend";
    EXPECT_GT(armDown, 0.9f) << "the arms come down from the T-pose";
    EXPECT_LT(largestStep, 0.25f) << "no joint jumps between frames";
    // Frame 0 must be the rest pose, with every joint angle exactly zero.
    for (const Vec3& a : motion[0].angles) EXPECT_EQ(norm(a), 0.0f);
  }
}

TEST(RingCameras, ProjectionIsIntrinsicsTimesRotationAndCentre) {
  const std::vector<Camera> cams = makeRingCameras(8, 1280, 720, 5);
  ASSERT_EQ(cams.size(), 8u);
  for (const Camera& c : cams) {
    // A point on the viewing axis projects to the principal point; the centre projects to 0 / 0.
    const Vec3 axis(c.R(2, 0), c.R(2, 1), c.R(2, 2));
    const Vec3 X = c.C + axis * 3.0f;
    const Vec3 q = c.P * Vec4(X[0], X[1], X[2], 1.0f);
    EXPECT_NEAR(q[0] / q[2], c.K(0, 2), 1e-2);
    EXPECT_NEAR(q[1] / q[2], c.K(1, 2), 1e-2);
    // The point lies 3 units along the unit viewing axis, so its homogeneous depth equals 3 only
    // if K's last row leaves the camera-frame z unchanged.
    EXPECT_NEAR(q[2], 3.0f, 1e-4);
    const Vec3 h = c.P * Vec4(c.C[0], c.C[1], c.C[2], 1.0f);
    EXPECT_NEAR(norm(h), 0.0f, 1e-3);
    // R is a rotation (right-handed).
    const Vec3 x(c.R(0, 0), c.R(0, 1), c.R(0, 2)), y(c.R(1, 0), c.R(1, 1), c.R(1, 2));
    // For orthonormal rows, cross(x, y) · z is the determinant of R, and +1 rules out a
    // reflection.
    EXPECT_NEAR(dot(cross(x, y), axis), 1.0f, 1e-5);
  }
}

TEST(RingCameras, AnArcSpreadsTheCamerasEvenlyInFront) {
  RingLayout layout;
  layout.arcDegrees = 180.0f;
  const std::vector<Camera> cams = makeRingCameras(4, 640, 480, 2, layout);
  ASSERT_EQ(cams.size(), 4u);
  // Azimuths from the front (+z): -90, -30, 30 and 90 degrees, each jittered by at most 0.08 rad.
  for (size_t i = 0; i < cams.size(); ++i) {
    // atan2(x, z) measures the azimuth from +z toward +x. Four cameras over 180 degrees are spaced
    // 180 / (4 − 1) = 60 degrees apart, starting at −90.
    const double azimuth = std::atan2(cams[i].C[0], cams[i].C[2]);
    EXPECT_NEAR(azimuth, (-90.0 + 60.0 * i) * M_PI / 180.0, 0.081) << i;
  }
}

#ifdef MAKE_CAPTURE
// Runs the program at MAKE_CAPTURE with the given arguments and folds the result into 0 for
// success or 1 for failure. The tests therefore check only success or failure, not a specific exit
// code.
int runProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv{MAKE_CAPTURE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  return runAndCollect(argv, &out) ? 0 : 1;
}

TEST(MakeCapture, RefusesBadCommandLines) {
  TempDir scratch("make_capture_");
  const std::string target = scratch.path + "/c";
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"--cameras", "3"},
                                                     {"--cameras", "x3", target},
                                                     {"--size", "640", target},
                                                     {"--size", "641x480", target},
                                                     {"--seed", "-1", target},
                                                     {"--preset", "huge", target},
                                                     {"--noise", "nan", target},
                                                     {"--frames", target},
                                                     {"--bogus", "1", target},
                                                     {target, target}};
  for (const auto& args : bad) EXPECT_EQ(runProgram(args), 1);
  // None of the refused command lines may create the target folder, including those that name it.
  EXPECT_FALSE(std::filesystem::exists(target));
  // Flags given after the preset override it. Here the preset is reduced to 1 camera of 32 by 24
  // pixels for 2 frames, and the two checks below show that the --cameras value was the one used.
  EXPECT_EQ(runProgram({"--preset", "tiny", "--cameras", "1", "--size", "32x24", "--frames", "2", target}), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(target + "/" + videoName(1)));
  EXPECT_FALSE(std::filesystem::exists(target + "/" + videoName(2)));
}
#endif

}  // namespace
