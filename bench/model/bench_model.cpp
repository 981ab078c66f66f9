// Per-call cost of the kinematics on the sample body: float skinning of the whole mesh, and the
// differentiable skinning of about 120 blob centres as the tracking energy runs it (the sparse chain,
// the values alone and the lane form).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/benchmark_main.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/kinematics_dual.h"
#include "tracker/model/pose_dual.h"

namespace {

struct Setup {
  SkinnedModel model;
  Pose<float> pose;
  std::vector<Vec3> centres;  // 117 blob centres: every 62nd vertex
  Array2D<float> centreWeights;

  Setup() {
    const SampleBody body = makeSampleBody();
    for (int j = 0; j < 24; ++j) {
      const int p = body.parents[j];
      model.joints.push_back({p < 0 ? body.jointPositions[j] : body.jointPositions[j] - body.jointPositions[p], p});
    }
    model.vertices = body.vertices;
    model.weights = body.weights;
    model.jointLimits(jointLowerLimits, jointUpperLimits);
    pose = makeRestPose();
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k)
        if (isFreeAxis(jointLowerLimits, jointUpperLimits, j, k)) pose.angles[j][k] = 0.3f * std::sin(1.3f * j + k);
    const int blobs = 117;
    centreWeights = Array2D<float>(24, blobs);
    for (int b = 0; b < blobs; ++b) {
      const int v = b * 62;
      centres.push_back(model.vertices[v]);
      for (int j = 0; j < 24; ++j) centreWeights(j, b) = model.weights(j, v);
    }
  }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

void BM_SkinVerticesSampleBody(benchmark::State& state) {
  const Setup& s = setup();
  const std::vector<Vec3> zero(24, Vec3(0, 0, 0));
  for (auto _ : state) {
    std::vector<Vec3> out =
        skinVertices(s.model.vertices, s.model.weights, s.model.joints, zero, s.model.joints, s.pose.angles);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["vertices"] = static_cast<double>(s.model.vertices.size());
}
BENCHMARK(BM_SkinVerticesSampleBody)->Unit(benchmark::kMicrosecond);

// The tracking energy's pose as optimisation variables: 37 of them, the scale a constant.
DualPose trackingPose(const Setup& s) {
  const DynArray<float> x = packPose(s.pose);
  DynArray<SparseDual> vars(x.count);
  for (int i = 0; i < x.count; ++i) vars[i] = sparseVariable(x[i], i);
  DualPose pose;
  unpackDualPose(vars, pose);
  pose.scale = SparseDual(1.0f);
  return pose;
}

// The matrices as the tracking energy builds them: 37 variables, scale-translation left factor.
std::vector<DualMat4> trackingMatrices(const Setup& s) {
  const DualPose pose = trackingPose(s);
  const DualMat4 st = scaleTranslationMatrixDual(pose);
  return jointSkinningMatricesDual(s.model.joints, pose.angles, &st);
}

void BM_SkinBlobCentresDual(benchmark::State& state) {
  const Setup& s = setup();
  const std::vector<DualMat4> m = trackingMatrices(s);
  std::vector<DualVec3> out(s.centres.size());
  for (auto _ : state) {
    skinBlobCentresDual(s.centres, m, s.centreWeights, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["blobs"] = static_cast<double>(s.centres.size());
}
BENCHMARK(BM_SkinBlobCentresDual)->Unit(benchmark::kMicrosecond);

// The centres' values alone, as the fit forms them before the parallel part of an evaluation.
void BM_SkinBlobCentreValues(benchmark::State& state) {
  const Setup& s = setup();
  const DualPose pose = trackingPose(s);
  const std::vector<Mat4> restInverses = restInverseTransforms(s.model.joints);
  std::vector<float> scratch;
  std::vector<Vec3> out;
  for (auto _ : state) {
    skinBlobCentreValues(s.model.joints, restInverses, pose.angles, scaleTranslationMatrixDual(pose), s.centres,
                         s.centreWeights, scratch, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["blobs"] = static_cast<double>(s.centres.size());
}
BENCHMARK(BM_SkinBlobCentreValues)->Unit(benchmark::kMicrosecond);

// The centres with their dense gradients, as the fit's gradient stage forms them.
void BM_SkinBlobCentresLanes(benchmark::State& state) {
  const Setup& s = setup();
  const DualPose pose = trackingPose(s);
  const std::vector<Mat4> restInverses = restInverseTransforms(s.model.joints);
  LaneMatrices scratch;
  LaneCentres out;
  for (auto _ : state) {
    skinBlobCentresLanes(s.model.joints, restInverses, pose.angles, scaleTranslationMatrixDual(pose), s.centres,
                         s.centreWeights, scratch, out);
    benchmark::DoNotOptimize(out.partials.data());
  }
  state.counters["blobs"] = static_cast<double>(s.centres.size());
}
BENCHMARK(BM_SkinBlobCentresLanes)->Unit(benchmark::kMicrosecond);

void BM_JointSkinningMatricesDual(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    std::vector<DualMat4> m = trackingMatrices(s);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_JointSkinningMatricesDual)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return runBenchmarks(argc, argv,
                       "usage: bench_model [Google Benchmark flags]\n"
                       "  per-call cost of the float and the differentiable skinning of the sample body\n");
}
