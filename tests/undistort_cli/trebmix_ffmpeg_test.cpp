// trebmix end to end with the real ffmpeg: a checkerboard plane seen through an equidistant fisheye
// lens is rendered here (independently of the tool's map code), encoded, and undistorted; the scene's
// straight edges must come out straight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "tests/common/folder_listing.h"
#include "tests/common/read_file.h"
#include "tests/common/same_bytes.h"
#include "undistort/fisheye_map.h"
#include "undistort/probe.h"

namespace fs = std::filesystem;

namespace {

struct Lens {
  double fx = 100, fy = 100, cx = 79.5, cy = 59.5;
  double k[4] = {-0.02, 0.003, 0.0, 0.0};
  double distort(double theta) const {
    const double t2 = theta * theta;
    return theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
  }
  // Source pixel of the plane point (X, Y, 1).
  void project(double X, double Y, double& u, double& v) const {
    const double r = std::hypot(X, Y);
    const double s = r > 0 ? distort(std::atan(r)) / r : 1.0;
    u = fx * X * s + cx;
    v = fy * Y * s + cy;
  }
  // Plane point (X, Y, 1) seen at source pixel (u, v): theta from theta_d by Newton's method.
  void unproject(double u, double v, double& X, double& Y) const {
    const double xd = (u - cx) / fx, yd = (v - cy) / fy, rd = std::hypot(xd, yd);
    if (rd < 1e-12) {
      X = Y = 0;
      return;
    }
    double theta = rd;
    for (int i = 0; i < 30; ++i) {
      const double h = 1e-7;
      const double d = (distort(theta + h) - distort(theta - h)) / (2 * h);
      theta -= (distort(theta) - rd) / d;
    }
    const double s = std::tan(theta) / rd;
    X = xd * s;
    Y = yd * s;
  }
};

constexpr int kWidth = 160, kHeight = 120, kFrames = 6;
constexpr double kCell = 0.25;  // checker cell side on the plane z = 1

// Checkerboard plane through the lens, 4 x 4 samples per pixel.
std::vector<uint8_t> renderFisheye(const Lens& lens) {
  std::vector<uint8_t> image(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double sum = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          double X, Y;
          lens.unproject(x + (sx + 0.5) / 4 - 0.5, y + (sy + 0.5) / 4 - 0.5, X, Y);
          const long cell = static_cast<long>(std::floor(X / kCell)) + static_cast<long>(std::floor(Y / kCell));
          sum += (cell & 1) ? 220 : 35;
        }
      }
      image[x + y * kWidth] = static_cast<uint8_t>(std::lround(sum / 16));
    }
  }
  return image;
}

struct Gray {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  double at(int x, int y) const { return pixels[x + y * width]; }
  Gray transposed() const {
    Gray t{height, width, std::vector<uint8_t>(pixels.size())};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) t.pixels[y + x * height] = pixels[x + y * width];
    return t;
  }
};

