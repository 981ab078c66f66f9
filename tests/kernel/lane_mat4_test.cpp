// The lane products against the SparseDual matrix product of dual_vec.h, bit for bit where the sparse
// form holds a non-zero partial, and zero where it holds none or a zero; every instruction set the
// processor has against the baseline build, bit for bit everywhere; and a store of no lanes against
// the values of one with lanes.
#include "kernel/lane_mat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/kernel/dual_matrices.h"

namespace {

constexpr int kLanes = 48;

// Row 3 of a transform: constants (0, 0, 0, 1).
DualMat4 withConstantLastRow(DualMat4 m) {
  for (int c = 0; c < 4; ++c) m.e[12 + c] = SparseDual(c == 3 ? 1.0f : 0.0f);
  return m;
}

// Lanes of matrix m against the sparse matrix want.
void expectLanesMatch(const LaneMatrices& store, int m, const DualMat4& want, int rows, const std::string& what) {
  for (int e = 0; e < 4 * rows; ++e) {
    EXPECT_EQ(bitsOf(want.e[e].value), bitsOf(store.value(m)[e])) << what << " value " << e;
    std::vector<float> dense(kLanes, 0.0f);
    std::vector<bool> held(kLanes, false);
    const SparseGradient& g = want.e[e].gradient;
    for (int32_t k = 0; k < g.count; ++k) dense[g.indexData()[k]] = g.valueData()[k], held[g.indexData()[k]] = true;
    for (int k = 0; k < kLanes; ++k) {
      const float got = store.partial(m)[e * kLanes + k];
      if (held[k] && dense[k] != 0.0f)
        EXPECT_EQ(bitsOf(dense[k]), bitsOf(got)) << what << " entry " << e << " lane " << k;
      else
        EXPECT_EQ(got, 0.0f) << what << " entry " << e << " lane " << k;
    }
  }
}

std::vector<CpuIsa> supportedIsas() {
  std::vector<CpuIsa> isas;
  for (CpuIsa isa : kCpuIsas)
    if (cpuIsaSupported(isa)) isas.push_back(isa);
  return isas;
}

struct ProductCase {
  const char* name;
  const char* a;  // entry kinds of dual_matrices.h; row 3 is made constant
  const char* b;
  bool bConstant;
  int32_t baseA, baseB, span;
};

TEST(LaneMat4, ProductsRoundAsTheSparseProduct) {
  const ProductCase cases[] = {
      {"chain times local", "rrrrrrrrrrrrzzzc", "jjjcjjjcjjjczzzc", false, 0, 12, 12},
      {"times the constant rest inverse", "rrrrrrrrrrrrrrrr", "cccccccccczccccc", true, 0, 0, 20},
      {"constant read as a matrix", "rrrrrrrrrrrrrrrr", "cccccccccczccccc", false, 0, 0, 20},
      {"scale-translation on the left", "jzzjzjzjzzjjzzzc", "rrrrrrrrrrrrrrrr", false, 0, 0, 30},
      {"scattered with signed zeros", "ssssssssssssssss", "sjsjsjsjsjsjsjsj", false, 5, 2, 25},
      {"disjoint index ranges", "jjjjjjjjjjjjjjjj", "jjjjjjjjjjjjjjjj", false, 0, 40, 3},
      {"all constants", "cccczzzzcccczzzz", "zzzzcccczzzzcccc", false, 0, 0, 0},
  };
  for (const ProductCase& c : cases)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const DualMat4 a = withConstantLastRow(makeMatrix(c.a, seed, c.baseA, c.span));
      const DualMat4 b = withConstantLastRow(makeMatrix(c.b, seed * 7919u, c.baseB, c.span));
      const std::string what = std::string(c.name) + " seed " + std::to_string(seed);
      LaneMatrices baseline;
      for (CpuIsa isa : supportedIsas()) {
        LaneMatrices store;
        store.resize(3, kLanes);
        setLaneMatrix(store, 0, a);
        setLaneMatrix(store, 1, b);
        multiplyLanes(isa, store, 0, 1, c.bConstant, 2);
        expectLanesMatch(store, 2, a * b, 4, what);
        LaneMatrices valuesAlone;
        valuesAlone.resize(3, 0);
        setLaneMatrix(valuesAlone, 0, a);
        setLaneMatrix(valuesAlone, 1, b);
        multiplyLanes(isa, valuesAlone, 0, 1, c.bConstant, 2);
        for (int e = 0; e < 16; ++e)
          EXPECT_EQ(bitsOf(store.value(2)[e]), bitsOf(valuesAlone.value(2)[e])) << what << " no lanes, value " << e;
        if (isa == CpuIsa::Baseline) {
          baseline = store;
        } else {
          EXPECT_EQ(store.values, baseline.values) << what;
          for (size_t k = 0; k < store.partials.size(); ++k)
            ASSERT_EQ(bitsOf(store.partials[k]), bitsOf(baseline.partials[k])) << what << " partial " << k;
        }
      }
    }
}

