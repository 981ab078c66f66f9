// Speed of the tracking energy and of one whole tracking step at a realistic size: a blob model
// of about 120 blobs clustered from the sample body, 4 cameras of 1280 x 720, image blobs on the
// 4-pixel grid from rendered frames. Prints the figures; never a timed test.
//
// usage: bench_tracking [evaluations [iterations]]   (defaults 200 and 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/worker_pool.h"
#include "tests/tracking/synthetic_scene.h"
#include "tools/program_usage.h"
#include "tracker/fitting/tracking_energy.h"
#include "tracker/fitting/tracking_step.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Pose<float> perturbed(const Pose<float>& truth) {
  Pose<float> p = truth;
  p.translation = p.translation + Vec3(0.04f, -0.02f, 0.03f);
  p.angles[0][1] += 0.1f;
  p.angles[1][0] -= 0.1f;
  p.angles[16][2] += 0.12f;
  p.angles[18][1] -= 0.1f;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_tracking [evaluations [iterations]]\n"
              "  the tracking energy (default 200 evaluations) and whole tracking steps (default 1000 iterations)\n");
  const int evaluations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int width = 1280, height = 720, cameraCount = 4, cellSize = 4;

  const SampleBody body = makeSampleBody();
  const SkinnedModel model = scene::sampleModel(body);
  const BlobModel blobs = scene::clusteredBlobs(body, 120);
  const Pose<float> truth = scene::walkingPose();
  const Pose<float> start = perturbed(truth);
  const std::vector<CameraFrame> frames = scene::renderFrames(scene::ringCameras(cameraCount, width, height), width,
                                                              height, blobs, model, truth, start, 96.0f, cellSize);
  size_t imageBlobs = 0;
  for (const CameraFrame& f : frames) imageBlobs += f.imageBlobs.size();
  std::printf("scene: %zu model blobs, %d cameras of %dx%d, %zu image blobs (cell %d), %d worker threads\n",
              blobs.blobs.size(), cameraCount, width, height, imageBlobs, cellSize, static_cast<int>(worker_pool_threads()));

  // One evaluation, as the evaluate callback makes it: fresh variables and result each time.
  TrackingProblem problem;
  problem.cameras = &frames;
  problem.blobs = &blobs;
  problem.joints = &model.joints;
  problem.scale = start.scale;
  const DynArray<float> x = packPose(start);
  std::vector<double> times;
  float value = 0.0f;
  for (int e = 0; e < evaluations; ++e) {
    const auto t0 = std::chrono::steady_clock::now();
    DynArray<SparseDual> params(x.count);
    for (int i = 0; i < x.count; ++i) params.ptr[i] = sparseVariable(x.ptr[i], i);
    EnergyResult result(x.count);
    TrackBlobsEnergy(problem, params, result);
    times.push_back(secondsSince(t0));
    value = result.value;
  }
  std::sort(times.begin(), times.end());
  std::printf("TrackBlobsEnergy: median %.3f ms, min %.3f ms over %d evaluations (value %.6f)\n",
              1e3 * times[times.size() / 2], 1e3 * times.front(), evaluations, value);

  // One tracking step at the panel's iteration setting.
  Animation animation(3, makeRestPose(start.scale));
  animation[1] = start;
  const auto t0 = std::chrono::steady_clock::now();
  const int used = trackingStep(frames, blobs, model, animation, 1, +1, iterations, 0.3f);
  const double step = secondsSince(t0);
  std::printf(
      "tracking step: %.3f s, %d evaluations (%.3f ms each), %d iterations allowed; "
      "blob centre error %.4f m -> %.4f m\n",
      step, used, 1e3 * step / std::max(used, 1), iterations, scene::centreRms(blobs, model, start, truth),
      scene::centreRms(blobs, model, animation[1], truth));
  return 0;
}
