// The dense 4x4 SparseDual product against operator*, bit for bit: values, gradient indices and
// gradient values (signed zeros and infinities included, NaN where operator* has NaN), over
// matrices shaped like the kinematics' factors and a few hostile ones.
#include "kernel/dual_mat_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The bits of x, every NaN as one value: which NaN operand an addition passes on depends on the
// operand order the compiler picks for a commutative operation, in operator* as much as here.
uint32_t bitsOf(float x) {
  if (std::isnan(x)) return 0x7fc00000u;
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// A small deterministic generator (not the product's concern, only the fixtures').
struct Lcg {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float value() { return static_cast<float>(static_cast<int32_t>(next() >> 8) - (1 << 23)) / (1 << 20); }
};

// Entry kinds of the fixture matrices.
enum class Kind {
  constant,      // empty gradient, a random value
  zeroConstant,  // empty gradient, value +0 or -0
  joint,         // gradient on indices [base, base + 3)
  chain,         // gradient on a run [0, span)
  scattered,     // gradient on every third index below span, some values +-0
  wide,          // 45 entries from an offset: unions of two exceed the inline slots
  hostile,       // infinities, NaN and signed zeros in value and gradient
};

SparseDual makeEntry(Kind kind, Lcg& rng, int32_t base, int32_t span) {
  SparseDual d(rng.value());
  const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1.0f};
  switch (kind) {
    case Kind::constant:
      break;
    case Kind::zeroConstant:
      d.value = (rng.next() & 1) ? -0.0f : 0.0f;
      break;
    case Kind::joint:
      for (int32_t i = 0; i < 3; ++i) d.gradient.append(base + i, rng.value());
      break;
    case Kind::chain:
      for (int32_t i = 0; i < span; ++i) d.gradient.append(i, rng.value());
      break;
    case Kind::scattered:
      for (int32_t i = static_cast<int32_t>(rng.next() % 3); i < span; i += 3)
        d.gradient.append(i, (rng.next() % 4 == 0) ? ((rng.next() & 1) ? -0.0f : 0.0f) : rng.value());
      break;
    case Kind::wide:
      for (int32_t i = 0; i < 45; ++i) d.gradient.append(base + 2 * i, rng.value());
      break;
    case Kind::hostile:
      d.value = special[rng.next() % 6];
      for (int32_t i = 0; i < span; i += 2) d.gradient.append(i, special[rng.next() % 6]);
      break;
  }
  return d;
}

// A matrix whose entries are of the kinds chosen per entry by `pattern` (one letter per entry:
// c constant, z zero constant, j joint, r chain run, s scattered, w wide, h hostile).
DualMat4 makeMatrix(const std::string& pattern, uint32_t seed, int32_t base, int32_t span) {
  Lcg rng{seed};
  DualMat4 m;
  for (int i = 0; i < 16; ++i) {
    Kind kind = Kind::constant;
    switch (pattern[i]) {
      case 'z': kind = Kind::zeroConstant; break;
      case 'j': kind = Kind::joint; break;
      case 'r': kind = Kind::chain; break;
      case 's': kind = Kind::scattered; break;
      case 'w': kind = Kind::wide; break;
      case 'h': kind = Kind::hostile; break;
      default: break;
    }
    m.e[i] = makeEntry(kind, rng, base, span);
  }
  return m;
}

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
