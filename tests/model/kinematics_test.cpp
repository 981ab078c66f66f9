/*
 * Checks the skeleton kinematics three ways: the float forms against a double-precision reference
 * built from elementary rotations, the sparse dual forms (values with sparse gradients over pose
 * parameters) against the float forms and against central differences of that reference, and the
 * lane and values-only skinning paths against the sparse chain bit for bit. BodyFixture builds a
 * 24-joint model from the sample body once per suite and fills the global joint limits, which
 * samplePose and isFreeAxis read and TearDownTestSuite clears. Small hand-built cases pin down
 * zero weights, cancelled gradient entries and parents listed after their children.
 */
#include "tracker/model/kinematics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/square_matrix.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/model/kinematics_dual.h"
#include "tracker/model/pose_dual.h"

namespace {

using D4 = SquareMatrix<4>;
using D3 = SquareMatrix<3>;

// Reference rotation in double: the transpose of Rz(z) Rx(x) Ry(y) from the elementary rotations.
D3 referenceRotation(double x, double y, double z) {
  const D3 rx = {1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x)};
  const D3 ry = {std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
  const D3 rz = {std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1};
  // Applied to a column vector, Ry acts first, then Rx, then Rz.
  const D3 m = multiply<3>(multiply<3>(rz, rx), ry);
  D3 t;
  // Transposing an orthonormal rotation inverts it: at x = pi/2, Rx maps (0, 1, 0) to (0, 0, 1)
  // and the transpose maps it to (0, 0, -1), which is what EulerToMatrix.QuarterTurns expects.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i * 3 + j] = m[j * 3 + i];
  return t;
}

// Reference skinning in double: world position of rest point p under angles (3 doubles per joint),
// scale s and translation t, with rest positions as the inverse of the zero-angle transforms.
struct ReferenceSkeleton {
  // Parent index per joint, negative for the root.
  std::vector<int> parents;
  // Offset from the parent's rest position; the root's is its absolute position, so summing
  // offsets along a chain gives a joint's rest position.
  std::vector<std::array<double, 3>> offsets;

  // Reads g and rest of parents[j] while filling index j, so every parent must have a lower index
  // than its children.
  std::vector<D4> skinning(const std::vector<double>& angles, double s, const std::array<double, 3>& t) const {
    const size_t n = parents.size();
    std::vector<D4> g(n), rest(n);
    for (size_t j = 0; j < n; ++j) {
      const D3 r = referenceRotation(angles[3 * j], angles[3 * j + 1], angles[3 * j + 2]);
      // Local transform: the joint's rotation in the upper-left 3x3, its offset in the translation
      // column.
      D4 l = {r[0], r[1], r[2], offsets[j][0], r[3], r[4], r[5], offsets[j][1],
              r[6], r[7], r[8], offsets[j][2], 0,    0,    0,    1};
      D4 tr = {1, 0, 0, offsets[j][0], 0, 1, 0, offsets[j][1], 0, 0, 1, offsets[j][2], 0, 0, 0, 1};
      g[j] = parents[j] < 0 ? l : multiply<4>(g[parents[j]], l);
      // Rest transforms chain translations only, so rest[j] is a pure translation to the joint's
      // rest position.
      rest[j] = parents[j] < 0 ? tr : multiply<4>(rest[parents[j]], tr);
    }
    // st times (p, 1) gives s * p + t.
    const D4 st = {s, 0, 0, t[0], 0, s, 0, t[1], 0, 0, s, t[2], 0, 0, 0, 1};
    std::vector<D4> m(n);
    for (size_t j = 0; j < n; ++j) {
      // The rest transform is a translation: its inverse negates the translation.
      const D4 inv = {1, 0, 0, -rest[j][3], 0, 1, 0, -rest[j][7], 0, 0, 1, -rest[j][11], 0, 0, 0, 1};
      // A rest point is moved into the joint's frame, posed, then scaled and translated; with all
      // angles zero, g[j] equals rest[j] and m[j] reduces to st, the identity when s = 1 and t =
      // 0.
      m[j] = multiply<4>(st, multiply<4>(g[j], inv));
    }
    return m;
  }