// Decodes the first frame of a video as 8-bit gray with ffmpeg; counts the frames too.
Gray decodeGray(const std::string& path, int& frames) {
  ProbeResult probe;
  Gray g;
  ChildProcess p;
  if (!startChild(probeArgs(path), PipeDirection::FromChild, p)) return g;  // probeArgs guards the path
  char text[4096] = {0};
  readFull(p.fd, text, sizeof text - 1);
  finishChild(p);
  if (!parseProbeOutput(text, probe)) return g;
  g.width = probe.width;
  g.height = probe.height;
  ChildProcess d;
  if (!startChild({"ffmpeg", "-v", "error", "-i", ffmpegPathArgument(path), "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                  PipeDirection::FromChild, d))
    return g;
  std::vector<uint8_t> all;
  std::vector<uint8_t> buffer(1 << 16);
  size_t n;
  while ((n = readFull(d.fd, buffer.data(), buffer.size())) > 0)
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
  finishChild(d);
  const size_t frameBytes = static_cast<size_t>(g.width) * g.height;
  frames = static_cast<int>(all.size() / frameBytes);
  EXPECT_EQ(all.size() % frameBytes, 0u);
  g.pixels.assign(all.begin(), all.begin() + std::min(all.size(), frameBytes));
  return g;
}

struct LineFit {
  int points = 0;
  double rms = 0;      // residual of the fitted line
  double sagitta = 0;  // bow of the fitted parabola over the points' span (c (span / 2)^2)
};

// Least-squares parabola y = a + b t + c t^2 over t = x - mean; returns c.
double parabolaCurvature(const std::vector<double>& t, const std::vector<double>& y) {
  double s[5] = {0, 0, 0, 0, 0}, r[3] = {0, 0, 0};
  for (size_t i = 0; i < t.size(); ++i) {
    double p = 1;
    for (int k = 0; k < 5; ++k, p *= t[i]) s[k] += p;
    r[0] += y[i], r[1] += y[i] * t[i], r[2] += y[i] * t[i] * t[i];
  }
  // Cramer's rule on [[s0 s1 s2] [s1 s2 s3] [s2 s3 s4]] (a, b, c) = r, solved for c.
  auto det = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  const double d = det(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
  return det(s[0], s[1], r[0], s[1], s[2], r[1], s[2], s[3], r[2]) / d;
}

// Locates a horizontal edge in every column near guess(x) (sub-pixel peak of the vertical gradient)
// and returns the RMS residual of the least-squares line through the located points.
LineFit fitHorizontalEdge(const Gray& g, const std::function<double(int)>& guess) {
  std::vector<double> xs, ys;
  for (int x = 3; x < g.width - 3; ++x) {
    const int center = static_cast<int>(std::lround(guess(x)));
    int best = -1;
    double bestValue = 0;
    auto grad = [&](int y) { return std::fabs(g.at(x, y + 1) - g.at(x, y)); };
    for (int y = std::max(1, center - 4); y <= std::min(g.height - 3, center + 4); ++y) {
      if (grad(y) > bestValue) {
        bestValue = grad(y);
        best = y;
      }
    }
    if (best < 0 || bestValue < 40) continue;  // no edge here (a corner of the board)
    const double a = grad(best - 1), b = grad(best), c = grad(best + 1);
    const double denom = a - 2 * b + c;
    const double delta = denom != 0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
    xs.push_back(x);
    ys.push_back(best + 0.5 + delta);
  }
  LineFit fit;
  fit.points = static_cast<int>(xs.size());
  if (fit.points < 3) return fit;
  double mx = 0, my = 0;
  for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
  mx /= xs.size();
  my /= ys.size();
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < xs.size(); ++i) sxx += (xs[i] - mx) * (xs[i] - mx), sxy += (xs[i] - mx) * (ys[i] - my);
  const double slope = sxy / sxx;
  double ss = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    const double r = ys[i] - (my + slope * (xs[i] - mx));
    ss += r * r;
  }
  fit.rms = std::sqrt(ss / xs.size());
  std::vector<double> ts;
  for (double x : xs) ts.push_back(x - mx);
  const double halfSpan = 0.5 * (xs.back() - xs.front());
  fit.sagitta = parabolaCurvature(ts, ys) * halfSpan * halfSpan;
  return fit;
}

// Rows of the strong horizontal edges of an image (peaks of the summed vertical gradient).
std::vector<int> edgeRows(const Gray& g) {
  std::vector<double> profile(g.height - 1, 0.0);
  for (int y = 0; y + 1 < g.height; ++y)
    for (int x = 0; x < g.width; ++x) profile[y] += std::fabs(g.at(x, y + 1) - g.at(x, y));
  const double top = *std::max_element(profile.begin(), profile.end());
  std::vector<int> rows;
  for (int y = 4; y + 5 < g.height; ++y)
    if (profile[y] > 0.4 * top && profile[y] >= profile[y - 1] && profile[y] > profile[y + 1]) rows.push_back(y);
  return rows;
}

class TrebmixFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir = fs::temp_directory_path() / ("trebmix_ffmpeg_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    oldDir = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(oldDir);
    if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    if (!HasFailure()) fs::remove_all(dir);
  }
  fs::path dir, oldDir;
  std::string mounted;  // a small file system mounted for the test
};

// Encodes kFrames copies of the gray image (neutral chroma) into an H.264 file.
bool encodeClip(const std::vector<uint8_t>& luma, const std::string& path) {
  ChildProcess e;
  if (!startChild({"ffmpeg",   "-v",       "error",
                   "-f",       "rawvideo", "-pix_fmt",
                   "yuvj420p", "-s",       std::to_string(kWidth) + "x" + std::to_string(kHeight),
                   "-r",       "25",       "-i",
                   "-",        "-c:v",     "libx264",
                   "-crf",     "8",        "-pix_fmt",
                   "yuvj420p", "-y",       path},
                  PipeDirection::ToChild, e))
    return false;
  const std::vector<uint8_t> chroma(2 * (kWidth / 2) * (kHeight / 2), 128);
  bool ok = true;
  for (int i = 0; i < kFrames; ++i)
    ok = ok && writeFull(e.fd, luma.data(), luma.size()) && writeFull(e.fd, chroma.data(), chroma.size());
  return exitedCleanly(finishChild(e)) && ok;
}

// Runs trebmix with the arguments; true when it ends with code 0. Its messages go to *output when given.
bool runTrebmix(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {TREBMIX_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runAndCollect(argv, output);
}

// The container ffprobe finds in a file ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm" ...); empty when none.
std::string containerOf(const std::string& path) {
  std::string text;
  runAndCollect(
      {"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", ffmpegPathArgument(path)},
      &text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string modeOf(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

void writeCoefs(const Lens& lens, const std::string& path) {
  std::ofstream(path) << "fx=" << lens.fx << "\nfy=" << lens.fy << "\ncx=" << lens.cx << "\ncy=" << lens.cy
                      << "\nk1=" << lens.k[0] << "\nk2=" << lens.k[1] << "\nk3=" << lens.k[2] << "\nk4=" << lens.k[3]
                      << "\n";
}

TEST_F(TrebmixFfmpegTest, UndistortsASyntheticFisheyeClip) {
  const Lens lens;
  const std::string input = (dir / "fisheye in.mp4").string();
  const std::string output = "-flat out.mp4";  // relative, with a leading '-' that ffmpeg must not take as an option
  ASSERT_TRUE(encodeClip(renderFisheye(lens), input));
  const std::string coefs = (dir / "coefs.txt").string();
  writeCoefs(lens, coefs);

  ASSERT_TRUE(runTrebmix({input, coefs, output}));

  int inFrames = 0, outFrames = 0;
  const Gray before = decodeGray(input, inFrames);
  const Gray after = decodeGray(output, outFrames);
  EXPECT_EQ(inFrames, kFrames);
  EXPECT_EQ(outFrames, kFrames);
  const Array2D<Vec2> map = buildCroppedUndistortMap(kWidth, kHeight, 100, lens.fx, lens.fy, lens.cx, lens.cy,
                                                     lens.k[0], lens.k[1], lens.k[2], lens.k[3]);
  EXPECT_EQ(after.width, map.width);
  EXPECT_EQ(after.height, map.height);
  ASSERT_GT(after.width, kWidth / 2);
  ASSERT_GT(after.height, kHeight / 2);

  // Before: the board's lines Y = -0.5 and Y = 0.5 are curved in the fisheye frame.
  for (double Y0 : {-2 * kCell, 2 * kCell}) {
    auto curve = [&](int u) {
      double lo = -20, hi = 20;  // the column grows with X along the line
      for (int i = 0; i < 60; ++i) {
        double mu, mv;
        lens.project(0.5 * (lo + hi), Y0, mu, mv);
        (mu < u ? lo : hi) = 0.5 * (lo + hi);
      }
      double mu, mv;
      lens.project(0.5 * (lo + hi), Y0, mu, mv);
      return mv;
    };
    const LineFit fit = fitHorizontalEdge(before, curve);
    EXPECT_GT(fit.points, before.width / 2);
    EXPECT_GT(fit.rms, 1.5) << "Y0 " << Y0;
    EXPECT_GT(std::fabs(fit.sagitta), 3.0) << "Y0 " << Y0;
    std::printf("fisheye frame: line Y = %.2f, %d points, residual %.3f px, bow %.3f px\n", Y0, fit.points, fit.rms,
                fit.sagitta);
  }

  // After: every horizontal and vertical edge of the board is straight.
  for (const Gray& g : {after, after.transposed()}) {
    const std::vector<int> rows = edgeRows(g);
    EXPECT_GE(rows.size(), 3u);
    for (int row : rows) {
      const LineFit fit = fitHorizontalEdge(g, [row](int) { return row; });
      EXPECT_GT(fit.points, (g.width - 6) * 8 / 10) << "edge at " << row;
      EXPECT_LT(fit.rms, 0.5) << "edge at " << row;
      EXPECT_LT(std::fabs(fit.sagitta), 0.25) << "edge at " << row;
      std::printf("undistorted frame: edge at %d, %d points, residual %.3f px, bow %.3f px\n", row, fit.points, fit.rms,
                  fit.sagitta);
    }
  }
}

// ffmpeg reads names such as "subfile,,start,0,end,N,,:in.mp4" or "concat:in.mp4" as protocols
// that open another file: with such a name beside in.mp4 (a different clip), trebmix must undistort
// the named file itself, as ffmpeg's own decode of the output shows by its frame count.
TEST_F(TrebmixFfmpegTest, ProtocolLikeNamesAreReadAsTheFilesTheyName) {
  const Lens lens;
  ASSERT_TRUE(encodeClip(renderFisheye(lens), "in.mp4"));  // kFrames frames
  std::ofstream("coefs.txt") << "fx=100\nfy=100\ncx=79.5\ncy=59.5\nk1=-0.02\nk2=0.003\nk3=0\nk4=0\n";
  const int namedFrames = 3;
  for (const std::string name : {"subfile,,start,0,end,99999999,,:in.mp4", "concat:in.mp4", "-in,a:b.mp4"}) {
    ASSERT_TRUE(
        runAndCollect({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                       "-frames:v", std::to_string(namedFrames), "-pix_fmt", "yuv420p", "file:./" + name},
                      nullptr))
        << name;
    const std::string output = "out " + name;
    ASSERT_TRUE(runTrebmix({name, "coefs.txt", output})) << name;
    int frames = 0;
    decodeGray(output, frames);
    EXPECT_EQ(frames, namedFrames) << name;
    int inputFrames = 0;
    decodeGray("in.mp4", inputFrames);
    EXPECT_EQ(inputFrames, kFrames) << name;
  }
}

// Every output of a good run is a whole video in the container its name asks for (ffprobe finds the
// container that ffmpeg itself picks for that name, ffmpeg decodes the frames of its split), and the
// folder holds exactly the outputs: no temporary is left. A skip past the end writes an empty video; an
// output that is a link replaces the file the link names and keeps that file's mode.
TEST_F(TrebmixFfmpegTest, GoodRunsLeaveExactlyTheirOutputs) {
  const Lens lens;
  fs::create_directories("work");
  fs::create_directories("reference");
  ASSERT_TRUE(encodeClip(renderFisheye(lens), "work/in.mp4"));  // kFrames frames
  writeCoefs(lens, "work/coefs.txt");
  const std::vector<std::string> outputs = {"out.mp4", "b.mkv", "c.avi"};
  ASSERT_TRUE(runTrebmix({"work/in.mp4", "work/coefs.txt", "work/out.mp4", "2", "work/b.mkv", "4", "work/c.avi"}));
  EXPECT_EQ(listing("work"), (std::vector<std::string>{"b.mkv", "c.avi", "coefs.txt", "in.mp4", "out.mp4"}));
  for (const std::string& name : outputs) {
    int frames = 0;
    decodeGray("work/" + name, frames);
    EXPECT_EQ(frames, 2) << name;
    const std::string reference = "reference/ref" + name.substr(name.rfind('.'));
    ASSERT_TRUE(runAndCollect({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=64x48:rate=25", "-frames:v", "1", ffmpegPathArgument(reference)},
                              nullptr));
    EXPECT_EQ(containerOf("work/" + name), containerOf(reference)) << name;
    EXPECT_FALSE(containerOf(reference).empty()) << name;
  }

  // A skip past the end: an empty video of the first output's container, and code 0.
  fs::remove("work/out.mp4");
  ASSERT_TRUE(runTrebmix({"work/in.mp4", "work/coefs.txt", "-skip", "100", "work/out.mp4"}));
  int frames = -1;
  decodeGray("work/out.mp4", frames);
  EXPECT_EQ(frames, -1);  // nothing to decode: no stream size to read the frames by
  EXPECT_EQ(containerOf("work/out.mp4"), containerOf("reference/ref.mp4"));

  // A link to a file elsewhere: the link stays, the file it names is the new video with its own mode.
  fs::create_directories("elsewhere");
  std::ofstream("elsewhere/real.mp4") << "earlier";
  chmod("elsewhere/real.mp4", 0600);
  fs::create_symlink("../elsewhere/real.mp4", "work/link.mp4");
  ASSERT_TRUE(runTrebmix({"work/in.mp4", "work/coefs.txt", "work/link.mp4"}));
  EXPECT_TRUE(fs::is_symlink("work/link.mp4"));
  EXPECT_EQ(fs::read_symlink("work/link.mp4"), "../elsewhere/real.mp4");
  decodeGray("elsewhere/real.mp4", frames);
  EXPECT_EQ(frames, kFrames);
  EXPECT_EQ(modeOf("elsewhere/real.mp4"), "600");
  EXPECT_EQ(listing("elsewhere"), std::vector<std::string>{"real.mp4"});
  EXPECT_EQ(listing("work"),
            (std::vector<std::string>{"b.mkv", "c.avi", "coefs.txt", "in.mp4", "link.mp4", "out.mp4"}));
}

// A disk that fills up while ffmpeg writes: the run fails as before, the earlier file of that name is
// byte for byte what it was, and no temporary is left; once there is room, the same run succeeds. The
// disk is a small tmpfs, which only root may mount: elsewhere the test is skipped.
TEST_F(TrebmixFfmpegTest, AFullDiskLeavesTheEarlierOutputAsItWas) {
  // A busy test picture: its 30 undistorted frames take about 120 KiB, twice the disk.
  const int frames = 30;
  ASSERT_TRUE(
      runAndCollect({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                     "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "in.mp4"},
                    nullptr));
  writeCoefs(Lens(), "coefs.txt");
  fs::create_directories("disk");
  const std::string disk = (dir / "disk").string();
  if (mount("trebmix-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs for the full disk (" << std::strerror(errno) << ")";
  mounted = disk;
  const std::string earlier = "an earlier output that the failed run must keep";
  std::ofstream("disk/out.mp4") << earlier;
  chmod("disk/out.mp4", 0640);

  std::string messages;
  EXPECT_FALSE(runTrebmix({"in.mp4", "coefs.txt", "disk/out.mp4"}, &messages));
  EXPECT_NE(messages.find("error: the encoder of disk/out.mp4 failed (exit code "), std::string::npos) << messages;
  EXPECT_TRUE(fileHolds("disk/out.mp4", earlier));
  EXPECT_EQ(modeOf("disk/out.mp4"), "640");
  EXPECT_EQ(listing("disk"), std::vector<std::string>{"out.mp4"});

  ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m"), 0)
      << std::strerror(errno);
  messages.clear();
  EXPECT_TRUE(runTrebmix({"in.mp4", "coefs.txt", "disk/out.mp4"}, &messages)) << messages;
  int decoded = 0;
  decodeGray("disk/out.mp4", decoded);
  EXPECT_EQ(decoded, frames);
  EXPECT_EQ(modeOf("disk/out.mp4"), "640");
  EXPECT_EQ(listing("disk"), std::vector<std::string>{"out.mp4"});
}

}  // namespace
