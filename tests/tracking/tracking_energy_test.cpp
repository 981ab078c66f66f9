/*
 * Tests TrackBlobsEnergy, the tracking energy with its forward-mode gradient, against an
 * independent double-precision evaluation and against hand-worked cases. evaluate wraps one call:
 * it seeds each parameter as a sparse dual variable of its own index and returns the value and
 * gradient. The reference chain unpack, posedCentres, imageTerm and priors rebuilds the energy
 * from pose parameters. imageTerm must first run with record set, so the pair sets exist before
 * any non-recording call. Scene tests share SceneSuite's body, model and blobs, while the pair
 * cases build one root-weighted blob in front of a pinhole camera.
 */
#include "tracker/fitting/tracking_energy.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kernel/worker_pool.h"
#include "scene_suite.h"
#include "synthetic_scene.h"
#include "tests/common/square_matrix.h"
#include "tracker/fitting/pose_prior.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The energy and its parameters as the evaluate callback hands them over.

struct Evaluation {
  float value;
  std::vector<float> gradient;
};

// Builds a fresh TrackingProblem per call, so its evaluation counter starts at zero and must read
// one afterwards. Parameter i is seeded with derivative index i, which makes result.gradient the
// full gradient in parameter order. cameras and blobs are held by pointer and must outlive the
// call.
Evaluation evaluate(const std::vector<CameraFrame>& cameras, const BlobModel& blobs, const SkinnedModel& model,
                    float scale, const std::vector<float>& x) {
  TrackingProblem problem;
  problem.cameras = &cameras;
  problem.blobs = &blobs;
  problem.joints = &model.joints;
  problem.scale = scale;
  const int n = static_cast<int>(x.size());
  DynArray<SparseDual> params(n);
  for (int i = 0; i < n; ++i) params.ptr[i] = sparseVariable(x[i], i);
  EnergyResult result(n);
  TrackBlobsEnergy(problem, params, result);
  EXPECT_EQ(problem.evaluations, 1);
  return {result.value, std::vector<float>(result.gradient.ptr, result.gradient.ptr + n)};
}

// Flattens a pose into the parameter vector the energy reads, in packPose's order.
std::vector<float> parameters(const Pose<float>& pose) {
  const DynArray<float> p = packPose(pose);
  return std::vector<float>(p.ptr, p.ptr + p.count);
}

// ---------------------------------------------------------------------------------------------
// An independent evaluation of the energy in double precision, straight from its definition:
// Euler angles to joint transforms, skinning against the rest skeleton, projection, pairwise
// overlaps with the colour kernel, the clamp and the normalisation, and the priors.

using M4 = SquareMatrix<4>;

// [R(angles) | offset] with R the transpose of Rz Rx Ry.
M4 localTransform(const std::array<double, 3>& a, const Vec3& offset) {
  const double cx = std::cos(a[0]), sx = std::sin(a[0]), cy = std::cos(a[1]), sy = std::sin(a[1]);
  const double cz = std::cos(a[2]), sz = std::sin(a[2]);
  return {cz * cy - sx * sy * sz, sx * sy * cz + sz * cy, -sy * cx, offset[0], -sz * cx, cz * cx, sx, offset[1],
          sx * cy * sz + sy * cz, sz * sy - sx * cy * cz, cy * cx,  offset[2], 0,        0,       0,  1};
}

struct DoublePose {
  std::array<double, 3> translation;
  std::vector<std::array<double, 3>> angles;
};

// Reads the translation first, then each joint's free axes in joint-then-axis order. An axis that
// isFreeAxis reports as fixed takes fixedAxisValue from the upper limits and uses no parameter, so
// x needs 3 entries plus one per free axis.
DoublePose unpack(const std::vector<double>& x) {
  DoublePose p;
  p.translation = {x[0], x[1], x[2]};
  int next = 3;
  p.angles.resize(kJointCount);
  for (int j = 0; j < kJointCount; ++j)
    for (int k = 0; k < 3; ++k)
      p.angles[j][k] =
          isFreeAxis(jointLowerLimits, jointUpperLimits, j, k) ? x[next++] : fixedAxisValue(jointUpperLimits, j, k);
  return p;
}