  // Linear blend in double: sums weight(j, row) times the first three rows of M_j (p, 1) over
  // every joint, without normalising the weights, so a row summing to 0.5 halves the result.
  static std::array<double, 3> apply(const std::vector<D4>& m, const Array2D<float>& w, int row, const Vec3& p) {
    std::array<double, 3> out{};
    for (size_t j = 0; j < m.size(); ++j)
      for (int r = 0; r < 3; ++r)
        out[r] += w(static_cast<int>(j), row) *
                  (m[j][r * 4] * p[0] + m[j][r * 4 + 1] * p[1] + m[j][r * 4 + 2] * p[2] + m[j][r * 4 + 3]);
    return out;
  }
};

// The sample body as a model in memory (no files), with its reference skeleton.
struct BodyFixture : public ::testing::Test {
  // Shared by every test of the fixture and built once in SetUpTestSuite.
  static SkinnedModel model;
  static ReferenceSkeleton reference;

  static void SetUpTestSuite() {
    const SampleBody body = makeSampleBody();
    // Offsets are taken relative to the parent, matching the reference skeleton's convention.
    for (int j = 0; j < 24; ++j) {
      const int p = body.parents[j];
      const Vec3 o = p < 0 ? body.jointPositions[j] : body.jointPositions[j] - body.jointPositions[p];
      model.joints.push_back({o, p});
      reference.parents.push_back(p);
      reference.offsets.push_back({o[0], o[1], o[2]});
    }
    model.vertices = body.vertices;
    model.weights = body.weights;
    // Fills the global limit arrays read by samplePose and by isFreeAxis.
    model.jointLimits(jointLowerLimits, jointUpperLimits);
  }
  static void TearDownTestSuite() {
    jointLowerLimits.clear();
    jointUpperLimits.clear();
  }

  // A deterministic pose within the limits: angle = fraction of the allowed range.
  static Pose<float> samplePose(float phase) {
    // Translation and all 72 angles are overwritten below.
    Pose<float> p = makeRestPose(1.1f);
    p.translation = Vec3(0.2f, -0.1f, 0.3f);
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k) {
        // Each axis range is clipped to [-1.5, 1.5]; f lies in [0.05, 0.95], so an angle stays
        // inside its range, e.g. lo = -1.5, hi = 0.5 and f = 0.5 give -0.5, and an axis with lo ==
        // hi gets exactly lo.
        const float lo = jointLowerLimits[j][k] > -1.5f ? jointLowerLimits[j][k] : -1.5f;
        const float hi = jointUpperLimits[j][k] < 1.5f ? jointUpperLimits[j][k] : 1.5f;
        const float f = 0.5f + 0.45f * std::sin(phase + 1.7f * j + 0.9f * k);
        p.angles[j][k] = lo + f * (hi - lo);
      }
    return p;
  }
};
// Out-of-class definitions of the fixture's static members.
SkinnedModel BodyFixture::model;
ReferenceSkeleton BodyFixture::reference;

