// trebmix end to end on a 1920x1080 fisheye clip of 50 frames, at crop 100 and crop 60, beside what a user
// would run instead and beside the limit of its pipes, all at the same output size and encoder settings:
//   - trebmix, with the default environment and with OMP_WAIT_POLICY=passive (wall and CPU time; the CPU
//     time counts trebmix with its decoder and encoder);
//   - ffmpeg's fisheye-to-flat filter (v360, bicubic) with w and h set to trebmix's output size;
//   - the decode -> raw pipe -> encode limit: an ffmpeg decoder (scaling to the output size, fast bilinear)
//     piped straight into the same encoder as trebmix's;
//   - ns per output pixel of the frame remap on one host thread (the CUDA stand-in with one thread), and of
//     OpenCV's cv::remap (INTER_CUBIC, Y, U and V through the same maps) when OpenCV was found.
// Every figure is printed with the load average at the time (the machine may be shared).
// Usage: bench_trebmix [--trebmix PATH] [work folder]   (default: trebmix of this build, and a folder
// under the system's temporary directory). Internal: bench_trebmix --remap-only CROP CLIPDIR.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "kernel/child_process.h"
#include "undistort/fisheye_map.h"
#include "undistort/frame_io.h"
#include "undistort/probe.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 50;
// An equidistant lens of 100 by 56 degrees (115 across the diagonal).
constexpr float kFx = 1100, kFy = 1100, kCx = 959.5f, kCy = 539.5f, kK1 = -0.01f, kK2 = 0.001f, kK3 = 0, kK4 = 0;

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return "load " + a + " " + b + " " + c;
}

struct RunTimes {
  double wall = -1;  // seconds; -1 when the run failed
  double cpu = 0;    // user + system seconds of the process and its waited-for children
  std::string load;  // the load average when the run started
};

// Runs args (through the shell when args is {"sh", "-c", text}) with extra environment entries, its standard
// output to /dev/null unless keepOutput, and measures it.
RunTimes timedRun(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                  bool keepOutput = false) {
  std::vector<std::string> envText(extraEnv);
  for (char** e = environ; *e; ++e) envText.push_back(*e);
  std::vector<char*> envp, argv;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText(args);
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!keepOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  RunTimes t;
  t.load = loadAverage();
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return t;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !exitedCleanly(status)) return t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  return t;
}

// Counts the frames of a video by decoding it.
int countFrames(const std::string& path) {
  ChildProcess p;
  if (!startChild({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                   "stream=nb_read_frames", "-of", "csv=p=0", path},
                  PipeDirection::FromChild, p))
    return -1;
  char text[64] = {0};
  readFull(p.fd, text, sizeof text - 1);
  finishChild(p);
  return std::atoi(text);
}

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string joinedForShell(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + shellQuoted(a);
  return s;
}

double seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

Array2D<Vec2> chromaMapOf(const Array2D<Vec2>& luma) {
  Array2D<Vec2> chroma(luma.width / 2, luma.height / 2);
  for (int y = 0; y < chroma.height; ++y)
    for (int x = 0; x < chroma.width; ++x)
      chroma(x, y) = Vec2(luma(2 * x, 2 * y).e[0] * 0.5f, luma(2 * x, 2 * y).e[1] * 0.5f);
  return chroma;
}

// One decoded frame of the clip (its first), so that the remap reads real picture content.
bool firstFrame(const std::string& clip, YuvFrame& frame) {
  ChildProcess decoder;
  if (!startChild(decoderArgs(clip), PipeDirection::FromChild, decoder)) return false;
  allocateFrame(frame, kWidth, kHeight);
  const bool ok = readFrame(decoder.fd, frame);
  finishChild(decoder);
  return ok;
}

