// The tiny sample capture, checked from outside: ffprobe and ffmpeg's decoder for the videos, the
// tracker's readers for calibration, model and animation files, and an independent re-projection
// of the body in double precision.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/format.h"
#include "kernel/image.h"
#include "tests/capture/tiny_capture.h"
#include "tests/common/read_file.h"
#include "tools/capture/capture_files.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skinned_model.h"
#include "tracker/video/video_source.h"

namespace {

using Mat4d = std::array<double, 16>;
using Vec3d = std::array<double, 3>;

// Joint rotation in double, written out from its definition: transpose(Rz(z) Rx(x) Ry(y)).
std::array<double, 9> rotationOf(const Vec3& a) {
  auto mul = [](const std::array<double, 9>& p, const std::array<double, 9>& q) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) r[i * 3 + j] += p[i * 3 + k] * q[k * 3 + j];
    return r;
  };
  const double cx = std::cos(a[0]), sx = std::sin(a[0]), cy = std::cos(a[1]), sy = std::sin(a[1]);
  const double cz = std::cos(a[2]), sz = std::sin(a[2]);
  const std::array<double, 9> rx{1, 0, 0, 0, cx, -sx, 0, sx, cx};
  const std::array<double, 9> ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  const std::array<double, 9> rz{cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  // The matrix m is Rz · Rx · Ry, multiplied in row-major order. The return statement reads m by
  // columns, which yields its transpose.
  const std::array<double, 9> m = mul(mul(rz, rx), ry);
  return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

// World position of every joint of a pose: global transforms up the parent chain, in double.
std::vector<Vec3d> jointsInDouble(const SkinnedModel& model, const Pose<float>& pose) {
  // Parents must come before their children in joint order, because a child reads pos[p] and
  // rot[p] of its parent. A joint's own rotation never moves that joint, only the joints below it.
  const size_t n = model.joints.size();
  std::vector<std::array<double, 9>> rot(n);
  std::vector<Vec3d> pos(n);
  for (size_t j = 0; j < n; ++j) {
    const std::array<double, 9> local = rotationOf(pose.angles[j]);
    const Vec3& off = model.joints[j].offset;
    const int p = model.joints[j].parent;
    if (p < 0) {
      rot[j] = local;
      pos[j] = {off[0], off[1], off[2]};
    } else {
      for (int r = 0; r < 3; ++r) {
        // The child's position is the parent's position plus the parent's global rotation applied
        // to the child's offset. The child's global rotation is the parent's global rotation times
        // its local rotation.
        pos[j][r] = pos[p][r];
        for (int c = 0; c < 3; ++c) {
          pos[j][r] += rot[p][r * 3 + c] * off[c];
          double s = 0;
          for (int k = 0; k < 3; ++k) s += rot[p][r * 3 + k] * local[k * 3 + c];
          rot[j][r * 3 + c] = s;
        }
      }
    }
  }
  // The uniform scale and the translation act on the finished world positions, scaling about the
  // origin before the shift.
  for (Vec3d& q : pos)
    for (int r = 0; r < 3; ++r) q[r] = q[r] * pose.scale + pose.translation[r];
  return pos;
}

// Pixel of a world point through P, in double; depth in *w.
std::array<double, 2> projectDouble(const Camera& cam, const Vec3d& X, double* w) {
  double q[3];
  // P is applied to the homogeneous point (X, 1). The pixel is the first two components divided by
  // the third, and the third is handed back as the depth.
  for (int r = 0; r < 3; ++r) q[r] = cam.P(r, 0) * X[0] + cam.P(r, 1) * X[1] + cam.P(r, 2) * X[2] + cam.P(r, 3);
  if (w) *w = q[2];
  return {q[0] / q[2], q[1] / q[2]};
}

// Pixels whose centres (x + 0.5, y + 0.5) any projected triangle covers.
Array2D<uint8_t> coverageMask(const Camera& cam, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                              int width, int height) {
  Array2D<uint8_t> mask(width, height);
  // Every pixel is cleared first, because triangles only ever set pixels to 1.
  for (int i = 0; i < mask.size(); ++i) mask[i] = 0;
  std::vector<std::array<double, 2>> px;
  for (const Vec3& v : vertices) px.push_back(projectDouble(cam, {v[0], v[1], v[2]}, nullptr));
  for (const Vec3i& t : triangles) {
    const auto& a = px[t[0]];
    const auto& b = px[t[1]];
    const auto& c = px[t[2]];
    // The triangle's bounding box is widened outward by floor and ceil and then clamped to the
    // image, so only pixels that might be covered are tested.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double X = x + 0.5, Y = y + 0.5;
        // These are the three edge functions at the pixel centre. Accepting all three non-negative
        // or all three non-positive makes the winding of each triangle irrelevant and counts
        // centres on an edge as covered. Example with a = (0,0), b = (4,0), c = (0,4) and centre
        // (0.5,0.5): e0 = 2, e1 = 12 and e2 = 2, so the pixel is covered.
        const double e0 = (b[0] - a[0]) * (Y - a[1]) - (b[1] - a[1]) * (X - a[0]);
        const double e1 = (c[0] - b[0]) * (Y - b[1]) - (c[1] - b[1]) * (X - b[0]);
        const double e2 = (a[0] - c[0]) * (Y - c[1]) - (a[1] - c[1]) * (X - c[0]);
        if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) mask(x, y) = 1;
      }
  }
  return mask;
}