TEST(EulerToMatrix, QuarterTurns) {
  // Float pi/2; each case lists the expected matrix row by row.
  const float h = 1.5707963f;
  struct Case {
    Vec3 angles;
    float rows[9];
  } cases[] = {
      {Vec3(h, 0, 0), {1, 0, 0, 0, 0, 1, 0, -1, 0}},
      {Vec3(0, h, 0), {0, 0, -1, 0, 1, 0, 1, 0, 0}},
      {Vec3(0, 0, h), {0, 1, 0, -1, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const Mat3 r = eulerToMatrix(c.angles);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.e[i], c.rows[i], 1e-6f) << i;
  }
  // x = pi/2 takes (0, 1, 0) to (0, 0, -1).
  const Mat3 r = eulerToMatrix(Vec3(h, 0, 0));
  EXPECT_NEAR(r(0, 1), 0.0f, 1e-6f);
  EXPECT_NEAR(r(1, 1), 0.0f, 1e-6f);
  EXPECT_NEAR(r(2, 1), -1.0f, 1e-6f);
}

TEST(EulerToMatrix, MatchesTheElementaryRotationsInDouble) {
  for (int i = 0; i < 20; ++i) {
    // Angles up to about 3 radians on x and z reach every quadrant; 2e-6 allows for float rounding
    // against the double reference.
    const Vec3 a(std::sin(1.3f * i) * 3.0f, std::cos(0.7f * i) * 2.0f, std::sin(2.1f * i + 0.4f) * 3.0f);
    const Mat3 r = eulerToMatrix(a);
    const D3 ref = referenceRotation(a[0], a[1], a[2]);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(r.e[e], ref[e], 2e-6) << i << " " << e;
  }
}

TEST_F(BodyFixture, ZeroAnglesGiveTheRestPose) {
  const std::vector<Vec3> zero(24, Vec3(0, 0, 0));
  const std::vector<Vec3> rest = model.restJointPositions();
  for (int j = 0; j < 24; ++j) {
    // With zero angles each global transform must be a pure translation to the joint's rest
    // position, and the rotation part is compared exactly, not within a tolerance.
    const Mat4 g = jointGlobalTransform(j, model.joints, zero);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(g(r, c), r == c ? 1.0f : 0.0f);
      EXPECT_NEAR(g(r, 3), rest[j][r], 1e-6f);
    }
  }
  // Both joint/angle pairs are the same rest pose, so every skinning matrix must be the identity.
  for (const Mat4& m : jointSkinningMatrices(model.joints, zero, model.joints, zero))
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(m(r, c), r == c ? 1.0f : 0.0f, 1e-6f);
  // Identity matrices must leave every vertex where it was, up to rounding in the weighted sum.
  const std::vector<Vec3> skinned = skinVertices(model.vertices, model.weights, model.joints, zero, model.joints, zero);
  ASSERT_EQ(skinned.size(), model.vertices.size());
  for (size_t i = 0; i < skinned.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(skinned[i][k], model.vertices[i][k], 2e-6f) << i;
}

// Float skinning under the sample pose against the double reference at scale 1 and zero
// translation; only the worst absolute coordinate error is checked.
TEST_F(BodyFixture, SkinVerticesMatchesADoubleReference) {
  const Pose<float> pose = samplePose(0.3f);
  const std::vector<Vec3> zero(24, Vec3(0, 0, 0));
  const std::vector<Vec3> skinned =
      skinVertices(model.vertices, model.weights, model.joints, zero, model.joints, pose.angles);
  // Flattened to three doubles per joint, the layout ReferenceSkeleton::skinning reads.
  std::vector<double> angles;
  for (const Vec3& a : pose.angles)
    for (int k = 0; k < 3; ++k) angles.push_back(a[k]);
  const std::vector<D4> m = reference.skinning(angles, 1.0, {0, 0, 0});
  double worst = 0;
  for (size_t i = 0; i < skinned.size(); ++i) {
    const auto ref = ReferenceSkeleton::apply(m, model.weights, static_cast<int>(i), model.vertices[i]);
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(skinned[i][k] - ref[k]));
  }
  EXPECT_LT(worst, 1e-5);
}

// Joint 0 is an unrotated root at the origin: vertex 0 (weight 1) stays at (2, 3, 4), while vertex
// 1 (weight 0.5) becomes (1, 1.5, 2), so its z is 2; joint 1's quarter turn has zero weight for
// both.
TEST(SkinVertices, EveryJointIsVisitedAndRowsNeedNotSumToOne) {
  // Two joints; the second is rotated, the point belongs to the first only: it does not move.
  const std::vector<Joint> joints = {{Vec3(0, 0, 0), -1}, {Vec3(1, 0, 0), 0}};
  Array2D<float> w(2, 2);
  w(0, 0) = 1.0f;
  w(1, 0) = 0.0f;
  w(0, 1) = 0.5f;  // a row summing to 0.5 scales the point
  w(1, 1) = 0.0f;
  const std::vector<Vec3> zero(2, Vec3(0, 0, 0));
  const std::vector<Vec3> posed = {Vec3(0, 0, 0), Vec3(0, 0, 1.5707963f)};
  const std::vector<Vec3> out = skinVertices({Vec3(2, 3, 4), Vec3(2, 3, 4)}, w, joints, zero, joints, posed);
  EXPECT_NEAR(out[0][0], 2.0f, 1e-6f);
  EXPECT_NEAR(out[0][1], 3.0f, 1e-6f);
  EXPECT_NEAR(out[1][2], 2.0f, 1e-6f);
}