TEST(LaneMat4, WeightedPointsAccumulateAsTheBlobSkinning) {
  // value[r] += (w M(r, l)) c_l, then w M(r, 3); partial k += (w c_l) M(r, l)'_k, then w M(r, 3)'_k,
  // over two joints in turn, as the sparse skinning does into its dense buffers; a joint of weight 0
  // between them (a matrix of NaNs) is skipped.
  const DualMat4 m0 = withConstantLastRow(makeMatrix("ssssssssssssssss", 11, 0, 30));
  const DualMat4 m1 = withConstantLastRow(makeMatrix("rrrrjjjjssssczzc", 12, 3, 20));
  DualMat4 skipped;
  for (int e = 0; e < 16; ++e) skipped.e[e] = SparseDual(std::nanf(""), SparseGradient(7));
  const float w[3] = {0.625f, 0.0f, 0.3f};
  const Vec3 c(0.11f, -1.7f, 0.43f);
  float wantValue[3] = {0.0f, 0.0f, 0.0f};
  std::vector<float> wantPartials(3 * kLanes, 0.0f);
  int j = 0;
  for (const DualMat4* m : {&m0, &m1}) {
    if (j == 1) ++j;  // the skipped joint
    for (int r = 0; r < 3; ++r) {
      for (int l = 0; l < 4; ++l) {
        const SparseDual& e = m->e[4 * r + l];
        const float f = l < 3 ? w[j] * c[l] : w[j];
        for (int32_t k = 0; k < e.gradient.count; ++k)
          wantPartials[r * kLanes + e.gradient.indexData()[k]] += f * e.gradient.valueData()[k];
        wantValue[r] += l < 3 ? w[j] * e.value * c[l] : w[j] * e.value;
      }
    }
    ++j;
  }
  for (CpuIsa isa : supportedIsas()) {
    LaneMatrices store;
    store.resize(3, kLanes);
    setLaneMatrix(store, 0, m0);
    setLaneMatrix(store, 1, skipped);
    setLaneMatrix(store, 2, m1);
    float value[3] = {0.0f, 0.0f, 0.0f};
    std::vector<float> partials(3 * kLanes, 0.0f);
    addWeightedPoints(isa, store, 0, w, 3, c, value, partials.data());
    for (int r = 0; r < 3; ++r) EXPECT_EQ(bitsOf(wantValue[r]), bitsOf(value[r])) << r;
    for (int k = 0; k < 3 * kLanes; ++k) EXPECT_EQ(bitsOf(wantPartials[k]), bitsOf(partials[k])) << k;
    LaneMatrices valuesAlone;
    valuesAlone.resize(3, 0);
    setLaneMatrix(valuesAlone, 0, m0);
    setLaneMatrix(valuesAlone, 1, skipped);
    setLaneMatrix(valuesAlone, 2, m1);
    float alone[3] = {0.0f, 0.0f, 0.0f};
    addWeightedPoints(isa, valuesAlone, 0, w, 3, c, alone, nullptr);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(bitsOf(wantValue[r]), bitsOf(alone[r])) << "no lanes " << r;
  }
}

TEST(LaneMat4, ScaledLanesAddAsThePlainLoop) {
  Lcg rng{5};
  for (const int n : {1, 7, 37, 64, 83}) {
    std::vector<float> a(n), start(n);
    for (int k = 0; k < n; ++k) a[k] = rng.value(), start[k] = rng.value();
    for (const float s : {1.0f, -0.37f}) {
      std::vector<float> want = start;
      for (int k = 0; k < n; ++k) want[k] = want[k] + s * a[k];
      for (CpuIsa isa : supportedIsas()) {
        std::vector<float> got = start;
        addScaledLanes(isa, s, a.data(), n, got.data());
        for (int k = 0; k < n; ++k) EXPECT_EQ(bitsOf(want[k]), bitsOf(got[k])) << n << " " << s << " " << k;
      }
    }
  }
}

}  // namespace