// 1 where every pixel within radius (Chebyshev) has value v in the mask.
Array2D<uint8_t> allWithin(const Array2D<uint8_t>& mask, int radius, uint8_t v) {
  // This is an erosion. Radius 1 tests a 3 by 3 window and radius 2 a 5 by 5 window. Neighbours
  // past the border are clamped to the edge pixels, and the loops stop at the first mismatch.
  Array2D<uint8_t> out(mask.width, mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      bool all = true;
      for (int dy = -radius; dy <= radius && all; ++dy)
        for (int dx = -radius; dx <= radius && all; ++dx) {
          const int xx = std::clamp(x + dx, 0, mask.width - 1), yy = std::clamp(y + dy, 0, mask.height - 1);
          if (mask(xx, yy) != v) all = false;
        }
      out(x, y) = all ? 1 : 0;
    }
  return out;
}

// A file that cannot be opened yields an empty list, which the caller's size assertion then
// catches.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TinyCapture : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The shared capture is reused only when its info file matches
  // the text for these exact options and its argument file exists. Otherwise a private capture is
  // written into the temporary folder, and a failed write leaves made false.
  static void SetUpTestSuite() {
    options = tinyOptions();
    folder = new TempDir("capture_test_");
    // Under CTest the fixture has made the tiny capture already; a run of this program on its own
    // makes a private one.
    std::string shared;
#ifdef TINY_CAPTURE_DIR
    shared = TINY_CAPTURE_DIR;
#endif
    if (!shared.empty() && readFile(shared + "/capture_info.txt") == captureInfoText(options) &&
        std::filesystem::is_regular_file(shared + "/capture.txt")) {
      root = shared;
      made = true;
    } else {
      root = folder->path;
      made = !folder->path.empty() && writeCapture(options, folder->path);
    }
    // The model file names its mesh relative to the working directory, as the tracker runs it.
    char cwd[4096];
    // If getcwd fails, the directory is restored to "." instead.
    previousDirectory = getcwd(cwd, sizeof cwd) ? cwd : ".";
    // The model is allocated even when no capture exists, so SetUp can query it and fail each test
    // with an assertion.
    model = new SkinnedModel;
    // The model is loaded from inside the capture folder. If the old working directory cannot be
    // restored, made turns false and every test fails in SetUp.
    if (made && chdir(root.c_str()) == 0) {
      model->load("body.skin");
      if (chdir(previousDirectory.c_str()) != 0) made = false;
    }
  }
  static void TearDownTestSuite() {
    delete model;
    delete folder;
  }
  // Per-test assertions make a failed suite setup show in each test instead of letting the tests
  // read missing files.
  void SetUp() override {
    ASSERT_TRUE(made);
    ASSERT_FALSE(model->empty());
  }
  static std::string file(const std::string& name) { return root + "/" + name; }

  static TempDir* folder;
  static std::string root;  // the capture's folder
  static CaptureOptions options;
  static bool made;
  static std::string previousDirectory;
  static SkinnedModel* model;
};