// Linear blend skinning in double. Global transforms are chained from parents, which needs each
// parent index below its child's. Rest joint positions are the summed offsets. Each skinning
// matrix is scale-and-translation times global times a shift by minus the rest position, and a
// blob centre is the weighted sum of its rest centre under these matrices.
std::vector<std::array<double, 3>> posedCentres(const SkinnedModel& model, const BlobModel& blobs, double scale,
                                                const DoublePose& pose) {
  const int jointCount = static_cast<int>(model.joints.size());
  std::vector<M4> global(jointCount), skinning(jointCount);
  std::vector<std::array<double, 3>> rest(jointCount);
  for (int j = 0; j < jointCount; ++j) {
    const Joint& joint = model.joints[j];
    const M4 local = localTransform(pose.angles[j], joint.offset);
    global[j] = joint.parent < 0 ? local : multiply<4>(global[joint.parent], local);
    for (int k = 0; k < 3; ++k) rest[j][k] = joint.offset[k] + (joint.parent < 0 ? 0.0 : rest[joint.parent][k]);
    const M4 restInverse = {1, 0, 0, -rest[j][0], 0, 1, 0, -rest[j][1], 0, 0, 1, -rest[j][2], 0, 0, 0, 1};
    const M4 st = {scale, 0, 0,     pose.translation[0], 0, scale, 0, pose.translation[1],
                   0,     0, scale, pose.translation[2], 0, 0,     0, 1};
    skinning[j] = multiply<4>(st, multiply<4>(global[j], restInverse));
  }
  std::vector<std::array<double, 3>> out(blobs.blobs.size());
  for (size_t b = 0; b < blobs.blobs.size(); ++b) {
    const double c[4] = {blobs.blobs[b].x, blobs.blobs[b].y, blobs.blobs[b].z, 1.0};
    out[b] = {0, 0, 0};
    for (int j = 0; j < jointCount; ++j) {
      const double w = blobs.weights(j, static_cast<int>(b));
      // The negated test also skips NaN weights, not only zero and negative ones.
      if (!(w > 0)) continue;
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) out[b][r] += w * skinning[j][r * 4 + k] * c[k];
    }
  }
  return out;
}

// Joint-limit penalty on every axis of joints 1 onward, quadratic in the excess and scaled by
// jointLimitWeight; the root is exempt. A pull, weighted 0.1, draws each axis of joints 3, 6, 9
// and of joints 12 and 15 toward its group mean. Example: spine x angles 0.5, 0, 0 have mean 1/6
// and add 0.1 times (1/9 + 1/36 + 1/36), about 0.0167.
double priors(const DoublePose& p) {
  double e = 0;
  for (int j = 1; j < kJointCount; ++j)
    for (int k = 0; k < 3; ++k) {
      const double t = p.angles[j][k], lo = jointLowerLimits[j][k], hi = jointUpperLimits[j][k];
      if (!(hi >= t)) e += jointLimitWeight * (t - hi) * (t - hi);
      if (lo > t) e += jointLimitWeight * (lo - t) * (lo - t);
    }
  auto pull = [&](const std::vector<int>& joints) {
    for (int k = 0; k < 3; ++k) {
      double m = 0;
      for (int j : joints) m += p.angles[j][k];
      m /= static_cast<double>(joints.size());
      for (int j : joints) e += 0.1 * (p.angles[j][k] - m) * (p.angles[j][k] - m);
    }
  };
  pull({3, 6, 9});
  pull({12, 15});
  return e;
}

// Which model blobs pass the cut-off of each image blob of each camera; taken at one point and
// then held, so that central differences see the smooth piece the analytic gradient belongs to.
using PairSets = std::vector<std::vector<std::vector<int>>>;

