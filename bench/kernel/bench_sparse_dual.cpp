// Differentiable arithmetic on a workload shaped like the tracker's energies: a chain of joint
// transforms (4x4) posed from 30 Euler-angle variables, composed with 3x4 camera matrices and
// applied to a few hundred skinned points, each projected, compared with a target and squared.
// Reports the time per evaluation against the same computation in plain floats, and the heap
// allocations per evaluation (every operator new of the process is counted).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "kernel/dense_dual.h"
#include "kernel/dual_vec.h"
#include "kernel/mat.h"
#include "tools/program_usage.h"

namespace {
// Incremented with relaxed ordering, because only the difference between two loads taken around a
// timed loop is ever read.
std::atomic<long long> heapAllocations{0};
}

// Replacing the global operator new counts every heap allocation in the process, library code
// included. A zero-byte request asks malloc for one byte so that it still returns a usable
// pointer, and a failed allocation aborts instead of throwing.
void* operator new(size_t n) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  std::abort();
}
// Both forms of delete release with free, matching the malloc inside operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kJoints = 10;  // 3 angles each: 30 variables
constexpr int kCameras = 4;
constexpr int kPoints = 300;

// Fixed input data. Each point i is stored in the frame of joint joint[i], and targets are indexed
// [camera][point].
struct Scene {
  Mat34 cameras[kCameras];
  Vec3 offsets[kJoints];
  Vec3 points[kPoints];  // in the frame of their joint
  int joint[kPoints];
  Vec2 targets[kCameras][kPoints];
};

Scene makeScene() {
  Scene s;
  for (int c = 0; c < kCameras; ++c) {
    const float tx = 0.3f * static_cast<float>(c) - 0.45f;
    // tx is -0.45, -0.15, 0.15 and 0.45 for cameras 0 to 3, so the fourth constructor argument
    // (700 * tx) runs from -315 to 315 and spreads the cameras sideways.
    s.cameras[c] = Mat34(700.0f, 0.0f, 320.0f, 700.0f * tx, 0.0f, 700.0f, 240.0f, 10.0f, 0.0f, 0.0f, 1.0f, 5.0f);
  }
  // Joint 0 has no offset in y, and each later joint sits 0.12 above its parent in y, with z
  // growing by 0.01 per joint index.
  for (int j = 0; j < kJoints; ++j) s.offsets[j] = Vec3(0.0f, j == 0 ? 0.0f : 0.12f, 0.01f * static_cast<float>(j));
  for (int i = 0; i < kPoints; ++i) {
    // i % 10 gives each joint exactly 30 points. Their positions repeat with periods 17 and 5, and
    // their targets with periods 13 and 11.
    s.joint[i] = i % kJoints;
    s.points[i] = Vec3(0.001f * static_cast<float>(i % 17), 0.05f, 0.002f * static_cast<float>(i % 5));
    for (int c = 0; c < kCameras; ++c)
      s.targets[c][i] = Vec2(320.0f + static_cast<float>(i % 13), 240.0f + static_cast<float>(i % 11));
  }
  return s;
}

// --- float version ---

Mat34 mul(const Mat34& a, const Mat4& b) {
  // Row r of the 3x4 result is row r of a times b, with both matrices read row-major through e.
  Mat34 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0.0f;
      for (int i = 0; i < 4; ++i) s += a.e[r * 4 + i] * b.e[i * 4 + c];
      out.e[r * 4 + c] = s;
    }
  return out;
}

// A single formula serves both float and SparseDual. zero and one are passed as T because the
// bottom row must have the scalar type of the other entries.
template <class T, class M>
M jointMatrix(const T& ax, const T& ay, const T& az, const T& ox, const T& oy, const T& oz, const T& zero,
              const T& one) {
  const T cx = cos(ax), sx = sin(ax), cy = cos(ay), sy = sin(ay), cz = cos(az), sz = sin(az);
  // Transpose of Rz Rx Ry with the offset in the last column.
  const T czcy = cz * cy, szsx = sz * sx;
  return M(czcy - szsx * sy, sz * cy + cz * sx * sy, -cx * sy, ox,    //
           -sz * cx, cz * cx, sx, oy,                                 //
           cz * sy + szsx * cy, sz * sy - cz * sx * cy, cx * cy, oz,  //
           zero, zero, zero, one);
}