TempDir* TinyCapture::folder = nullptr;
std::string TinyCapture::root;
CaptureOptions TinyCapture::options;
bool TinyCapture::made = false;
std::string TinyCapture::previousDirectory;
SkinnedModel* TinyCapture::model = nullptr;

TEST_F(TinyCapture, ArgumentFileNamesEveryInputOfTheTracker) {
  const std::vector<std::string> args = readLines(file("capture.txt"));
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(std::filesystem::canonical(args[0]), std::filesystem::canonical(root));
  const int first = std::atoi(args[2].c_str()), last = std::atoi(args[3].c_str());
  EXPECT_EQ(last - first + 1, options.cameras);
  for (int pattern : {1, 4, 5}) {
    int conversions = 0;
    // A "%d" adds 1 and any other "%" adds 100, so a total of exactly 1 means one "%d" and no
    // other conversion. For example, "cam%d.pkrc" gives 1 and "%s%d" gives 101.
    for (size_t i = 0; i + 1 < args[pattern].size(); ++i)
      if (args[pattern][i] == '%') conversions += args[pattern][i + 1] == 'd' ? 1 : 100;
    EXPECT_EQ(conversions, 1) << args[pattern];
  }
  for (int b = first; b <= last; ++b)
    for (int pattern : {1, 4, 5}) {
      const std::string name = args[0] + "/" + formatString(args[pattern].c_str(), b);
      EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    }
  EXPECT_TRUE(std::filesystem::is_regular_file(args[0] + "/" + args[6]));
  // The tracker's own animation file is not part of the capture: it starts from rest poses and
  // "Save Animation" must never overwrite the ground truth.
  EXPECT_FALSE(std::filesystem::exists(args[0] + "/" + args[7]));
  EXPECT_NE(args[7], "truth.sta");
}

TEST_F(TinyCapture, VideosDecodeToTheFrameCountAndSize) {
  for (int b = 1; b <= options.cameras; ++b) {
    std::string out;
    // -count_frames makes ffprobe decode the whole stream and report nb_read_frames. The expected
    // values are the tiny preset's 160 by 120 pixels, 30 fps and 10 frames.
    ASSERT_TRUE(runAndCollect({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,pix_fmt,width,height,nb_read_frames,r_frame_rate", "-of",
                               "default=noprint_wrappers=1", file(videoName(b))},
                              &out));
    // Each key is matched together with its trailing newline, so "width=160" cannot match a longer
    // value such as 1600.
    EXPECT_NE(out.find("codec_name=h264\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pix_fmt=yuv420p\n"), std::string::npos) << out;
    EXPECT_NE(out.find("width=160\n"), std::string::npos) << out;
    EXPECT_NE(out.find("height=120\n"), std::string::npos) << out;
    EXPECT_NE(out.find("r_frame_rate=30/1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=10\n"), std::string::npos) << out;
  }
}

TEST_F(TinyCapture, BackgroundsAreTexturedImagesOfTheVideoSize) {
  for (int b = 1; b <= options.cameras; ++b) {
    Array2D<RGB8> bkg;
    ASSERT_TRUE(loadImageRGB(&bkg, file(backgroundName(b))));
    ASSERT_EQ(bkg.width, options.width);
    ASSERT_EQ(bkg.height, options.height);
    // Textured: many distinct grey levels, and neighbouring rows and columns differ.
    std::vector<bool> seen(256, false);
    int levels = 0;
    double sum = 0.0, sumSq = 0.0;
    for (int i = 0; i < bkg.size(); ++i) {
      // Grey is the channel mean with integer division, giving 0 to 255. The standard deviation
      // comes from E[g²] − mean².
      const int grey = (bkg[i][0] + bkg[i][1] + bkg[i][2]) / 3;
      if (!seen[grey]) seen[grey] = true, ++levels;
      sum += grey;
      sumSq += static_cast<double>(grey) * grey;
    }
    const double mean = sum / bkg.size();
    EXPECT_GT(levels, 30);
    EXPECT_GT(std::sqrt(sumSq / bkg.size() - mean * mean), 5.0);
    // Bright enough to stand apart from the dark trousers and hair.
    EXPECT_GT(mean, 130.0);
  }
}

