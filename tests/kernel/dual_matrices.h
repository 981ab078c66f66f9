// Fixture matrices of SparseDual shaped like the kinematics' factors, and a few hostile ones, for the
// tests of the dense matrix products.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "kernel/dual_vec.h"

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
  const float special[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           1.0f};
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
      case 'z':
        kind = Kind::zeroConstant;
        break;
      case 'j':
        kind = Kind::joint;
        break;
      case 'r':
        kind = Kind::chain;
        break;
      case 's':
        kind = Kind::scattered;
        break;
      case 'w':
        kind = Kind::wide;
        break;
      case 'h':
        kind = Kind::hostile;
        break;
      default:
        break;
    }
    m.e[i] = makeEntry(kind, rng, base, span);
  }
  return m;
}

}  // namespace