// The remap figures of one crop, in this process (started with one stand-in thread): ns per output pixel
// (Y, U and V pixels together) of the whole frame step, by wall and by thread CPU time.
int remapOnly(int crop, const std::string& clip) {
  const Array2D<Vec2> luma = buildCroppedUndistortMap(kWidth, kHeight, crop, kFx, kFy, kCx, kCy, kK1, kK2, kK3, kK4);
  if (luma.width <= 0) return 1;
  const Array2D<Vec2> chroma = chromaMapOf(luma);
  YuvFrame src, out;
  if (!firstFrame(clip, src)) return 1;
  allocateFrame(out, luma.width, luma.height);
  if (!setupGpuBuffers(Vec2i(kWidth, kHeight), Vec2i(src.u.width, src.u.height), luma, chroma)) return 1;
  const double pixels = double(luma.width) * luma.height + 2.0 * chroma.width * chroma.height;
  const int runs = 8;
  // The best of several runs: the figure least disturbed by other work on the machine.
  double bestWall = 1e30, bestCpu = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    if (!undistortFrameGpu(src.y, src.u, src.v, out.y, out.u, out.v)) return 1;
    bestWall = std::min(bestWall, seconds(CLOCK_MONOTONIC) - w0);
    bestCpu = std::min(bestCpu, seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
  }
  std::printf("  remap, one stand-in thread:   %6.1f ns/pixel wall, %6.1f ns/pixel CPU (best of %d; %s)\n",
              bestWall * 1e9 / pixels, bestCpu * 1e9 / pixels, runs, loadAverage().c_str());
#if defined(BENCH_WITH_OPENCV)
  cv::Mat mapY(luma.height, luma.width, CV_32FC2, const_cast<Vec2*>(luma.data()));
  cv::Mat mapUV(chroma.height, chroma.width, CV_32FC2, const_cast<Vec2*>(chroma.data()));
  cv::Mat sy(src.y.height, src.y.width, CV_8UC1, src.y.data()), su(src.u.height, src.u.width, CV_8UC1, src.u.data()),
      sv(src.v.height, src.v.width, CV_8UC1, src.v.data());
  cv::Mat oy, ou, ov;
  cv::setNumThreads(1);
  bestWall = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double w0 = seconds(CLOCK_MONOTONIC);
    cv::remap(sy, oy, mapY, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::remap(su, ou, mapUV, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::remap(sv, ov, mapUV, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    bestWall = std::min(bestWall, seconds(CLOCK_MONOTONIC) - w0);
  }
  std::printf("  OpenCV cv::remap INTER_CUBIC, one thread: %6.1f ns/pixel wall (best of %d; %s)\n",
              bestWall * 1e9 / pixels, runs, loadAverage().c_str());
#else
  std::printf("  (OpenCV not found at build time: no cv::remap figure)\n");
#endif
  return 0;
}

void printRun(const char* name, const RunTimes& t, int frames) {
  std::printf("  %-34s %6.1f fps  wall %6.2f s  CPU %6.2f s  (at start: %s)\n", name, frames / t.wall, t.wall,
              t.cpu, t.load.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::strcmp(argv[1], "--remap-only") == 0) return remapOnly(std::atoi(argv[2]), argv[3]);
  std::string trebmix = TREBMIX_PATH;
  int arg = 1;
  if (argc > arg + 1 && std::strcmp(argv[arg], "--trebmix") == 0) {
    trebmix = argv[arg + 1];
    arg += 2;
  }
  // The children's logs (ffmpeg writes its progress to standard error) would drown the figures.
  const int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) dup2(devNull, STDERR_FILENO);
  const fs::path dir = argc > arg ? fs::path(argv[arg]) : fs::temp_directory_path() / "bench_trebmix";
  fs::create_directories(dir);
  const std::string clip = (dir / "fisheye_1080p_50.mp4").string();
  const std::string coefs = (dir / "coefs.txt").string();
  std::ofstream(coefs) << "fx=" << kFx << "\nfy=" << kFy << "\ncx=" << kCx << "\ncy=" << kCy << "\nk1=" << kK1
                       << "\nk2=" << kK2 << "\nk3=" << kK3 << "\nk4=" << kK4 << "\n";
  if (!fs::exists(clip)) {
    std::printf("making the %dx%d clip of %d frames...\n", kWidth, kHeight, kFrames);
    std::fflush(stdout);
    if (timedRun({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
                  std::to_string(kFrames), "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                  "yuvj420p", "-y", clip})
            .wall < 0) {
      std::printf("error: could not make the clip\n");
      return 1;
    }
  }
  std::printf("trebmix: %s\nclip: %dx%d, %d frames; %u hardware threads\n", trebmix.c_str(), kWidth, kHeight, kFrames,
              std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
  const std::vector<std::string> options = encoderOutputOptions();
  for (int crop : {100, 60}) {
    const Array2D<Vec2> map = buildCroppedUndistortMap(kWidth, kHeight, crop, kFx, kFy, kCx, kCy, kK1, kK2, kK3, kK4);
    if (map.width <= 0) return 1;
    const std::string w = std::to_string(map.width), h = std::to_string(map.height);
    std::printf("\ncrop %d: output %sx%s\n", crop, w.c_str(), h.c_str());
    std::fflush(stdout);
    const std::string ours = (dir / "trebmix_out.mp4").string();
    const std::vector<std::string> trebmixArgs = {trebmix, clip, coefs, "-crop", std::to_string(crop), ours};
    const RunTimes tDefault = timedRun(trebmixArgs);
    const int nOurs = countFrames(ours);
    const RunTimes tPassive = timedRun(trebmixArgs, {"OMP_WAIT_POLICY=passive"});

    const std::string theirs = (dir / "v360_out.mp4").string();
    std::vector<std::string> v360 = {"ffmpeg", "-v", "error", "-i", clip, "-vf",
                                     "v360=input=fisheye:output=flat:interp=cubic:w=" + w + ":h=" + h +
                                         ":ih_fov=100:iv_fov=56:h_fov=90:v_fov=55"};
    v360.insert(v360.end(), options.begin(), options.end());
    v360.push_back(theirs);
    const RunTimes tV360 = timedRun(v360);
    const int nTheirs = countFrames(theirs);

    const std::string piped = (dir / "pipe_out.mp4").string();
    const std::vector<std::string> decoder = {"ffmpeg", "-v",       "error",    "-i",      clip, "-vf",
                                              "scale=" + w + ":" + h + ":flags=fast_bilinear", "-pix_fmt",
                                              "yuvj420p", "-f",     "rawvideo", "-"};
    std::vector<std::string> encoder = encoderArgs("30/1", map.width, map.height, piped);
    encoder.insert(encoder.begin() + 1, {"-v", "error"});
    const RunTimes tPipe = timedRun({"sh", "-c", joinedForShell(decoder) + " | " + joinedForShell(encoder)});
    const int nPipe = countFrames(piped);
    if (tDefault.wall < 0 || tPassive.wall < 0 || tV360.wall < 0 || tPipe.wall < 0) {
      std::printf("error: a run failed (trebmix %.2f s, passive %.2f s, v360 %.2f s, pipe %.2f s)\n", tDefault.wall,
                  tPassive.wall, tV360.wall, tPipe.wall);
      return 1;
    }
    printRun("trebmix (default environment)", tDefault, nOurs);
    printRun("trebmix (OMP_WAIT_POLICY=passive)", tPassive, nOurs);
    printRun("ffmpeg v360 (cubic)", tV360, nTheirs);
    printRun("decode -> raw pipe -> encode", tPipe, nPipe);
    const double fps = nOurs / tDefault.wall;
    std::printf("  ratios: trebmix / v360 %.2f (goal >= 2), trebmix / pipe limit %.2f (goal >= 0.7)\n",
                fps / (nTheirs / tV360.wall), fps / (nPipe / tPipe.wall));
    std::printf("  default / passive: CPU %.2f (goal <= 1.1), wall %.2f (goal <= 1); trebmix's own CPU beyond the "
                "pipe's: %.2f s default, %.2f s passive\n",
                tDefault.cpu / tPassive.cpu, tDefault.wall / tPassive.wall, tDefault.cpu - tPipe.cpu,
                tPassive.cpu - tPipe.cpu);
    std::fflush(stdout);
    // The single-thread remap in a child of its own: the stand-in's thread count is fixed
    // when a process first launches.
    const std::string self = fs::canonical("/proc/self/exe").string();
    timedRun({self, "--remap-only", std::to_string(crop), clip}, {"CUDASTUB_THREADS=1", "OMP_NUM_THREADS=1"}, true);
  }
  return 0;
}