float evaluateFloat(const Scene& s, const std::vector<float>& x) {
  Mat4 global[kJoints];
  for (int j = 0; j < kJoints; ++j) {
    const Mat4 local = jointMatrix<float, Mat4>(x[3 * j], x[3 * j + 1], x[3 * j + 2], s.offsets[j].e[0],
                                                s.offsets[j].e[1], s.offsets[j].e[2], 0.0f, 1.0f);
    // Each global transform is the parent's global times the joint's local, so joint j depends on
    // the angles of joints 0..j. The loop must therefore run in increasing j.
    global[j] = j == 0 ? local : global[j - 1] * local;
  }
  float energy = 0.0f;
  for (int c = 0; c < kCameras; ++c) {
    Mat34 projection[kJoints];
    // Each projection is formed once per camera and then shared by the 30 points of its joint.
    for (int j = 0; j < kJoints; ++j) projection[j] = mul(s.cameras[c], global[j]);
    for (int i = 0; i < kPoints; ++i) {
      const Vec2 p = dehomogenize(projection[s.joint[i]] * homogeneous(s.points[i]));
      const float dx = p.e[0] - s.targets[c][i].e[0], dy = p.e[1] - s.targets[c][i].e[1];
      energy += dx * dx + dy * dy;
    }
  }
  return energy;
}

// --- SparseDual version ---