// For each camera with blobs, projects every centre with the 3x4 matrix and takes its image sigma
// as f sigma / w, where f is the mean of K's two focal entries. It sums colour-weighted Gaussian
// overlaps over the recorded pairs, clamps each image blob's sum and divides by the camera's
// overlap sum. With record false, the pairs stored by the last recording call are reused, so they
// must match these cameras.
double imageTerm(const std::vector<CameraFrame>& cameras, const BlobModel& blobs,
                 const std::vector<std::array<double, 3>>& centres, PairSets& pairs, bool record) {
  if (record) pairs.assign(cameras.size(), {});
  double e = 0;
  for (size_t c = 0; c < cameras.size(); ++c) {
    const CameraFrame& frame = cameras[c];
    if (frame.imageBlobs.empty()) continue;
    if (record) pairs[c].assign(frame.imageBlobs.size(), {});
    const float* P = frame.camera.P.e;
    const double f = (std::fabs(frame.camera.K.e[0]) + std::fabs(frame.camera.K.e[4])) * 0.5;
    std::vector<double> u(centres.size()), v(centres.size()), s(centres.size());
    std::vector<bool> seen(centres.size());
    for (size_t j = 0; j < centres.size(); ++j) {
      const auto& X = centres[j];
      const double a = P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3];
      const double b = P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7];
      const double w = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
      // Centres with w at or below zero are never recorded as pairs, so their possibly infinite u
      // and v are not read.
      seen[j] = w > 0;
      u[j] = a / w;
      v[j] = b / w;
      s[j] = f * blobs.blobs[j].sigma / w;
    }
    for (size_t i = 0; i < frame.imageBlobs.size(); ++i) {
      const ImageBlob& ib = frame.imageBlobs[i];
      const double si = ib.sigma;
      double sum = 0;
      auto term = [&](size_t j) {
        const double d2 = (ib.x - u[j]) * (ib.x - u[j]) + (ib.y - v[j]) * (ib.y - v[j]);
        const double q = si * si + s[j] * s[j];
        const Vec3& phi = blobs.colorFeatures[j];
        const double r =
            std::sqrt((ib.hueCos - phi[0]) * (ib.hueCos - phi[0]) + (ib.value - phi[1]) * (ib.value - phi[1]) +
                      (ib.hueSin - phi[2]) * (ib.hueSin - phi[2]));
        // Wendland kernel of the colour-feature distance: 1 at r = 0, 3/16 at r = 0.5, and 0 from
        // r = 1 on.
        const double w = r >= 1 ? 0.0 : (4 * r + 1) * std::pow(1 - r, 4);
        // Overlap of two isotropic Gaussians, 2 pi si^2 sj^2 / q exp(-d^2 / q) with q = si^2 +
        // sj^2; for two sigmas of 2 at d = 0 it is 4 pi.
        return w * 6.2832 * si * si * s[j] * s[j] / q * std::exp(-d2 / q);
      };
      if (record) {
        for (size_t j = 0; j < centres.size(); ++j) {
          if (!seen[j]) continue;
          const double d2 = (ib.x - u[j]) * (ib.x - u[j]) + (ib.y - v[j]) * (ib.y - v[j]);
          // Drops pairs farther apart than twice the sum of their sigmas.
          if (d2 > 4 * (si + s[j]) * (si + s[j])) continue;
          pairs[c][i].push_back(static_cast<int>(j));
        }
      }
      for (int j : pairs[c][i]) sum += term(static_cast<size_t>(j));
      // The cap reduces to 2 pi si^2, twice the self-overlap pi si^2; with si = 2 it is 8 pi,
      // about 25.13.
      const double cap = 2 * 6.2832 * si * si * si * si / (2 * si * si);
      e -= std::min(sum, cap) / frame.overlapSum;
    }
  }
  return e;
}

// ---------------------------------------------------------------------------------------------

class TrackingEnergyTest : public SceneSuite {};