// Variables are numbered from 5, so every gradient index must fall in [5, 8) and map back to axis
// idx - 5.
TEST(EulerToMatrixDual, ValuesEqualTheFloatFormAndGradientsMatchDifferences) {
  for (int i = 0; i < 10; ++i) {
    const Vec3 a(std::sin(1.1f * i) * 2.5f, std::cos(0.9f * i) * 1.2f, std::sin(0.5f * i + 1.0f) * 2.8f);
    DualVec3 d;
    for (int k = 0; k < 3; ++k) d.e[k] = sparseVariable(a[k], k + 5);
    const DualMat3 r = eulerToMatrixDual(d);
    const Mat3 f = eulerToMatrix(a);
    for (int e = 0; e < 9; ++e) {
      // The dual value must equal the float form exactly.
      EXPECT_EQ(r.e[e].value, f.e[e]);
      double dense[3] = {0, 0, 0};
      for (int32_t n = 0; n < r.e[e].gradient.count; ++n) {
        const int idx = r.e[e].gradient.indexData()[n];
        ASSERT_GE(idx, 5);
        ASSERT_LT(idx, 8);
        dense[idx - 5] = r.e[e].gradient.valueData()[n];
      }
      for (int k = 0; k < 3; ++k) {
        const double h = 1e-6;
        double ap[3] = {a[0], a[1], a[2]}, am[3] = {a[0], a[1], a[2]};
        ap[k] += h;
        am[k] -= h;
        // Central difference of the double reference with h = 1e-6; 2e-6 covers its truncation and
        // rounding error.
        const double fd =
            (referenceRotation(ap[0], ap[1], ap[2])[e] - referenceRotation(am[0], am[1], am[2])[e]) / (2 * h);
        EXPECT_NEAR(dense[k], fd, 2e-6) << i << " " << e << " " << k;
      }
    }
  }
}

// The tracking energy's chain: parameters -> pose -> scale-translation times skinning matrices ->
// skinned blob centres.
struct DualChain {
  // Skinned blob centres with gradients over the packed parameters.
  std::vector<DualVec3> centres;
  // Per joint, the scale-translation matrix times the skinning matrix.
  std::vector<DualMat4> matrices;
};

// Each packed parameter i becomes a variable with a unit gradient on index i; scale is set as a
// constant afterwards, so no gradient entry for it appears.
DualChain evaluateChain(const SkinnedModel& model, const DynArray<float>& x, float scale,
                        const std::vector<Vec3>& restCentres, const Array2D<float>& weights) {
  DynArray<SparseDual> vars(x.count);
  for (int i = 0; i < x.count; ++i) vars[i] = sparseVariable(x[i], i);
  DualPose pose;
  // A failed unpack is reported but evaluation continues.
  EXPECT_TRUE(unpackDualPose(vars, pose));
  pose.scale = SparseDual(scale);
  const DualMat4 st = scaleTranslationMatrixDual(pose);
  DualChain chain;
  chain.matrices = jointSkinningMatricesDual(model.joints, pose.angles, &st);
  chain.centres.resize(restCentres.size());
  skinBlobCentresDual(restCentres, chain.matrices, weights, chain.centres);
  return chain;
}

