// trebmix end to end on a 1920x1080 fisheye clip of 12 s (360 frames), at crop 100 and crop 60, beside what
// a user would run instead and beside the limit of its pipes, all at the same output size and encoder
// settings, in one run so that every row sees the same machine:
//   - trebmix, once for each instruction set the CUDA stand-in's launches can run with on this processor
//     (CUDASTUB_ISA: avx512, avx2, sse2), wall and CPU time (the CPU time counts trebmix with its decoder
//     and encoder), and whether each path's output file is byte for byte the first path's;
//   - ffmpeg's fisheye-to-flat filter (v360, bicubic) with w and h set to trebmix's output size;
//   - the decode -> raw pipe -> encode limit: an ffmpeg decoder (scaling to the output size, fast bilinear)
//     piped straight into the same encoder as trebmix's;
//   - ns per output pixel of the frame remap on one host thread (the CUDA stand-in with one thread) for each
//     instruction set, with a byte comparison of every path's planes against the baseline path's, and of
//     OpenCV's cv::remap (INTER_CUBIC, Y, U and V through the same maps) when OpenCV was found.
// Every figure is printed with the load average at the time (the machine may be shared).
// Usage: bench_trebmix [--trebmix PATH] [--rounds N] [work folder]   (default: trebmix of this build, one
// round, and a folder under the system's temporary directory); each round times every end-to-end row
// once more. Internal: bench_trebmix --remap-only CROP CLIP PLANES.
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
#include "tests/common/read_file.h"
#include "tools/program_usage.h"
#include "undistort/fisheye_map.h"
#include "undistort/frame_io.h"
#include "undistort/probe.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