// Images come from the truth and regions from the perturbed pose, so the image term has a
// gradient. The chosen angles put joints past their limits or off their group means, so the priors
// have one too.
TEST_F(TrackingEnergyTest, GradientMatchesCentralDifferencesInDouble) {
  const Pose<float> truth = scene::walkingPose();
  Pose<float> pose = truth;
  pose.translation = pose.translation + Vec3(0.03f, 0.01f, -0.02f);
  pose.angles[16][2] += 0.15f;
  pose.angles[3][0] = 0.5f;     // beyond Spine1's upper limit: penalty and spine coupling
  pose.angles[12][1] = 0.2f;    // neck against head
  pose.angles[15][1] = -0.45f;  // below the head's lower limit
  std::vector<CameraFrame> cameras =
      scene::renderFrames(scene::ringCameras(3, 200, 150), 200, 150, *blobs, *model, truth, pose);
  // Checks that both implementations skip a camera with no blobs.
  cameras.push_back(CameraFrame{});  // a camera without blobs
  cameras.back().camera = cameras[0].camera;
  const float scale = 1.0f;
  const std::vector<float> x = parameters(pose);
  const Evaluation ours = evaluate(cameras, *blobs, *model, scale, x);

  std::vector<double> xd(x.begin(), x.end());
  PairSets pairs;
  auto energy = [&](const std::vector<double>& at, bool record) {
    const DoublePose p = unpack(at);
    return priors(p) + imageTerm(cameras, *blobs, posedCentres(*model, *blobs, scale, p), pairs, record);
  };
  // Recording at the evaluation point fixes the pair sets for every perturbed call below.
  const double e0 = energy(xd, true);
  EXPECT_NEAR(ours.value, e0, 1e-5 * std::fabs(e0) + 1e-5);
  EXPECT_LT(e0, -0.1);  // the image term is active
  EXPECT_GT(priors(unpack(xd)), 0.01);

  std::vector<double> numeric(x.size());
  double largest = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    // Each parameter moves by plus and minus h with all others held, and the pairs stay as
    // recorded.
    const double h = 1e-5;
    std::vector<double> a = xd, b = xd;
    a[k] += h;
    b[k] -= h;
    numeric[k] = (energy(a, false) - energy(b, false)) / (2 * h);
    largest = std::max(largest, std::fabs(numeric[k]));
  }
  // A near-zero gradient would make the relative tolerances meaningless, so at least one component
  // must exceed 0.1. The per-parameter tolerance is 0.2 % of the numeric value plus 0.02 % of the
  // largest component.
  ASSERT_GT(largest, 0.1);
  for (size_t k = 0; k < x.size(); ++k)
    EXPECT_NEAR(ours.gradient[k], numeric[k], 2e-3 * std::fabs(numeric[k]) + 2e-4 * largest) << "parameter " << k;
}

// Priors alone must exceed the two-camera energy, which shows the image term is negative. Adding a
// camera without blobs at either end, or one with blobs but overlapSum 0, must leave value and
// gradient bit-identical. Such cameras therefore add nothing, even at the first position.
TEST_F(TrackingEnergyTest, CamerasWithoutBlobsAddNothing) {
  const Pose<float> truth = scene::walkingPose();
  Pose<float> pose = truth;
  pose.translation = pose.translation + Vec3(0.02f, 0.0f, 0.01f);
  const std::vector<CameraFrame> two =
      scene::renderFrames(scene::ringCameras(2, 160, 120), 160, 120, *blobs, *model, truth, pose);
  const std::vector<float> x = parameters(pose);
  const Evaluation base = evaluate(two, *blobs, *model, 1.0f, x);
  const Evaluation priorsOnly = evaluate({}, *blobs, *model, 1.0f, x);
  EXPECT_LT(base.value, priorsOnly.value);

  CameraFrame empty;
  empty.camera = two[1].camera;
  CameraFrame noSum = two[0];  // blobs, but no positive overlap sum to normalise by
  noSum.overlapSum = 0.0f;
  for (const std::vector<CameraFrame>& cameras :
       {std::vector<CameraFrame>{two[0], two[1], empty}, std::vector<CameraFrame>{empty, two[0], two[1]},
        std::vector<CameraFrame>{two[0], noSum, two[1]}}) {
    const Evaluation e = evaluate(cameras, *blobs, *model, 1.0f, x);
    EXPECT_EQ(e.value, base.value);
    EXPECT_EQ(e.gradient, base.gradient);
  }
}