TEST_F(BodyFixture, SkinBlobCentresDualMatchesPlainEvaluationAndCentralDifferences) {
  // 120 blob centres: every 60th vertex with its weight row.
  const int blobs = 120;
  std::vector<Vec3> centres;
  Array2D<float> w(24, blobs);
  for (int b = 0; b < blobs; ++b) {
    // Takes every 60th vertex, wrapping past the end of the vertex list.
    const int v = (b * 60) % static_cast<int>(model.vertices.size());
    centres.push_back(model.vertices[v]);
    for (int j = 0; j < 24; ++j) w(j, b) = model.weights(j, v);
  }
  const float scale = 0.9f;
  const DynArray<float> x = packPose(samplePose(1.1f));
  // Three translation entries, then one per free axis, the order referenceCentres reads them in.
  ASSERT_EQ(x.count, 37);
  const DualChain chain = evaluateChain(model, x, scale, centres, w);

  // Plain SparseDual evaluation of sum_j w_j M_j (c, 1).
  for (int b = 0; b < blobs; ++b) {
    DualVec4 c;
    for (int k = 0; k < 3; ++k) c.e[k] = SparseDual(centres[b][k]);
    c.e[3] = SparseDual(1.0f);
    for (int r = 0; r < 3; ++r) {
      SparseDual sum(0.0f);
      for (int j = 0; j < 24; ++j) {
        // Written as !(w > 0) so that zero and NaN weights are both skipped.
        if (!(w(j, b) > 0.0f)) continue;
        const Vec<SparseDual, 4> p = chain.matrices[j] * c;
        sum += SparseDual(w(j, b)) * p.e[r];
      }
      const SparseDual& got = chain.centres[b].e[r];
      EXPECT_NEAR(got.value, sum.value, 1e-5f);
      std::vector<float> dense(37, 0.0f), denseGot(37, 0.0f);
      for (int32_t n = 0; n < sum.gradient.count; ++n) dense[sum.gradient.indexData()[n]] = sum.gradient.valueData()[n];
      for (int32_t n = 0; n < got.gradient.count; ++n) {
        const int idx = got.gradient.indexData()[n];
        // The chain's gradients must hold only nonzero entries in strictly increasing index order;
        // the plain sum is not held to this.
        ASSERT_NE(got.gradient.valueData()[n], 0.0f);  // exact zeros are dropped
        if (n > 0) {
          ASSERT_GT(idx, got.gradient.indexData()[n - 1]);
        }
        denseGot[idx] = got.gradient.valueData()[n];
      }
      for (int i = 0; i < 37; ++i) EXPECT_NEAR(denseGot[i], dense[i], 1e-5f) << b << " " << r << " " << i;
    }
  }

  // Central differences of a double reference over every parameter.
  auto referenceCentres = [&](const std::vector<double>& params) {
    DynArray<float> packed(37);
    for (int i = 0; i < 37; ++i) packed[i] = 0.0f;
    std::vector<double> angles(72, 0.0);
    // Parameters 0 to 2 are the translation; each free axis takes the next parameter, and fixed
    // axes stay at zero.
    int next = 3;
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k)
        if (isFreeAxis(jointLowerLimits, jointUpperLimits, j, k)) angles[3 * j + k] = params[next++];
    // The same constant scale as the dual chain, so both describe one function of the 37
    // parameters.
    const std::vector<D4> m = reference.skinning(angles, scale, {params[0], params[1], params[2]});
    std::vector<std::array<double, 3>> out;
    for (int b = 0; b < blobs; ++b) out.push_back(ReferenceSkeleton::apply(m, w, b, centres[b]));
    return out;
  };
  std::vector<double> p(37);
  for (int i = 0; i < 37; ++i) p[i] = x[i];
  const auto base = referenceCentres(p);
  double worst = 0;
  for (int i = 0; i < 37; ++i) {
    const double h = 1e-5;
    std::vector<double> pp = p, pm = p;
    pp[i] += h;
    pm[i] -= h;
    const auto plus = referenceCentres(pp), minus = referenceCentres(pm);
    for (int b = 0; b < blobs; ++b)
      for (int r = 0; r < 3; ++r) {
        // A parameter absent from a sparse gradient counts as derivative 0.
        const double fd = (plus[b][r] - minus[b][r]) / (2 * h);
        const SparseGradient& g = chain.centres[b].e[r].gradient;
        double ad = 0;
        for (int32_t n = 0; n < g.count; ++n)
          if (g.indexData()[n] == i) ad = g.valueData()[n];
        // Dividing by 1 + |fd| makes the error relative for large derivatives and absolute for
        // small ones: fd = 3 with ad - fd = 4e-5 gives 1e-5.
        worst = std::max(worst, std::fabs(ad - fd) / (1.0 + std::fabs(fd)));
        if (i == 0) {
          // Values are checked once, on the first parameter's pass.
          EXPECT_NEAR(chain.centres[b].e[r].value, base[b][r], 2e-5);
        }
      }
  }
  EXPECT_LT(worst, 2e-5);
}