TEST_F(TinyCapture, CalibrationsAreARingOfCamerasLookingAtTheSubject) {
  JointTrack truth;
  ASSERT_TRUE(readJointTrack(file("truth_joints.txt"), truth));
  ASSERT_EQ(static_cast<int>(truth.size()), options.frames);
  for (int b = 1; b <= options.cameras; ++b) {
    Camera cam;
    ASSERT_TRUE(readCalibration(file(calibrationName(b)), &cam));
    ASSERT_TRUE(decomposeCamera(cam));
    // Centre on a ring of about 3.6 m at head height.
    const double radius = std::hypot(cam.C[0], cam.C[2]);
    EXPECT_NEAR(radius, 3.6, 0.3) << b;
    EXPECT_NEAR(cam.C[1], 1.65, 0.15) << b;
    // Looking at the body's middle; the image's v axis points down.
    const Vec3 toSubject = normalize(Vec3(0.0f, 0.95f, 0.0f) - cam.C);
    // Row 2 of R is the viewing axis. A dot product above 0.99 with the direction to (0, 0.95, 0)
    // keeps the axis within about 8 degrees of the body.
    EXPECT_GT(dot(Vec3(cam.R(2, 0), cam.R(2, 1), cam.R(2, 2)), toSubject), 0.99f) << b;
    EXPECT_GT(cam.R(1, 1), -1.0f);
    EXPECT_LT(cam.R(1, 1), -0.9f) << "row 1 of R should point down the world's y axis";
    EXPECT_NEAR(cam.K(0, 2), options.width / 2.0, 0.05 * options.width);
    EXPECT_NEAR(cam.K(1, 2), options.height / 2.0, 0.05 * options.height);
    // A focal length above half the width gives tan(half the field of view) = (w / 2) / f < 1, so
    // the horizontal field of view is under 90 degrees.
    EXPECT_GT(cam.K(0, 0), 0.5 * options.width);
    // Every ground-truth joint of every frame lies in front of the camera and inside the image.
    for (const std::vector<Vec3>& joints : truth)
      for (const Vec3& j : joints) {
        double w = 0;
        const auto p = projectDouble(cam, {j[0], j[1], j[2]}, &w);
        // The depth must exceed 2, and each pixel must keep a margin of 2 pixels from every image
        // edge.
        EXPECT_GT(w, 2.0);
        EXPECT_GT(p[0], 2.0);
        EXPECT_LT(p[0], options.width - 2.0);
        EXPECT_GT(p[1], 2.0);
        EXPECT_LT(p[1], options.height - 2.0);
      }
  }
}

TEST_F(TinyCapture, AnimationStaysWithinTheLimitsAndMatchesTheJointFile) {
  Animation truth;
  ASSERT_TRUE(loadAnimation(truth, file("truth.sta")));
  ASSERT_EQ(static_cast<int>(truth.size()), options.frames);
  std::vector<Vec3> lower, upper;
  // The limits come from the model file loaded in SetUpTestSuite, not from the generator, so the
  // two sources must agree.
  model->jointLimits(lower, upper);
  for (const Pose<float>& pose : truth) {
    ASSERT_EQ(pose.angles.size(), 24u);
    EXPECT_EQ(pose.scale, 1.0f);
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(pose.angles[j][k], lower[j][k]) << j << " " << k;
        EXPECT_LE(pose.angles[j][k], upper[j][k]) << j << " " << k;
      }
  }
  // The motion starts at the rest pose.
  for (const Vec3& a : truth[0].angles)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], 0.0f, 1e-6f);
  // The joint file holds the poses' joints: forward kinematics in double from the model file.
  JointTrack joints;
  ASSERT_TRUE(readJointTrack(file("truth_joints.txt"), joints));
  ASSERT_EQ(joints.size(), truth.size());
  for (size_t f = 0; f < truth.size(); ++f) {
    // The expected positions come from the independent double-precision chain above. The file must
    // match them to within 2e-5 per coordinate.
    const std::vector<Vec3d> expected = jointsInDouble(*model, truth[f]);
    ASSERT_EQ(joints[f].size(), expected.size());
    for (size_t j = 0; j < expected.size(); ++j)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(joints[f][j][r], expected[j][r], 2e-5) << f << " " << j;
  }
}