// At 480x360 the first camera holds over 1024 image blobs, so its work is split into several
// pieces. Bit-identical results for 1 to 13 threads need a summation order that does not depend on
// the worker count. The count is set back to SceneSuite's two at the end.
TEST_F(TrackingEnergyTest, SameResultForAnyThreadCount) {
  const Pose<float> truth = scene::walkingPose();
  Pose<float> pose = truth;
  pose.angles[17][2] -= 0.1f;
  const std::vector<CameraFrame> cameras =
      scene::renderFrames(scene::ringCameras(2, 480, 360), 480, 360, *blobs, *model, truth, pose);
  ASSERT_GT(cameras[0].imageBlobs.size(), 1024u);  // several pieces of work per camera
  const std::vector<float> x = parameters(pose);
  worker_pool_set_threads(1);
  const Evaluation one = evaluate(cameras, *blobs, *model, 1.0f, x);
  for (size_t threads : {2, 3, 5, 8, 13}) {
    worker_pool_set_threads(threads);
    const Evaluation e = evaluate(cameras, *blobs, *model, 1.0f, x);
    EXPECT_EQ(one.value, e.value) << threads << " threads";
    EXPECT_EQ(one.gradient, e.gradient) << threads << " threads";
  }
  worker_pool_set_threads(2);
}

// NaN goes into an image blob position, a colour feature, an overlap sum and a blob sigma, and one
// projection entry becomes infinite. The energy must stay finite and still negative, so the
// undamaged blobs and cameras keep counting.
TEST_F(TrackingEnergyTest, DamagedInputsDoNotMakeItNonFinite) {
  const Pose<float> truth = scene::walkingPose();
  std::vector<CameraFrame> cameras =
      scene::renderFrames(scene::ringCameras(3, 160, 120), 160, 120, *blobs, *model, truth, truth);
  ASSERT_GT(cameras[0].imageBlobs.size(), 10u);
  cameras[0].imageBlobs[3].x = NAN;
  cameras[0].imageBlobs[5].hueCos = NAN;
  cameras[1].overlapSum = NAN;
  cameras[2].camera.P.e[11] = INFINITY;
  BlobModel damaged = *blobs;
  damaged.blobs[7].sigma = NAN;
  damaged.colorFeatures[9] = Vec3(NAN, 0.0f, 0.0f);
  const Evaluation e = evaluate(cameras, damaged, *model, 1.0f, parameters(truth));
  EXPECT_TRUE(std::isfinite(e.value));
  EXPECT_LT(e.value, 0.0f);
  for (float g : e.gradient) EXPECT_TRUE(std::isfinite(g));
}

// ---------------------------------------------------------------------------------------------
// One or a few model blobs on the root joint in front of a camera at the origin looking down +z:
// with zero angles the posed centre is the rest centre plus the translation.

struct PairCase {
  const char* name;
  float dx;           // image blob offset from the projected model blob, pixels
  float colourShift;  // added to the image blob's hue-cosine feature
  int copies;         // coincident model blobs
  float depth;        // z of the model blob
  float expected;     // energy, in units of O_ii / overlapSum (NaN: computed from the pair formula)
};

class PairCases : public ::testing::TestWithParam<PairCase> {};

