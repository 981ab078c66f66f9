// Undistortion speed: building the luma map of a 1920x1080 fisheye video at crop 100, and remapping
// 1920x1080 yuvj420p frames through the GPU path (on the CPU stand-in unless built for a GPU). The thread
// count of the stand-in follows CUDASTUB_THREADS. Argument: the number of timed frames (default 100).
#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tools/program_usage.h"
#include "undistort/fisheye_map.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Array2D<uint8_t> plane(int w, int h, int seed) {
  Array2D<uint8_t> p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p(x, y) = static_cast<uint8_t>((x * 7 + y * 13 + seed * 31 + (x * y) % 17) & 255);
  return p;
}

// Host threads that run a launch (1 on a GPU, where the device does the work).
int launchThreads() {
#if defined(CUDASTUB)
  return cudastub::launchThreads();
#else
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_undistort [frames]\n"
              "  the 1920x1080 fisheye map build and frames remapped frames (default 100)\n");
  const int w = 1920, h = 1080;
  const float fx = 800, fy = 800, cx = 959.5f, cy = 539.5f, k1 = 0.02f, k2 = -0.003f, k3 = 0.0005f, k4 = -0.00005f;

  std::vector<double> times;
  Array2D<Vec2> luma;
  for (int i = 0; i < 5; ++i) {
    const double t0 = nowMs();
    luma = buildCroppedUndistortMap(w, h, 100, fx, fy, cx, cy, k1, k2, k3, k4);
    times.push_back(nowMs() - t0);
  }
  std::sort(times.begin(), times.end());
  std::printf("map build %dx%d crop 100 -> %dx%d: median %.1f ms, best %.1f ms (5 runs)\n", w, h, luma.width,
              luma.height, times[2], times[0]);
  if (luma.width == 0) return 1;

  Array2D<Vec2> chroma(luma.width / 2, luma.height / 2);
  for (int y = 0; y < chroma.height; ++y)
    for (int x = 0; x < chroma.width; ++x)
      chroma(x, y) = Vec2(luma(2 * x, 2 * y).e[0] * 0.5f, luma(2 * x, 2 * y).e[1] * 0.5f);
  const Array2D<uint8_t> sy = plane(w, h, 1), su = plane(w / 2, h / 2, 2), sv = plane(w / 2, h / 2, 3);
  Array2D<uint8_t> oy(luma.width, luma.height), ou(chroma.width, chroma.height), ov(chroma.width, chroma.height);
  if (!setupGpuBuffers(Vec2i(w, h), Vec2i(w / 2, h / 2), luma, chroma)) return 1;
  for (int i = 0; i < 5; ++i)
    if (!undistortFrameGpu(sy, su, sv, oy, ou, ov)) return 1;
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const double t0 = nowMs();
  const std::clock_t c0 = std::clock();
  for (int i = 0; i < frames; ++i)
    if (!undistortFrameGpu(sy, su, sv, oy, ou, ov)) return 1;
  const double ms = nowMs() - t0;
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  std::printf(
      "remap %dx%d yuvj420p -> %dx%d, %d threads: %.2f ms per frame, %.1f fps (%d frames), CPU time %.2f ms "
      "per frame\n",
      w, h, luma.width, luma.height, launchThreads(), ms / frames, frames * 1000.0 / ms, frames, cpuMs / frames);
  return 0;
}