// The same energy with its gradient, poured into result (sized to the parameter count).
void evaluateDual(const Scene& s, const std::vector<float>& x, DenseDual& result) {
  // Variable i takes index i, so the gradient indices 0..29 line up with the 30 slots of result.
  SparseDual vars[3 * kJoints];
  for (int i = 0; i < 3 * kJoints; ++i) vars[i] = sparseVariable(x[i], i);
  // These constants carry no gradient.
  const SparseDual zero(0.0f), one(1.0f);
  DualMat4 global[kJoints];
  for (int j = 0; j < kJoints; ++j) {
    const DualMat4 local =
        jointMatrix<SparseDual, DualMat4>(vars[3 * j], vars[3 * j + 1], vars[3 * j + 2], SparseDual(s.offsets[j].e[0]),
                                          SparseDual(s.offsets[j].e[1]), SparseDual(s.offsets[j].e[2]), zero, one);
    if (j == 0) {
      global[j] = local;
    } else {
      global[j] = global[j - 1] * local;
    }
  }
  SparseDual energy(0.0f);
  // Declared outside the camera loop so the array is reused; every entry is overwritten before it
  // is read.
  DualMat34 projection[kJoints];
  for (int c = 0; c < kCameras; ++c) {
    // Camera and target values enter as constants without gradients.
    const DualMat34 camera = s.cameras[c];
    for (int j = 0; j < kJoints; ++j) projection[j] = camera * global[j];
    for (int i = 0; i < kPoints; ++i) {
      const DualVec4 point = homogeneous(DualVec3(s.points[i]));
      const DualVec2 d = dehomogenize(projection[s.joint[i]] * point) - DualVec2(s.targets[c][i]);
      energy += dot(d, d);
    }
  }
  // The energy is added to result rather than assigned, so result must start empty, as the freshly
  // made r in each timed call does.
  result += energy;
}

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best and mean time per call of f over the given number of runs.
template <class F>
void timeIt(const char* name, int runs, F f, double& best, double& mean) {
  // Starting best at 1e30 lets the first run always replace it.
  best = 1e30;
  double total = 0.0;
  for (int r = 0; r < runs; ++r) {
    const double t0 = nowMs();
    f();
    const double t = nowMs() - t0;
    total += t;
    if (t < best) best = t;
  }
  mean = total / runs;
  std::printf("%-34s best %10.4f ms   mean %10.4f ms\n", name, best, mean);
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_sparse_dual [runs]\n"
              "  differentiable against plain float evaluation of a tracker-shaped energy, runs times (default 50)\n");
  // The float loop below runs runs * 20 times, since a single plain evaluation is much cheaper.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  const Scene scene = makeScene();
  std::vector<float> x(3 * kJoints);
  for (int i = 0; i < 3 * kJoints; ++i) x[i] = 0.05f * static_cast<float>(i % 7) - 0.1f;

  std::printf("workload: %d joints (%d variables), %d cameras, %d points\n", kJoints, 3 * kJoints, kCameras, kPoints);
  // Writing every result into a volatile keeps the compiler from dropping evaluations whose values
  // would otherwise go unused.
  volatile float sink = 0.0f;
  double floatBest, floatMean, dualBest, dualMean;
  timeIt(
      "plain float evaluation", runs * 20, [&] { sink = sink + evaluateFloat(scene, x); }, floatBest, floatMean);

  DenseDual result(3 * kJoints);
  // The warm-up call runs before the counters are read, so allocations made by a first call stay
  // out of the counts.
  evaluateDual(scene, x, result);  // warm-up
  const long long heap0 = heapAllocations.load();
  const long long arena0 = arenaHeapCounters.allocations.load();
  timeIt(
      "SparseDual evaluation (gradient)", runs,
      [&] {
        DenseDual r(3 * kJoints);
        evaluateDual(scene, x, r);
        sink = sink + r.value;
      },
      dualBest, dualMean);
  // Heap allocations include the DenseDual r that each timed call constructs.
  const double heapPerEval = static_cast<double>(heapAllocations.load() - heap0) / runs;
  const double arenaPerEval = static_cast<double>(arenaHeapCounters.allocations.load() - arena0) / runs;
  std::printf("ratio SparseDual / float (best)     %10.1f\n", dualBest / floatBest);
  std::printf("heap allocations per evaluation     %10.2f (gradient lists %.2f; the DenseDual result takes 1)\n",
              heapPerEval, arenaPerEval);

  // Single operations on 30-entry gradients: the building blocks of the evaluation above.
  SparseDual a(0.5f), b(1.5f), c(-0.25f);
  // a and b carry all 30 indices and c only the 15 even ones. This times the merging of gradient
  // lists with equal indices and with half-overlapping ones.
  for (int32_t i = 0; i < 30; ++i) {
    a.gradient.append(i, 0.01f * static_cast<float>(i));
    b.gradient.append(i, 1.0f - 0.02f * static_cast<float>(i));
    if (i % 2 == 0) c.gradient.append(i, 0.5f);
  }
  DualMat4 m, n;
  for (int i = 0; i < 16; ++i) {
    // Every entry of m and n is a copy of a, b or c, so each product combines full 30-entry
    // gradients.
    m.e[i] = i % 5 == 0 ? b : a;
    n.e[i] = i % 3 == 0 ? c : b;
  }
  const int reps = 20000;
  double best, mean;
  timeIt(
      "a * b, same 30 indices (x20000)", 5,
      [&] {
        for (int r = 0; r < reps; ++r) sink = sink + (a * b).value;
      },
      best, mean);
  // best is in milliseconds for reps operations: 1 ms * 1e6 / 20000 gives 50 ns per operation.
  std::printf("  per operation %.1f ns\n", best * 1e6 / reps);
  timeIt(
      "a * c, c on half the indices", 5,
      [&] {
        for (int r = 0; r < reps; ++r) sink = sink + (a * c).value;
      },
      best, mean);
  std::printf("  per operation %.1f ns\n", best * 1e6 / reps);
  timeIt(
      "a += c (accumulator)", 5,
      [&] {
        SparseDual acc = a;
        for (int r = 0; r < reps; ++r) acc += c;
        sink = sink + acc.value;
      },
      best, mean);
  std::printf("  per operation %.1f ns\n", best * 1e6 / reps);
  timeIt(
      "4x4 times 4x4 product (x1000)", 5,
      [&] {
        for (int r = 0; r < 1000; ++r) sink = sink + (m * n).e[5].value;
      },
      best, mean);
  // best milliseconds * 1e3 / 1000 products gives microseconds per product.
  std::printf("  per product %.2f us\n", best * 1e3 / 1000);

  // Consistency: the float energy and the differentiable one agree.
  std::printf("energy float %.6g, SparseDual %.6g\n", evaluateFloat(scene, x), result.value);
  return 0;
}