// Only joint 0 weights the blobs, and with zero parameters every skinning matrix is the identity,
// so the blob centre stays at its rest position (0.1, 0.05, depth).
TEST_P(PairCases, ValueAndGradient) {
  const PairCase c = GetParam();
  SkinnedModel model;
  for (int j = 0; j < kJointCount; ++j) model.joints.push_back(Joint{Vec3(0.0f, j == 0 ? 1.0f : 0.1f, 0.0f), j - 1});
  model.jointLimits(jointLowerLimits, jointUpperLimits);

  const float f = 500.0f, sigma3d = 0.02f;
  BlobModel blobs;
  blobs.weights = Array2D<float>(kJointCount, c.copies);
  for (int b = 0; b < c.copies; ++b) {
    blobs.blobs.push_back(Blob{0.1f, 0.05f, c.depth, sigma3d});
    blobs.colorFeatures.push_back(Vec3(0.3f, 0.6f, 0.2f));
    for (int j = 0; j < kJointCount; ++j) blobs.weights(j, b) = j == 0 ? 1.0f : 0.0f;
  }
  CameraFrame frame;
  frame.camera.P = Mat34(f, 0.0f, 320.0f, 0.0f, 0.0f, f, 240.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  frame.camera.K = Mat3(f, 0.0f, 320.0f, 0.0f, f, 240.0f, 0.0f, 0.0f, 1.0f);
  const bool inFront = c.depth > 0.0f;
  // With depth 2, u = 320 + 500 * 0.1 / 2 = 345 and v = 240 + 12.5 = 252.5; at depth zero or
  // below, the principal point keeps u and v finite.
  const float u = inFront ? 320.0f + f * 0.1f / c.depth : 320.0f, v = inFront ? 240.0f + f * 0.05f / c.depth : 240.0f;
  // Image sigma is 2, and the colour feature equals the model blob's unless colourShift moves the
  // hue-cosine part.
  ImageBlob ib{u + c.dx, v, 2.0f, 0, 0, 0, 0.3f + c.colourShift, 0.6f, 0.2f};
  frame.imageBlobs.push_back(ib);
  frame.overlapSum = 50.0f;
  const std::vector<CameraFrame> cameras{frame};

  const std::vector<float> x = parameters(makeRestPose(1.0f));  // zero translation and angles
  const Evaluation e = evaluate(cameras, blobs, model, 1.0f, x);
  const double selfOverlap = 3.1416 * 2.0 * 2.0;
  EXPECT_NEAR(gaussianOverlap(ib, ib), selfOverlap, 1e-5);
  ASSERT_TRUE(std::isfinite(e.value));
  for (float g : e.gradient) ASSERT_TRUE(std::isfinite(g));

  if (std::isnan(c.expected)) {
    // Model sigma in pixels is 500 * 0.02 / 2 = 5, so q = 4 + 25 = 29. With dx = 3 the overlap is
    // 2 pi * 4 * 25 / 29 * exp(-9/29), about 15.9, and the energy is its negative over the overlap
    // sum of 50.
    const double s = f * sigma3d / c.depth, q = 4.0 + s * s;
    const double o = 6.2832 * 4.0 * s * s / q * std::exp(-(c.dx * c.dx) / q);
    EXPECT_NEAR(e.value, -o * c.copies / 50.0, 1e-6);
    // Moving the blob along +x moves its projection toward the image blob (dx > 0): lower energy.
    EXPECT_LT(e.gradient[0], 0.0f);
  } else {
    EXPECT_NEAR(e.value, -c.expected * selfOverlap / 50.0, 1e-6);
    // Cases with no pair term, or with a sum above the cap, give an exactly zero gradient.
    for (float g : e.gradient) EXPECT_EQ(g, 0.0f);
  }
}

// With image sigma 2 and model sigma 5, the pair limit is 2 * 7 = 14 pixels, so 14.5 drops the
// pair. A 1.25 colour shift is past the Wendland support. Four coincident blobs sum to about 86.7,
// above the 8 pi cap, which gives twice the self-overlap.
INSTANTIATE_TEST_SUITE_P(TrackingEnergy, PairCases,
                         ::testing::Values(PairCase{"Overlap", 3.0f, 0.0f, 1, 2.0f, NAN},
                                           PairCase{"BeyondTwiceTheSigmaSum", 2.0f * (2.0f + 5.0f) + 0.5f, 0.0f, 1,
                                                    2.0f, 0.0f},
                                           PairCase{"ColourFarApart", 0.0f, 1.25f, 1, 2.0f, 0.0f},
                                           PairCase{"ClampedAtTwiceTheSelfOverlap", 0.0f, 0.0f, 4, 2.0f, 2.0f},
                                           PairCase{"BehindTheCamera", 0.0f, 0.0f, 1, -2.0f, 0.0f},
                                           PairCase{"OnTheImagePlane", 0.0f, 0.0f, 1, 0.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// With no cameras and no blobs only the priors remain. Equal spine angles and equal neck and head
// angles inside the limits give exactly zero, and changing one spine angle gives a positive
// energy.
TEST(TrackingEnergyPriors, ZeroInsideTheLimitsWithEqualSpineAndNeck) {
  SkinnedModel model;
  for (int j = 0; j < kJointCount; ++j) model.joints.push_back(Joint{Vec3(0.0f, 0.1f, 0.0f), j - 1});
  model.jointLimits(jointLowerLimits, jointUpperLimits);
  BlobModel none;
  Pose<float> pose = makeRestPose(1.0f);
  pose.angles[0] = Vec3(3.0f, -3.0f, 3.0f);  // the root is never penalised
  for (int j : {3, 6, 9}) pose.angles[j] = Vec3(0.1f, -0.2f, 0.05f);
  for (int j : {12, 15}) pose.angles[j] = Vec3(-0.1f, 0.3f, 0.2f);
  EXPECT_EQ(evaluate({}, none, model, 1.0f, parameters(pose)).value, 0.0f);
  pose.angles[0] = Vec3(4.0f, -4.0f, 4.0f);  // outside [-pi, pi], still not penalised
  EXPECT_EQ(evaluate({}, none, model, 1.0f, parameters(pose)).value, 0.0f);
  pose.angles[6][0] = 0.15f;
  EXPECT_GT(evaluate({}, none, model, 1.0f, parameters(pose)).value, 0.0f);
}

// Image blobs with sigma 2 have a self-overlap of 4 pi. At distance 12, q = 8 gives exp(-18), and
// 0.001 farther the overlap is exactly zero; the overlap is symmetric in its arguments.
TEST(GaussianOverlap, WorkedValues) {
  const ImageBlob a{10.0f, 20.0f, 2.0f, 0, 0, 0, 0, 0, 0};
  EXPECT_NEAR(gaussianOverlap(a, a), 3.1416f * 4.0f, 1e-5f);
  ImageBlob b = a;
  b.x += 12.0f;  // exactly 3 (2 sigma): still inside
  EXPECT_NEAR(gaussianOverlap(a, b), 6.2832 * 2.0 * std::exp(-144.0 / 8.0), 1e-9);
  b.x += 0.001f;
  EXPECT_EQ(gaussianOverlap(a, b), 0.0f);
  b = a;
  b.x += 4.0f;
  EXPECT_NEAR(gaussianOverlap(a, b), 6.2832 * 2.0 * std::exp(-2.0), 1e-6);
  EXPECT_EQ(gaussianOverlap(a, b), gaussianOverlap(b, a));
}

// The kernel is symmetric in r, zero at 1 and beyond, and zero for NaN.
TEST(Wendland, Values) {
  EXPECT_EQ(wendland(0.0f), 1.0f);
  EXPECT_NEAR(wendland(0.5f), 3.0 * 0.0625, 1e-7);
  EXPECT_EQ(wendland(-0.5f), wendland(0.5f));
  EXPECT_EQ(wendland(1.0f), 0.0f);
  EXPECT_EQ(wendland(7.0f), 0.0f);
  EXPECT_EQ(wendland(NAN), 0.0f);
}

}  // namespace
