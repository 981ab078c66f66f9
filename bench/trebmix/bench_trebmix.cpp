// trebmix end to end on a 1920x1080 clip of 300 frames, beside ffmpeg's own fisheye-to-flat filter
// (v360, bicubic) encoding the same output size with the same encoder settings.
// Usage: bench_trebmix [work folder] (default: a folder under the system's temporary directory).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "undistort/fisheye_map.h"
#include "undistort/probe.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 300;

// Runs a program to its end with its standard output discarded; returns the seconds taken, or -1.
double timedRun(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  if (!runAndCollect(args, nullptr)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // The children's logs (ffmpeg writes its progress to standard error) would drown the figures.
  const int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) dup2(devNull, STDERR_FILENO);
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_trebmix";
  fs::create_directories(dir);
  const std::string clip = (dir / "fisheye_1080p.mp4").string();
  const std::string coefs = (dir / "coefs.txt").string();
  // An equidistant lens of 100 by 56 degrees (115 across the diagonal).
  const float fx = 1100, fy = 1100, cx = 959.5f, cy = 539.5f, k1 = -0.01f, k2 = 0.001f, k3 = 0, k4 = 0;
  std::ofstream(coefs) << "fx=" << fx << "\nfy=" << fy << "\ncx=" << cx << "\ncy=" << cy << "\nk1=" << k1
                       << "\nk2=" << k2 << "\nk3=" << k3 << "\nk4=" << k4 << "\n";

  if (!fs::exists(clip)) {
    std::printf("making the %dx%d clip of %d frames...\n", kWidth, kHeight, kFrames);
    std::fflush(stdout);
    const double s = timedRun({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                               "-frames:v", std::to_string(kFrames), "-c:v", "libx264", "-preset", "veryfast", "-crf",
                               "18", "-pix_fmt", "yuvj420p", "-y", clip});
    if (s < 0) {
      std::printf("error: could not make the clip\n");
      return 1;
    }
  }
  const Array2D<Vec2> map = buildCroppedUndistortMap(kWidth, kHeight, 100, fx, fy, cx, cy, k1, k2, k3, k4);
  if (map.width <= 0) return 1;
  std::printf("output size %dx%d\n", map.width, map.height);

  const std::string ours = (dir / "trebmix_out.mp4").string();
  const std::string theirs = (dir / "v360_out.mp4").string();
  const double tTrebmix = timedRun({TREBMIX_PATH, clip, coefs, ours});
  // Same encoder settings as trebmix's encoder; the filter maps the fisheye view to a flat one.
  const std::string filter = "v360=input=fisheye:output=flat:interp=cubic:w=" + std::to_string(map.width) +
                             ":h=" + std::to_string(map.height) + ":ih_fov=100:iv_fov=56:h_fov=90:v_fov=55";
  std::vector<std::string> v360 = {"ffmpeg", "-v", "error", "-i", clip, "-vf", filter};
  const std::vector<std::string> options = encoderOutputOptions();
  v360.insert(v360.end(), options.begin(), options.end());
  v360.push_back(theirs);
  const double tV360 = timedRun(v360);
  if (tTrebmix < 0 || tV360 < 0) {
    std::printf("error: a run failed (trebmix %.2f s, v360 %.2f s)\n", tTrebmix, tV360);
    return 1;
  }
  const int nOurs = countFrames(ours), nTheirs = countFrames(theirs);
  std::printf("trebmix:        %d frames in %.2f s: %.1f fps\n", nOurs, tTrebmix, nOurs / tTrebmix);
  std::printf("ffmpeg v360:    %d frames in %.2f s: %.1f fps\n", nTheirs, tV360, nTheirs / tV360);
  std::printf("ratio trebmix / v360 (fps): %.2f\n", (nOurs / tTrebmix) / (nTheirs / tV360));
  return 0;
}