// The lane form of the chain against the sparse one, bit for bit: values, gradient indices and
// gradient values of every skinned centre, over poses, scales and blob weights of several shapes, and
// for angles the lane matrices do not hold, each case alone (the sparse path then); and the values
// alone against both.
TEST_F(BodyFixture, LaneSkinningEqualsTheSparseChainBitForBit) {
  const int blobs = 150;
  std::vector<Vec3> centres;
  Array2D<float> w(24, blobs);
  for (int b = 0; b < blobs; ++b) {
    // Every 47th vertex, wrapping, so the blobs differ from the previous test's.
    const int v = (b * 47) % static_cast<int>(model.vertices.size());
    centres.push_back(model.vertices[v]);
    for (int j = 0; j < 24; ++j) w(j, b) = model.weights(j, v);
  }
  // Blob 3 loses joint 5 and gets full weight on joint 7; blob 4 spreads 0.2 over joints 0, 5, 10,
  // 15 and 20.
  w(5, 3) = 0.0f, w(7, 3) = 1.0f;  // a row that does not sum to one
  for (int j = 0; j < 24; ++j) w(j, 4) = j % 5 == 0 ? 0.2f : 0.0f;
  // Computed once and shared by the lane and values-only paths in every case.
  const std::vector<Mat4> restInverses = restInverseTransforms(model.joints);
  // Angle (joint, axis) := itself plus angle (fromJoint, fromAxis), or that angle alone; the angles
  // taken from are free ones (a variable each).
  struct SharedCase {
    const char* name;
    int joint, axis, fromJoint, fromAxis;
    bool plusItself;
  };
  const SharedCase sharedCases[] = {
      {"", -1, 0, -1, 0, false},
      {"two variables in one angle", 4, 0, 1, 2, true},     // the knee's free axis plus the hip's z
      {"one variable in two angles", 16, 1, 16, 0, false},  // the shoulder's y takes its x
  };
  for (const float phase : {0.0f, 0.4f, 1.1f, 2.7f})
    for (const float scale : {1.0f, 0.9f})
      for (const SharedCase& shared : sharedCases) {
        const DynArray<float> x = packPose(samplePose(phase));
        DynArray<SparseDual> vars(x.count);
        for (int i = 0; i < x.count; ++i) vars[i] = sparseVariable(x[i], i);
        DualPose pose;
        ASSERT_TRUE(unpackDualPose(vars, pose));
        pose.scale = SparseDual(scale);
        if (shared.joint >= 0) {
          const SparseDual from = pose.angles[shared.fromJoint].e[shared.fromAxis];
          // A free angle carries exactly one gradient entry, its own variable.
          ASSERT_EQ(from.gradient.count, 1) << shared.name << ": the angle taken from must be free";
          SparseDual& to = pose.angles[shared.joint].e[shared.axis];
          // With plusItself the angle depends on two variables; otherwise one variable drives two
          // angles.
          to = shared.plusItself ? to + from : from;
        }
        const DualMat4 st = scaleTranslationMatrixDual(pose);
        std::vector<DualVec3> sparse(blobs);
        skinBlobCentresDual(centres, jointSkinningMatricesDual(model.joints, pose.angles, &st), w, sparse);
        LaneMatrices scratch;
        LaneCentres dense;
        // The lane path takes the plain angles and st with the precomputed rest inverses, and
        // writes into caller-owned scratch and output.
        skinBlobCentresLanes(model.joints, restInverses, pose.angles, st, centres, w, scratch, dense);
        std::vector<DualVec3> lanes(blobs);
        // Converts lane results for blobs [0, blobs) back to sparse duals for comparison.
        laneCentresToDual(dense, 0, blobs, lanes);
        std::vector<float> matrixScratch;
        std::vector<Vec3> values;
        skinBlobCentreValues(model.joints, restInverses, pose.angles, st, centres, w, matrixScratch, values);
        ASSERT_EQ(values.size(), static_cast<size_t>(blobs));
        // memcmp demands identical bits, so the values-only path must round exactly as the lane
        // path does.
        EXPECT_EQ(std::memcmp(values.data(), dense.values.data(), sizeof(Vec3) * blobs), 0) << "values alone";
        for (int b = 0; b < blobs; ++b)
          for (int r = 0; r < 3; ++r) {
            const SparseDual& want = sparse[b].e[r];
            const SparseDual& got = lanes[b].e[r];
            const std::string where =
                "phase " + std::to_string(phase) + " " + shared.name + " blob " + std::to_string(b);
            // memcmp also tells +0 from -0 and compares NaN bits, which == would not.
            EXPECT_EQ(std::memcmp(&want.value, &got.value, sizeof(float)), 0) << where;
            ASSERT_EQ(want.gradient.count, got.gradient.count) << where;
            for (int32_t k = 0; k < want.gradient.count; ++k) {
              EXPECT_EQ(want.gradient.indexData()[k], got.gradient.indexData()[k]) << where;
              EXPECT_EQ(std::memcmp(&want.gradient.valueData()[k], &got.gradient.valueData()[k], sizeof(float)), 0)
                  << where << " entry " << k;
            }
          }
      }
}

