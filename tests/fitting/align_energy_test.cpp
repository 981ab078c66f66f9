/*
 * Checks the alignment energy, evaluated on SparseDual parameters for value and gradient, against
 * alignInDouble, a separate double-precision computation built from plain rotation matrices, the
 * sample model's joints and its own projection. makeScene fills a Scene with two cameras, three
 * anchors, eight skin samples and optional fixed points, and points the Scene's AlignProblem at
 * those vectors; testPose packs a pose with some angles outside their limits in the 37- or
 * 38-parameter layout. expectMatchesDouble rounds parameters to float and compares value and
 * gradient with the double result and its central differences. Further tests isolate the priors,
 * the pixel term, the scale layout flag, weightless anchors and a short fit.
 */
#include "tracker/fitting/align_energy.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/common/square_matrix.h"
#include "tests/fitting/sample_model.h"
#include "tracker/fitting/fit_drivers.h"
#include "tracker/fitting/lbfgs_driver.h"
#include "tracker/fitting/pose_prior.h"
#include "tracker/model/pose.h"
#include "tracker/model/skeleton.h"

namespace {

using M4 = SquareMatrix<4>;

// [R | offset; 0 0 0 1] with R the transpose of Rz(z) Rx(x) Ry(y), built from the three plain
// rotation matrices.
M4 local(const double* a, const Vec3& offset) {
  const double cx = std::cos(a[0]), sx = std::sin(a[0]), cy = std::cos(a[1]), sy = std::sin(a[1]);
  const double cz = std::cos(a[2]), sz = std::sin(a[2]);
  const M4 rx = {1, 0, 0, 0, 0, cx, -sx, 0, 0, sx, cx, 0, 0, 0, 0, 1};
  const M4 ry = {cy, 0, sy, 0, 0, 1, 0, 0, -sy, 0, cy, 0, 0, 0, 0, 1};
  const M4 rz = {cz, -sz, 0, 0, sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // p = Rz Rx Ry; the loops below copy its transpose into l, row-major with index i*4+j, and put
  // the offset in the last column.
  const M4 p = multiply<4>(rz, multiply<4>(rx, ry));
  M4 l{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) l[i * 4 + j] = p[j * 4 + i];
  for (int i = 0; i < 3; ++i) l[i * 4 + 3] = offset.e[i];
  l[15] = 1;
  return l;
}

// problem points into the other members, so a Scene must stay where it was built; a copy would
// still point at the original's vectors.
struct Scene {
  std::vector<CameraFrame> cameras;
  std::vector<Anchor> anchors;
  AnchorSampleSet samples;
  std::vector<int> fixedIds;
  std::vector<Vec3> fixedPositions;
  std::vector<Vec3> reference;
  AlignProblem problem;
};

// Spine1..3 and Neck, Head each pulled to their mean angles, weight 1.
double couplingInDouble(const Pose<double>& pose) {
  // Per axis, sums each group joint's squared deviation from the group mean: angles 0.1, 0.2 and
  // 0.3 give 0.01 + 0 + 0.01 = 0.02.
  double e = 0;
  for (const std::vector<int>& group : {std::vector<int>{3, 6, 9}, std::vector<int>{12, 15}})
    for (int k = 0; k < 3; ++k) {
      double m = 0;
      for (int j : group) m += pose.angles[j][k];
      m /= group.size();
      for (int j : group) e += (pose.angles[j][k] - m) * (pose.angles[j][k] - m);
    }
  return e;
}

// The whole energy in double, the pose read from x in the layout the problem names.
double alignInDouble(const AlignProblem& pr, const std::vector<double>& x) {
  DynArray<double> params(static_cast<int32_t>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) params.ptr[i] = x[i];
  Pose<double> pose;
  // A parameter vector the layout rejects gives NaN.
  if (!unpackPoseParameters(params, pr.scaleIsParameter, pose)) return NAN;
  if (!pr.scaleIsParameter) pose.scale = pr.fixedScale;
  const int J = 24;
  // Squared excess outside [lo, hi] per axis: with hi 0.5 an angle of 0.8 adds 0.09, and angles
  // inside the range add nothing.
  auto limits = [&](int j) {
    double e = 0;
    for (int k = 0; k < 3; ++k) {
      const double t = pose.angles[j][k], lo = jointLowerLimits[j][k], hi = jointUpperLimits[j][k];
      if (t > hi) e += (t - hi) * (t - hi);
      if (t < lo) e += (lo - t) * (lo - t);
    }
    return e;
  };
  double e = 0;
  // Joint 0 is left out of this sum.
  for (int j = 1; j < J; ++j) e += jointLimitWeight * limits(j);
  e += couplingInDouble(pose);
  // Only with fixed points come the pull toward the reference angles at weight 1000, the angle
  // prior on non-root joints and a second limit term that includes joint 0.
  if (!pr.fixedPositions->empty()) {
    for (int j = 0; j < J; ++j) {
      for (int k = 0; k < 3; ++k) {
        const double d = pose.angles[j][k] - (*pr.referenceAngles)[j][k];
        e += 1000 * d * d;
        if (j > 0) e += pr.anglePriorWeight * pose.angles[j][k] * pose.angles[j][k];
      }
      e += jointLimitWeight * limits(j);
    }
  }
  // Global transforms and rest positions; M_j p = G_j (p - rest_j).
  std::vector<M4> g(J);
  std::vector<Vec3> rest(J);
  for (int j = 0; j < J; ++j) {
    const Joint& joint = (*pr.joints)[j];
    const double a[3] = {pose.angles[j][0], pose.angles[j][1], pose.angles[j][2]};
    // Reading g and rest of joint.parent requires every parent index to come before its child's in
    // joints.
    g[j] = joint.parent < 0 ? local(a, joint.offset) : multiply<4>(g[joint.parent], local(a, joint.offset));
    rest[j] = joint.parent < 0 ? joint.offset : rest[joint.parent] + joint.offset;
  }
  // Blends G_j (p − rest_j) over joints by weight, then applies the pose scale and translation;
  // !(w > 0) skips zero, negative and NaN weights, so with none positive the point lands on the
  // translation.
  auto posed = [&](const Vec3& p, const float* w) {
    std::array<double, 3> s{0, 0, 0};
    for (int j = 0; j < J; ++j) {
      if (!(w[j] > 0)) continue;
      const double q[3] = {p.e[0] - double(rest[j].e[0]), p.e[1] - double(rest[j].e[1]), p.e[2] - double(rest[j].e[2])};
      for (int r = 0; r < 3; ++r)
        s[r] += w[j] * (g[j][r * 4] * q[0] + g[j][r * 4 + 1] * q[1] + g[j][r * 4 + 2] * q[2] + g[j][r * 4 + 3]);
    }
    for (int r = 0; r < 3; ++r) s[r] = pose.scale * s[r] + pose.translation[r];
    return s;
  };
  for (size_t i = 0; i < pr.fixedIds->size(); ++i) {
    const int o = (*pr.fixedIds)[i];
    // Reads 24 floats starting at weight (0, o), so it relies on one sample's joint weights being
    // consecutive in Array2D.
    const auto x3 = posed(pr.samples->positions[o], &(*pr.sampleWeights)(0, o));
    // Each fixed point adds 1e6 times its squared distance from the posed sample.
    for (int r = 0; r < 3; ++r) e += 1e6 * ((*pr.fixedPositions)[i][r] - x3[r]) * ((*pr.fixedPositions)[i][r] - x3[r]);
  }
  for (const Anchor& a : *pr.anchors) {
    const auto x3 = posed(a.modelPoint, a.weights.data());
    const Mat34& P = (*pr.cameras)[a.camera].camera.P;
    double h[3];
    for (int r = 0; r < 3; ++r)
      h[r] = P.e[r * 4] * x3[0] + P.e[r * 4 + 1] * x3[1] + P.e[r * 4 + 2] * x3[2] + P.e[r * 4 + 3];
    // Projects with the camera's 3×4 matrix and divides by the third coordinate; each anchor adds
    // its squared pixel distance at weight 1.
    const double dx = a.target[0] - h[0] / h[2], dy = a.target[1] - h[1] / h[2];
    e += dx * dx + dy * dy;
  }
  return e;
}

// Two cameras 4 m in front of and to the side of the body, three anchors, five fixed points.
void makeScene(Scene& s, bool withFixed, bool scaleIsParameter) {
  const SkinnedModel& m = sampleModel();
  s.cameras.resize(2);
  // Camera 0 sees depth z + 4; the world point (0, 1, 0) maps to (1280/4, (−800 + 1760)/4) = (320,
  // 240).
  s.cameras[0].camera.P =
      Mat34(800.0f, 0.0f, 320.0f, 320.0f * 4, 0.0f, -800.0f, 240.0f, 240.0f * 4 + 800.0f, 0.0f, 0.0f, 1.0f, 4.0f);
  // Looking along -x from x = 4: image x follows -z.
  s.cameras[1].camera.P =
      Mat34(320.0f, 0.0f, -800.0f, 320.0f * 4, 240.0f, -800.0f, 0.0f, 240.0f * 4 + 800.0f, 1.0f, 0.0f, 0.0f, 4.0f);
  // The 24 joint weights of vertex v.
  auto row = [&](int v) {
    std::vector<float> w(24);
    for (int j = 0; j < 24; ++j) w[j] = m.weights(j, v);
    return w;
  };
  const int n = static_cast<int>(m.vertices.size());
  // Anchors sit at vertices n/7, n/3 and 2n/3, seen by cameras 0, 1 and 0.
  s.anchors = {{m.vertices[n / 7], Vec2(300.0f, 100.0f), row(n / 7), 0},
               {m.vertices[n / 3], Vec2(250.0f, 200.0f), row(n / 3), 1},
               {m.vertices[2 * n / 3], Vec2(380.0f, 90.0f), row(2 * n / 3), 0}};
  s.samples.positions.clear();
  s.samples.weights = Array2D<float>(24, 8);
  for (int i = 0; i < 8; ++i) {
    // Eight sample vertices spread over the mesh by a stride of 977 modulo n.
    const int v = (i * 977 + 31) % n;
    s.samples.positions.push_back(m.vertices[v]);
    for (int j = 0; j < 24; ++j) s.samples.weights(j, i) = m.weights(j, v);
  }
  s.fixedIds.clear();
  s.fixedPositions.clear();
  if (withFixed) {
    for (int i : {1, 3, 4, 6, 7}) {
      s.fixedIds.push_back(i);
      // Each fixed target is its sample moved slightly: sample 3 moves by (0.03, −0.02, 0.015).
      s.fixedPositions.push_back(s.samples.positions[i] + Vec3(0.01f * i, -0.02f, 0.015f));
    }
  }
  s.reference.assign(24, Vec3(0.0f, 0.0f, 0.0f));
  // Joint j's reference angles are (0.02j, −0.01j, 0.03).
  for (int j = 0; j < 24; ++j) s.reference[j] = Vec3(0.02f * j, -0.01f * j, 0.03f);
  s.problem =
      AlignProblem{&s.cameras,   &s.anchors, &s.samples, &s.samples.weights, &s.fixedIds, &s.fixedPositions, &m.joints,
                   &s.reference, 1000.0f,    1.1f,       scaleIsParameter};
}

// A pose with some angles beyond their limits, in the problem's layout.
std::vector<double> testPose(bool withScale) {
  Pose<float> pose = makeRestPose(1.1f);
  pose.translation = Vec3(0.05f, -0.1f, 0.2f);
  for (int j = 0; j < 24; ++j)
    for (int k = 0; k < 3; ++k) pose.angles[j][k] = 0.3f * std::sin(1.7f * j + 2.3f * k + 0.4f);
  pose.angles[5][0] = 2.5f;  // far outside a knee's range
  const DynArray<float> x = withScale ? packPoseWithScale(pose) : packPose(pose);
  return std::vector<double>(x.ptr, x.ptr + x.count);
}

EnergyResult evaluate(AlignProblem& problem, const std::vector<double>& x) {
  // Each parameter becomes a SparseDual variable, so one evaluation yields the value and a
  // gradient sized to x.
  const DynArray<SparseDual> params = makeParameterVariables(x.data(), static_cast<int>(x.size()));
  EnergyResult result(static_cast<int32_t>(x.size()));
  AlignEnergy(problem, params, result);
  return result;
}

struct Case {
  bool fixedPoints;
  bool scale;
};

// The energy's value and gradient at x (float-rounded) against the double computation and its
// central differences.
void expectMatchesDouble(AlignProblem& problem, std::vector<double> x) {
  // The double oracle works on the float-rounded parameters, as the energy does.
  for (double& v : x) v = static_cast<float>(v);
  const EnergyResult r = evaluate(problem, x);
  const double e = alignInDouble(problem, x);
  // A zero energy would make the relative tolerances below meaningless.
  ASSERT_GT(e, 0.0);
  EXPECT_NEAR(r.value, e, 2e-5 * e);
  std::vector<double> numeric(x.size());
  double scale = 1.0;
  for (size_t i = 0; i < x.size(); ++i) {
    // Central differences on the double oracle with step 1e-6.
    const double h = 1e-6;
    std::vector<double> plus = x, minus = x;
    plus[i] += h;
    minus[i] -= h;
    numeric[i] = (alignInDouble(problem, plus) - alignInDouble(problem, minus)) / (2 * h);
    scale = std::max(scale, std::fabs(numeric[i]));
  }
  // The tolerance grows with the largest numeric component, at least 1: if that is 5000, each
  // component may differ by 0.5.
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(r.gradient.ptr[i], numeric[i], 1e-4 * scale) << "parameter " << i;
}

class AlignGradient : public ::testing::TestWithParam<Case> {};

TEST_P(AlignGradient, MatchesCentralDifferencesInDouble) {
  ASSERT_FALSE(sampleModel().empty());
  Scene s;
  makeScene(s, GetParam().fixedPoints, GetParam().scale);
  const std::vector<double> x = testPose(GetParam().scale);
  ASSERT_EQ(x.size(), GetParam().scale ? 38u : 37u);
  expectMatchesDouble(s.problem, x);
}

// The prior terms alone, without the anchors' pixel errors that swamp them: a pose inside every
// joint's limits leaves only the spine and neck coupling, the test pose adds the joint-limit
// penalties.
TEST(AlignEnergy, PriorTermsAloneMatchDouble) {
  ASSERT_FALSE(sampleModel().empty());
  Pose<float> inside = makeRestPose(1.1f);
  for (int j = 0; j < 24; ++j)
    for (int k = 0; k < 3; ++k) {
      const float lo = jointLowerLimits[j][k], hi = jointUpperLimits[j][k];
      const float share = 0.3f + 0.4f * std::fabs(std::sin(1.3f * j + 0.7f * k));
      // Each angle sits 30% to 70% of the way through its range; a joint axis whose range is empty
      // or reversed gets 0.
      inside.angles[j][k] = lo < hi ? lo + share * (hi - lo) : 0.0f;
    }
  for (bool scale : {false, true}) {
    Scene s;
    makeScene(s, false, scale);
    // With no anchors and no fixed points only the limit and coupling terms remain.
    s.anchors.clear();
    const DynArray<float> packed = scale ? packPoseWithScale(inside) : packPose(inside);
    const std::vector<double> x(packed.ptr, packed.ptr + packed.count);
    {
      SCOPED_TRACE(scale ? "inside the limits, with scale" : "inside the limits");
      // Nothing but the coupling: the limits add nothing here.
      DynArray<double> params(static_cast<int32_t>(x.size()));
      for (size_t i = 0; i < x.size(); ++i) params.ptr[i] = x[i];
      Pose<double> pose;
      ASSERT_TRUE(unpackPoseParameters(params, scale, pose));
      const double coupling = couplingInDouble(pose);
      // The coupling must be large enough for the relative check to mean something.
      ASSERT_GT(coupling, 0.01);
      EXPECT_NEAR(evaluate(s.problem, x).value, coupling, 2e-5 * coupling);
      expectMatchesDouble(s.problem, x);
    }
    {
      SCOPED_TRACE(scale ? "beyond the limits, with scale" : "beyond the limits");
      expectMatchesDouble(s.problem, testPose(scale));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AlignEnergy, AlignGradient,
                         ::testing::Values(Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}));

TEST(AlignEnergy, MovingATargetAddsItsSquaredPixelOffset) {
  Scene s;
  makeScene(s, false, false);
  std::vector<double> x = testPose(false);
  for (double& v : x) v = static_cast<float>(v);
  // Put every target on its anchor's projection: the anchors then add nothing.
  for (Anchor& a : s.anchors) {
    std::vector<Anchor> one = {a};
    one[0].target = Vec2(0.0f, 0.0f);
    AlignProblem p = s.problem;
    p.anchors = &one;
    std::vector<Anchor> none;
    AlignProblem q = s.problem;
    q.anchors = &none;
    // With the target at the origin the term is |projection|^2; find the projection by probing.
    const double base = alignInDouble(q, x);
    const double e0 = alignInDouble(p, x) - base;
    one[0].target = Vec2(1.0f, 0.0f);
    const double ex = alignInDouble(p, x) - base;
    one[0].target = Vec2(0.0f, 1.0f);
    const double ey = alignInDouble(p, x) - base;
    // A target at the origin gives e0 = u² + v², one at (1, 0) gives ex = (1 − u)² + v², so e0 −
    // ex = 2u − 1 and u = (e0 − ex + 1)/2; v follows from ey the same way.
    a.target = Vec2(static_cast<float>((e0 - ex + 1) / 2), static_cast<float>((e0 - ey + 1) / 2));
  }
  std::vector<Anchor> none;
  AlignProblem priorsOnly = s.problem;
  priorsOnly.anchors = &none;
  const float priors = evaluate(priorsOnly, x).value;
  // With every target on its projection the anchors add almost nothing beyond the priors.
  EXPECT_NEAR(evaluate(s.problem, x).value - priors, 0.0f, 2e-3f * priors);
  s.anchors[1].target[0] += 3.0f;
  s.anchors[1].target[1] -= 4.0f;
  // Moving one target by (3, −4) pixels adds 3² + 4² = 25.
  EXPECT_NEAR(evaluate(s.problem, x).value - priors, 25.0f, 2e-3f * priors + 0.05f);
}

TEST(AlignEnergy, ScaleLayoutComesFromTheFlagNotTheValue) {
  Scene s;
  makeScene(s, false, false);
  s.problem.fixedScale = 0.0f;  // a held scale of 0 is still a held scale
  const std::vector<double> x37 = testPose(false);
  const std::vector<double> x38 = testPose(true);
  EXPECT_GT(evaluate(s.problem, x37).value, 0.0f);
  EXPECT_EQ(evaluate(s.problem, x38).value, 0.0f);  // the wrong layout adds nothing
  s.problem.scaleIsParameter = true;
  EXPECT_GT(evaluate(s.problem, x38).value, 0.0f);
  EXPECT_EQ(evaluate(s.problem, x37).value, 0.0f);
}

TEST(AlignEnergy, AnchorWithoutPositiveWeightsSitsAtTheTranslation) {
  Scene s;
  makeScene(s, false, false);
  const std::vector<double> x = testPose(false);
  std::vector<Anchor> none;
  AlignProblem priorsOnly = s.problem;
  priorsOnly.anchors = &none;
  const float priors = evaluate(priorsOnly, x).value;
  // Translation (0.05, -0.1, 0.2) seen by camera 0.
  const Vec3 t(static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]));
  const Vec3 h = s.cameras[0].camera.P * homogeneous(t);
  // All weights are zero or negative, so the model point is ignored and the anchor sits at the
  // translation, whose projection is its target; the anchor term then vanishes.
  std::vector<Anchor> one = {{Vec3(0.3f, 1.2f, 0.1f), dehomogenize(h), std::vector<float>(24, 0.0f), 0}};
  one[0].weights[4] = -0.5f;  // negative weights count as none
  s.problem.anchors = &one;
  EXPECT_NEAR(evaluate(s.problem, x).value, priors, 1e-3f);
}

TEST(AlignEnergy, FitPullsAnAnchorOntoItsTarget) {
  Scene s;
  makeScene(s, false, true);
  s.anchors.resize(1);
  const std::vector<double> xd = testPose(true);
  DynArray<float> x(static_cast<int32_t>(xd.size()));
  for (size_t i = 0; i < xd.size(); ++i) x.ptr[i] = static_cast<float>(xd[i]);
  x.ptr[3] = 1.0f;
  const float before = evaluate(s.problem, xd).value;
  DynArray<float> fitted = x;
  // Ten rounds, each starting from the previous result.
  for (int frame = 0; frame < 10; ++frame) fitted = minimizeAlignEnergy(s.problem, fitted, 5);
  ASSERT_EQ(fitted.count, x.count);
  std::vector<double> after(fitted.ptr, fitted.ptr + fitted.count);
  // The fit must at least halve the energy of the starting pose.
  EXPECT_LT(evaluate(s.problem, after).value, 0.5f * before);
}

}  // namespace
