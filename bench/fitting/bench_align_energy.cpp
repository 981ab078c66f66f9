// One AlignEnergy evaluation (38 parameters with the scale) on the sample body with 10 anchors in
// two cameras and 50 fixed anchor points, and one 5-iteration anchor fit.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/benchmark_main.h"
#include "kernel/mesh.h"
#include "tests/fitting/sample_model.h"
#include "tracker/fitting/align_energy.h"
#include "tracker/fitting/fit_drivers.h"
#include "tracker/fitting/lbfgs_driver.h"
#include "tracker/model/pose.h"

namespace {

// AlignProblem holds pointers into the other fields of the same Scene, so a Scene must never be
// copied or moved once problem is set.
struct Scene {
  SkinnedModel model;
  std::vector<CameraFrame> cameras;
  std::vector<Anchor> anchors;
  AnchorSampleSet samples;
  std::vector<int> fixedIds;
  std::vector<Vec3> fixedPositions;
  std::vector<Vec3> reference;
  AlignProblem problem;
  DynArray<float> start;
};

Scene& scene() {
  // The Scene is built once, on the first call, through a static initialiser. It lives on the heap
  // and is never freed, so problem's pointers stay valid until exit. A failed sample load aborts.
  static Scene* s = [] {
    Scene* s = new Scene;
    if (!loadSampleModel(s->model)) std::abort();
    const SkinnedModel& m = s->model;
    AnchorSampleSet::build(m.vertices, m.triangles, m.weights, computeVertexNormals(m.vertices, m.triangles), 0.03f,
                           s->samples);
    s->cameras.resize(2);
    s->cameras[0].camera.P =
        Mat34(800.0f, 0.0f, 320.0f, 1280.0f, 0.0f, -800.0f, 240.0f, 1760.0f, 0.0f, 0.0f, 1.0f, 4.0f);
    s->cameras[1].camera.P =
        Mat34(320.0f, 0.0f, -800.0f, 1280.0f, 240.0f, -800.0f, 0.0f, 1760.0f, 1.0f, 0.0f, 0.0f, 4.0f);
    const int n = static_cast<int>(m.vertices.size());
    for (int a = 0; a < 10; ++a) {
      // The stride 701 modulo n spreads the anchors over the mesh; a = 0 gives vertex 13, a = 1
      // gives 714. a % 2 alternates between camera 0 and camera 1.
      const int v = (a * 701 + 13) % n;
      std::vector<float> w(24);
      // These are the anchor vertex's 24 joint weights, read from column v.
      for (int j = 0; j < 24; ++j) w[j] = m.weights(j, v);
      s->anchors.push_back({m.vertices[v], Vec2(300.0f + 5.0f * a, 200.0f - 3.0f * a), w, a % 2});
    }
    const int sampleCount = static_cast<int>(s->samples.positions.size());
    for (int i = 0; i < 50; ++i) {
      // The stride 37 picks the samples, and each fixed target is moved 1 cm off its sample.
      const int o = (i * 37) % sampleCount;
      s->fixedIds.push_back(o);
      s->fixedPositions.push_back(s->samples.positions[o] + Vec3(0.01f, 0.0f, -0.01f));
    }
    s->reference.assign(24, Vec3(0.05f, 0.0f, -0.05f));
    s->problem = AlignProblem{&s->cameras,  &s->anchors,
                              &s->samples,  &s->samples.weights,
                              &s->fixedIds, &s->fixedPositions,
                              &m.joints,    &s->reference,
                              1000.0f,      1.0f,
                              true};
    Pose<float> pose = makeRestPose(1.0f);
    for (int j = 0; j < 24; ++j) pose.angles[j] = Vec3(0.1f * std::sin(j), 0.05f, -0.1f * std::cos(j));
    s->start = packPoseWithScale(pose);
    return s;
  }();
  return *s;
}

void BM_AlignEnergyEvaluation(benchmark::State& state) {
  Scene& s = scene();
  // The energy takes doubles, so the float start is converted once, outside the timed loop.
  std::vector<double> x(s.start.ptr, s.start.ptr + s.start.count);
  std::vector<double> g(x.size());
  for (auto _ : state) {
    const double e = evaluateAlignEnergy(&s.problem, x.data(), g.data(), static_cast<int>(x.size()), 0.0);
    // DoNotOptimize keeps the energy as a used value, so the evaluation cannot be dropped.
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_AlignEnergyEvaluation)->Unit(benchmark::kMicrosecond);

void BM_AnchorFitFiveIterations(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    // Every iteration starts from the same s.start, so each one does a comparable 5-iteration fit.
    DynArray<float> x = minimizeAlignEnergy(s.problem, s.start, 5);
    benchmark::DoNotOptimize(x.ptr);
  }
}
BENCHMARK(BM_AnchorFitFiveIterations)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return runBenchmarks(argc, argv,
                       "usage: bench_align_energy [Google Benchmark flags]\n"
                       "  one anchor alignment energy evaluation and one 5-iteration anchor fit on the sample body\n");
}