// Every matrix starts as the identity (indices 0, 5, 10 and 15) and the centre is (1, 2, 3): x =
// 0.5 * 1.5 + 0.5 * 1.25 = 1.375, y = 0.5 * 2 + 0.5 * 2 = 2 with gradient 0.5 on variable 4, and z
// = 3 with no gradient.
TEST(SkinBlobCentresDual, SkipsZeroWeightsAndDropsCancelledEntries) {
  // Joint 0's translation x carries +1 on variable 2, joint 1's -1: with equal weights they cancel.
  std::vector<DualMat4> m(3);
  for (DualMat4& mat : m)
    for (int i = 0; i < 16; ++i) mat.e[i] = SparseDual(i % 5 == 0 ? 1.0f : 0.0f);
  m[0].e[3] = SparseDual(0.5f, SparseGradient(2));
  m[1].e[3] = SparseDual(0.25f, -SparseGradient(2));
  m[1].e[7] = SparseDual(0.0f, SparseGradient(4));
  // A NaN here would poison the sums if the zero weight were not skipped.
  m[2].e[0] = SparseDual(std::nanf(""), SparseGradient(6));  // weight 0: never read
  Array2D<float> w(3, 1);
  w(0, 0) = 0.5f;
  w(1, 0) = 0.5f;
  w(2, 0) = 0.0f;
  std::vector<DualVec3> out(1);
  skinBlobCentresDual({Vec3(1, 2, 3)}, m, w, out);
  EXPECT_FLOAT_EQ(out[0].e[0].value, 1.0f + 0.375f);
  EXPECT_EQ(out[0].e[0].gradient.count, 0);  // +0.5 - 0.5 on variable 2: absent
  ASSERT_EQ(out[0].e[1].gradient.count, 1);
  EXPECT_EQ(out[0].e[1].gradient.indexData()[0], 4);
  EXPECT_EQ(out[0].e[1].gradient.valueData()[0], 0.5f);
  EXPECT_FLOAT_EQ(out[0].e[1].value, 2.0f);
  EXPECT_EQ(out[0].e[2].gradient.count, 0);
}

