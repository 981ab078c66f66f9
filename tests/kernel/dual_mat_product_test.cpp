// The dense 4x4 SparseDual product against operator*, bit for bit: values, gradient indices and
// gradient values (signed zeros and infinities included, NaN where operator* has NaN), over
// matrices shaped like the kinematics' factors and a few hostile ones.
#include "kernel/dual_mat_product.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/kernel/dual_matrices.h"

namespace {

void expectSameBits(const DualMat4& want, const DualMat4& got, const std::string& what) {
  for (int i = 0; i < 16; ++i) {
    const SparseDual& w = want.e[i];
    const SparseDual& g = got.e[i];
    EXPECT_EQ(bitsOf(w.value), bitsOf(g.value)) << what << " entry " << i;
    ASSERT_EQ(w.gradient.count, g.gradient.count) << what << " entry " << i;
    for (int32_t k = 0; k < w.gradient.count; ++k) {
      EXPECT_EQ(w.gradient.indexData()[k], g.gradient.indexData()[k]) << what << " entry " << i << " slot " << k;
      EXPECT_EQ(bitsOf(w.gradient.valueData()[k]), bitsOf(g.gradient.valueData()[k]))
          << what << " entry " << i << " slot " << k;
    }
  }
}

}  // namespace

TEST(DualMatProduct, EqualsTheSparseProductBitForBit) {
  struct Row {
    const char* name;
    const char* a;  // 16 entry kinds, row-major
    const char* b;
    int32_t baseA, baseB, span;
  };
  const Row rows[] = {
      // A global transform times a local one: rotation block of the joint's angles, constant
      // offsets and last row.
      {"chain times local", "rrrrrrrrrrrrzzzc", "jjjcjjjcjjjczzzc", 0, 12, 12},
      // Times the constant rest-pose inverse, and the scale-translation factor on the left.
      {"times constant", "rrrrrrrrrrrrrrrr", "cccccccccczccccc", 0, 0, 20},
      {"scale-translation on the left", "jzzjzjzjzzjjzzzc", "rrrrrrrrrrrrrrrr", 0, 0, 30},
      {"scattered and overlapping", "ssssssssssssssss", "sjsjsjsjsjsjsjsj", 5, 2, 25},
      {"disjoint index ranges", "jjjjjjjjjjjjjjjj", "jjjjjjjjjjjjjjjj", 0, 40, 3},
      {"unions beyond the inline slots", "wwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwww", 0, 1, 0},
      {"all constants", "cccczzzzcccczzzz", "zzzzcccczzzzcccc", 0, 0, 0},
      {"infinities, NaN and signed zeros", "hhhhhhhhhhhhhhhh", "hshshshshshshshs", 0, 0, 14},
  };
  DenseProductBuffers buffers;  // shared across rows, as the kinematics reuse it
  for (const Row& r : rows)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const DualMat4 a = makeMatrix(r.a, seed, r.baseA, r.span);
      const DualMat4 b = makeMatrix(r.b, seed * 7919u, r.baseB, r.span);
      DualMat4 dense;
      multiplyDense(a, b, buffers, dense);
      expectSameBits(a * b, dense, std::string(r.name) + " seed " + std::to_string(seed));
    }
}

TEST(DualMatProduct, StampsThatWrapDoNotLeakEarlierEntries) {
  // Near the end of the stamp counter the marks are cleared; products before and after still
  // match the sparse product.
  DenseProductBuffers buffers;
  buffers.stamp = UINT32_MAX - 20;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const DualMat4 a = makeMatrix("rrrrrrrrrrrrzzzc", seed, 0, 9);
    const DualMat4 b = makeMatrix("sjsjsjsjsjsjzzzc", seed + 100, 9, 18);
    DualMat4 dense;
    multiplyDense(a, b, buffers, dense);
    expectSameBits(a * b, dense, "seed " + std::to_string(seed));
  }
}

TEST(DualMatProduct, ReusedOutputHoldsOnlyTheNewProduct) {
  DenseProductBuffers buffers;
  DualMat4 out;
  multiplyDense(makeMatrix("wwwwwwwwwwwwwwww", 3, 0, 0), makeMatrix("wwwwwwwwwwwwwwww", 4, 1, 0), buffers, out);
  const DualMat4 a = makeMatrix("jjjcjjjcjjjczzzc", 5, 2, 3);
  const DualMat4 b = makeMatrix("cccccccccccccccc", 6, 0, 0);
  multiplyDense(a, b, buffers, out);
  expectSameBits(a * b, out, "second product");
}