#if defined(CUDASTUB)
#include <cudastub.h>
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 360;  // 12 s at 30 frames per second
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
// output to /dev/null, and measures it.
RunTimes timedRun(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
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
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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

// Instruction sets of the stand-in's launches that this processor runs, widest first, as CUDASTUB_ISA names
// them; {""} (the one path there is) on a GPU build.
std::vector<std::string> launchPaths() {
#if defined(CUDASTUB)
  std::vector<std::string> names;
  for (cudastub::Isa isa : kCudastubIsas)
    if (cudastub::isaSupported(isa)) names.insert(names.begin(), cudastub::isaName(isa));
  return names;
#else
  return {""};
#endif
}

// A launch path as file names and the figures' lines name it: "gpu" for the GPU build's one path.
std::string pathName(const std::string& path) { return path.empty() ? "gpu" : path; }

// Writes the whole of a frame's planes, Y then U then V, to path; false when that fails.
bool writePlanes(const std::string& path, const YuvFrame& f) {
  std::ofstream out(path, std::ios::binary);
  for (const Array2D<uint8_t>* p : {&f.y, &f.u, &f.v})
    out.write(reinterpret_cast<const char*>(p->data()), static_cast<std::streamsize>(p->width) * p->height);
  out.close();
  return static_cast<bool>(out);
}

// The remap of one crop in this process, started with one stand-in thread and the launch path under test in
// CUDASTUB_ISA (each path in a process of its own, as trebmix runs it): prints "remap CPU WALL" (ns per
// output pixel, Y, U and V pixels together, of the whole frame step by thread CPU time and by wall time,
// the best of several frames) and writes the planes it made to planesPath.
int remapOnly(int crop, const std::string& clip, const std::string& planesPath) {
  const Array2D<Vec2> luma = buildCroppedUndistortMap(kWidth, kHeight, crop, kFx, kFy, kCx, kCy, kK1, kK2, kK3, kK4);
  if (luma.width <= 0) return 1;
  const Array2D<Vec2> chroma = chromaMapOf(luma);
  YuvFrame src, out;
  if (!firstFrame(clip, src)) return 1;
  allocateFrame(out, luma.width, luma.height);
  if (!setupGpuBuffers(Vec2i(kWidth, kHeight), Vec2i(src.u.width, src.u.height), luma, chroma)) return 1;
  const double pixels = double(luma.width) * luma.height + 2.0 * chroma.width * chroma.height;
  double bestWall = 1e30, bestCpu = 1e30;
  for (int i = 0; i < 8; ++i) {
    const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    if (!undistortFrameGpu(src.y, src.u, src.v, out.y, out.u, out.v)) return 1;
    bestWall = std::min(bestWall, seconds(CLOCK_MONOTONIC) - w0);
    bestCpu = std::min(bestCpu, seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
  }
  if (!writePlanes(planesPath, out)) return 1;
  std::printf("remap %.4f %.4f\n", bestCpu * 1e9 / pixels, bestWall * 1e9 / pixels);
#if defined(BENCH_WITH_OPENCV)
  if (!std::getenv("BENCH_OPENCV")) return 0;
  cv::Mat mapY(luma.height, luma.width, CV_32FC2, const_cast<Vec2*>(luma.data()));
  cv::Mat mapUV(chroma.height, chroma.width, CV_32FC2, const_cast<Vec2*>(chroma.data()));
  cv::Mat sy(src.y.height, src.y.width, CV_8UC1, src.y.data()), su(src.u.height, src.u.width, CV_8UC1, src.u.data()),
      sv(src.v.height, src.v.width, CV_8UC1, src.v.data());
  cv::Mat oy, ou, ov;
  cv::setNumThreads(1);
  double best = 1e30;
  for (int i = 0; i < 8; ++i) {
    const double w0 = seconds(CLOCK_MONOTONIC);
    cv::remap(sy, oy, mapY, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::remap(su, ou, mapUV, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::remap(sv, ov, mapUV, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    best = std::min(best, seconds(CLOCK_MONOTONIC) - w0);
  }
  std::printf("opencv %.4f\n", best * 1e9 / pixels);
#endif
  return 0;
}

// The one-thread remap figures of one crop for every launch path: each path's child runs in turns with the
// others' (rounds times, so that a busy moment of the machine hits every path alike), and the best figures
// are printed with whether each path's planes are byte for byte those of the last (baseline) path.
// False when a child failed or the planes differ.
bool remapFigures(int crop, const std::string& clip, const fs::path& dir) {
  const std::vector<std::string> paths = launchPaths();
  const std::string self = fs::canonical("/proc/self/exe").string();
  const int rounds = 3;
  std::vector<double> bestCpu(paths.size(), 1e30), bestWall(paths.size(), 1e30);
  double openCv = -1;
  const std::string loadBefore = loadAverage();
  for (int round = 0; round < rounds; ++round)
    for (size_t p = 0; p < paths.size(); ++p) {
      const std::string planes = (dir / ("remap_" + pathName(paths[p]) + ".yuv")).string();
      std::vector<std::string> args = {"env", "CUDASTUB_ISA=" + paths[p], "CUDASTUB_THREADS=1", "OMP_NUM_THREADS=1"};
      if (round == 0 && p == 0) args.push_back("BENCH_OPENCV=1");
      args.insert(args.end(), {self, "--remap-only", std::to_string(crop), clip, planes});
      std::string output;
      if (!runAndCollect(args, &output)) {
        std::printf("error: the remap child for %s failed\n", paths[p].c_str());
        return false;
      }
      double cpu = 0, wall = 0, cv = 0;
      if (std::sscanf(output.c_str(), "remap %lf %lf", &cpu, &wall) != 2) return false;
      bestCpu[p] = std::min(bestCpu[p], cpu);
      bestWall[p] = std::min(bestWall[p], wall);
      const size_t at = output.find("opencv ");
      if (at != std::string::npos && std::sscanf(output.c_str() + at, "opencv %lf", &cv) == 1) openCv = cv;
    }
  std::printf(
      "  remap, one stand-in thread, each path in a process of its own (best of %d x 8 frames; %s, after: "
      "%s):\n",
      rounds, loadBefore.c_str(), loadAverage().c_str());
  const std::string baselineName = pathName(paths.back());
  const std::string baseline = readFile((dir / ("remap_" + baselineName + ".yuv")).string());
  bool allSame = !baseline.empty();
  for (size_t p = 0; p < paths.size(); ++p) {
    const std::string name = pathName(paths[p]);
    const bool same = readFile((dir / ("remap_" + name + ".yuv")).string()) == baseline;
    allSame = allSame && same;
    const char* goal = name == "avx2" ? " (goal <= 1.25)" : name == "sse2" ? " (goal <= 2.5) " : "               ";
    const std::string bytes = p + 1 == paths.size() ? "the baseline"
                              : same                ? "identical to " + baselineName + "'s"
                                                    : "DIFFER from " + baselineName + "'s";
    std::printf("    %-7s %6.2f ns/pixel CPU %6.2f ns/pixel wall  %4.2fx the first path's CPU%s  bytes: %s\n",
                name.c_str(), bestCpu[p], bestWall[p], bestCpu[p] / bestCpu[0], goal, bytes.c_str());
  }
#if defined(BENCH_WITH_OPENCV)
  std::printf("  OpenCV cv::remap INTER_CUBIC, one thread: %6.2f ns/pixel wall (best of 8)\n", openCv);
#else
  (void)openCv;
  std::printf("  (OpenCV not found at build time: no cv::remap figure)\n");
#endif
  return allSame;
}

void printRun(const std::string& name, const RunTimes& t, int frames) {
  std::printf("  %-34s %6.1f fps  wall %6.2f s  CPU %6.2f s  (at start: %s)\n", name.c_str(), frames / t.wall, t.wall,
              t.cpu, t.load.c_str());
}

// The end-to-end goals of a launch path: at least this much of v360's and of the pipe limit's frame rate.
struct Goal {
  double v360, pipe;
};

Goal goalOf(const std::string& path) {
  if (path == "avx2") return {1.0, 0.6};
  if (path == "sse2") return {0, 0};
  return {1.2, 0.7};  // AVX-512, or a GPU
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_trebmix [--trebmix PATH] [--rounds N] [work folder]\n"
              "  trebmix end to end on a 1920x1080 fisheye clip beside ffmpeg's v360 filter and the pipe limit, and\n"
              "  the frame remap on one thread for each instruction set; default: the trebmix of this build, one\n"
              "  round, a folder under the system's temporary directory\n",
              {{"--trebmix", 1}, {"--rounds", 1}, {"--remap-only", 3}});
  signal(SIGPIPE, SIG_IGN);
  if (argc == 5 && std::strcmp(argv[1], "--remap-only") == 0) return remapOnly(std::atoi(argv[2]), argv[3], argv[4]);
  std::string trebmix = TREBMIX_PATH;
  int rounds = 1;
  int arg = 1;
  for (;;) {
    if (argc > arg + 1 && std::strcmp(argv[arg], "--trebmix") == 0) {
      trebmix = argv[arg + 1];
      arg += 2;
    } else if (argc > arg + 1 && std::strcmp(argv[arg], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[arg + 1]));
      arg += 2;
    } else {
      break;
    }
  }
  // The children's logs (ffmpeg writes its progress to standard error) would drown the figures.
  const int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) dup2(devNull, STDERR_FILENO);
  const fs::path dir = argc > arg ? fs::path(argv[arg]) : fs::temp_directory_path() / "bench_trebmix";
  fs::create_directories(dir);
  const std::string clip = (dir / ("fisheye_1080p_" + std::to_string(kFrames) + ".mp4")).string();
  const std::string coefs = (dir / "coefs.txt").string();
  std::ofstream(coefs) << "fx=" << kFx << "\nfy=" << kFy << "\ncx=" << kCx << "\ncy=" << kCy << "\nk1=" << kK1
                       << "\nk2=" << kK2 << "\nk3=" << kK3 << "\nk4=" << kK4 << "\n";
  if (!fs::exists(clip)) {
    std::printf("making the %dx%d clip of %d frames...\n", kWidth, kHeight, kFrames);
    std::fflush(stdout);
    const std::string partial = clip + ".part.mp4";
    if (timedRun({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
                  std::to_string(kFrames), "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                  "yuvj420p", "-y", partial})
                .wall < 0 ||
        std::rename(partial.c_str(), clip.c_str()) != 0) {
      std::printf("error: could not make the clip %s\n", clip.c_str());
      return 1;
    }
  }
  const std::vector<std::string> paths = launchPaths();
  std::string pathList;
  for (const std::string& p : paths) pathList += (pathList.empty() ? "" : ", ") + pathName(p);
  std::printf("trebmix: %s\nclip: %dx%d, %d frames; %u hardware threads; launch paths: %s\n", trebmix.c_str(), kWidth,
              kHeight, kFrames, std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))), pathList.c_str());
  const std::vector<std::string> options = encoderOutputOptions();
  bool allSame = true;
  for (int crop : {100, 60}) {
    const Array2D<Vec2> map = buildCroppedUndistortMap(kWidth, kHeight, crop, kFx, kFy, kCx, kCy, kK1, kK2, kK3, kK4);
    if (map.width <= 0) return 1;
    const std::string w = std::to_string(map.width), h = std::to_string(map.height);
    std::printf("\ncrop %d: output %sx%s\n", crop, w.c_str(), h.c_str());
    std::fflush(stdout);
    for (int round = 1; round <= rounds; ++round) {
      if (rounds > 1) std::printf(" round %d of %d\n", round, rounds);
      std::vector<RunTimes> tOurs;
      std::vector<int> nOurs;
      std::vector<std::string> outputs;
      for (const std::string& path : paths) {
        const std::string ours = (dir / ("trebmix_out_" + pathName(path) + ".mp4")).string();
        const std::vector<std::string> trebmixArgs = {trebmix, clip, coefs, "-crop", std::to_string(crop), ours};
        tOurs.push_back(timedRun(trebmixArgs, {"CUDASTUB_ISA=" + path}));
        nOurs.push_back(countFrames(ours));
        outputs.push_back(ours);
      }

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
      bool failed = tV360.wall < 0 || tPipe.wall < 0;
      for (const RunTimes& t : tOurs) failed = failed || t.wall < 0;
      if (failed) {
        std::printf("error: a run failed (v360 %.2f s, pipe %.2f s", tV360.wall, tPipe.wall);
        for (size_t p = 0; p < paths.size(); ++p) std::printf(", trebmix %s %.2f s", paths[p].c_str(), tOurs[p].wall);
        std::printf(")\n");
        return 1;
      }
      const std::string firstOutput = readFile(outputs[0]);
      for (size_t p = 0; p < paths.size(); ++p) {
        const std::string name = paths[p].empty() ? "trebmix" : "trebmix, CUDASTUB_ISA=" + paths[p];
        printRun(name, tOurs[p], nOurs[p]);
      }
      printRun("ffmpeg v360 (cubic)", tV360, nTheirs);
      printRun("decode -> raw pipe -> encode", tPipe, nPipe);
      const double v360Fps = nTheirs / tV360.wall, pipeFps = nPipe / tPipe.wall;
      for (size_t p = 0; p < paths.size(); ++p) {
        const double fps = nOurs[p] / tOurs[p].wall;
        const Goal goal = goalOf(paths[p]);
        const bool same = p == 0 || (!firstOutput.empty() && readFile(outputs[p]) == firstOutput);
        allSame = allSame && same;
        std::printf("  %-7s trebmix / v360 %.2f", pathName(paths[p]).c_str(), fps / v360Fps);
        if (goal.v360 > 0) std::printf(" (goal >= %.1f)", goal.v360);
        std::printf(", trebmix / pipe limit %.2f", fps / pipeFps);
        if (goal.pipe > 0) std::printf(" (goal >= %.1f)", goal.pipe);
        std::printf(", trebmix's own CPU beyond the pipe's %.2f s", tOurs[p].cpu - tPipe.cpu);
        if (p > 0) std::printf(", output file %s", same ? "identical" : "DIFFERS");
        std::printf("\n");
      }
      std::fflush(stdout);
    }
    // The single-thread remap in children of their own: the stand-in's thread count and instruction set
    // are fixed when a process first launches.
    allSame = remapFigures(crop, clip, dir) && allSame;
    std::fflush(stdout);
  }
  if (!allSame) std::printf("\nerror: the launch paths gave different bytes\n");
  return allSame ? 0 : 1;
}