TEST_F(TinyCapture, BodyPixelsDifferFromTheBackgroundExactlyWhereTheMeshProjects) {
  Animation truth;
  ASSERT_TRUE(loadAnimation(truth, file("truth.sta")));
  const std::vector<Vec3> zero(24, Vec3(0.0f, 0.0f, 0.0f));
  for (int b = 1; b <= options.cameras; ++b) {
    Camera cam;
    ASSERT_TRUE(readCalibration(file(calibrationName(b)), &cam));
    Array2D<RGB8> bkg;
    ASSERT_TRUE(loadImageRGB(&bkg, file(backgroundName(b))));
    const std::vector<Array2D<RGB8>> frames = decodeWithFfmpeg(file(videoName(b)), options.width, options.height);
    ASSERT_EQ(static_cast<int>(frames.size()), options.frames);
    // Every third frame is checked, which for the tiny preset's 10 frames means frames 0, 3, 6 and
    // 9.
    for (int f = 0; f < options.frames; f += 3) {
      std::vector<Vec3> v =
          skinVertices(model->vertices, model->weights, model->joints, zero, model->joints, truth[f].angles);
      for (Vec3& p : v) p = p * truth[f].scale + truth[f].translation;
      const Array2D<uint8_t> cover = coverageMask(cam, v, model->triangles, options.width, options.height);
      // Inside pixels are covered across their whole 3 by 3 window, and outside pixels are
      // uncovered across their whole 5 by 5 window. Pixels near the outline fall into neither
      // group and are not judged.
      const Array2D<uint8_t> inside = allWithin(cover, 1, 1), outside = allWithin(cover, 2, 0);
      int inCount = 0, inDiffer = 0, outCount = 0, outSame = 0;
      for (int i = 0; i < cover.size(); ++i) {
        int d = 0;
        // d is the sum of the absolute channel differences, from 0 to 765. Inside pixels need d >
        // 45 and outside pixels d < 24, which leaves a gap between the two thresholds.
        for (int k = 0; k < 3; ++k) d += std::abs(frames[f][i][k] - bkg[i][k]);
        if (inside[i]) ++inCount, inDiffer += d > 45;
        if (outside[i]) ++outCount, outSame += d < 24;
      }
      // More than 50 inside pixels are required, so the body is large enough in every checked view
      // for the ratios to mean something.
      ASSERT_GT(inCount, 50) << "camera " << b << " frame " << f;
      EXPECT_GT(inDiffer, 0.95 * inCount) << "camera " << b << " frame " << f;
      EXPECT_GT(outSame, 0.995 * outCount) << "camera " << b << " frame " << f;
    }
  }
}

TEST_F(TinyCapture, TrackerVideoLayerOpensEveryVideo) {
  for (int b = 1; b <= options.cameras; ++b) {
    VskContext* video = openVideo(file(videoName(b)));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(videoWidth(video), options.width);
    EXPECT_EQ(videoHeight(video), options.height);
    // Its decoder is not drained at the end, so the frames its threads still hold are not counted.
    const int count = videoFrameCount(video);
    EXPECT_LE(count, options.frames);
    EXPECT_GE(count, options.frames - 4);
    Array2D<RGB8> image(options.width, options.height);
    // The frame at index count − 1 is the last one the layer reports, and it must still be
    // readable.
    EXPECT_TRUE(readVideoFrame(video, count - 1, image));
    closeVideo(video);
  }
}

}  // namespace