TEST(ScaleTranslationMatrixDual, CopiesScaleAndTranslationWithTheirGradients) {
  DualPose pose;
  pose.scale = sparseVariable(2.0f, 3);
  for (int k = 0; k < 3; ++k) pose.translation.e[k] = sparseVariable(1.0f + k, k);
  const DualMat4 st = scaleTranslationMatrixDual(pose);
  // Scale on the diagonal (indices 0, 5, 10), translation in column 3 (indices 3, 7, 11).
  const float expect[16] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(st.e[i].value, expect[i]);
  EXPECT_EQ(st.e[5].gradient.indexData()[0], 3);
  // The translation's z entry carries variable 2, the scale entries variable 3; zero entries carry
  // none.
  EXPECT_EQ(st.e[11].gradient.indexData()[0], 2);
  EXPECT_EQ(st.e[1].gradient.count, 0);
  EXPECT_EQ(st.e[15].gradient.count, 0);
  Pose<float> f = makeRestPose(2.0f);
  f.translation = Vec3(1, 2, 3);
  const Mat4 sf = scaleTranslationMatrix(f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sf.e[i], expect[i]);
}

TEST_F(BodyFixture, DualSkinningMatricesEqualTheFloatOnes) {
  const Pose<float> pose = samplePose(2.0f);
  std::vector<DualVec3> angles(24);
  // Each angle gets its own variable 3j + k, 72 in all, unlike the 37 packed parameters.
  for (int j = 0; j < 24; ++j)
    for (int k = 0; k < 3; ++k) angles[j].e[k] = sparseVariable(pose.angles[j][k], 3 * j + k);
  // Without a scale-translation matrix, the plain skinning matrices are compared with the float
  // ones.
  const std::vector<DualMat4> d = jointSkinningMatricesDual(model.joints, angles);
  const std::vector<Vec3> zero(24, Vec3(0, 0, 0));
  const std::vector<Mat4> f = jointSkinningMatrices(model.joints, zero, model.joints, pose.angles);
  for (int j = 0; j < 24; ++j)
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(d[j].e[i].value, f[j].e[i], 1e-6f) << j << " " << i;
  const Mat4 g = jointGlobalTransform(20, model.joints, pose.angles);
  const DualMat4 gd = jointGlobalTransformDual(20, model.joints, angles);
  // The global transform's dual values must match the float form exactly.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(gd.e[i].value, g.e[i]);
}

}  // namespace

namespace {

TEST(JointSkinningMatricesDual, ParentsAfterTheirChildrenGiveTheSameMatrices) {
  // Root at index 2, chain 2 -> 0 -> 1: the per-joint chain walk instead of the ordered pass.
  const std::vector<Joint> joints = {{Vec3(0.1f, 0.2f, 0), 2}, {Vec3(0, 0.3f, 0.1f), 0}, {Vec3(1, 2, 3), -1}};
  const std::vector<Vec3> angles = {Vec3(0.3f, -0.2f, 0.5f), Vec3(-0.4f, 0.1f, 0.2f), Vec3(0.7f, 0.6f, -0.5f)};
  std::vector<DualVec3> dual(3);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) dual[j].e[k] = sparseVariable(angles[j][k], 3 * j + k);
  const std::vector<Vec3> zero(3, Vec3(0, 0, 0));
  const std::vector<Mat4> f = jointSkinningMatrices(joints, zero, joints, angles);
  // Only 1e-6 closeness is required here; the chain walk need not round like the float pass.
  const std::vector<DualMat4> d = jointSkinningMatricesDual(joints, dual);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(d[j].e[i].value, f[j].e[i], 1e-6f) << j << " " << i;
  // Joint 1 hangs below all three joints: its matrix depends on all nine angles.
  EXPECT_EQ(d[1].e[3].gradient.count, 9);
}

}  // namespace
