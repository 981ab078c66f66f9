/*
 * Implements the MT19937 generator. Seeding fills the 624-word state; a draw regenerates the whole
 * block once it is used up and tempers one word. The three conversions scale a 32-bit output to a
 * double.
 */
#include "kernel/sampler_rng.h"

namespace sampling {

void MersenneTwisterRNG::setSeed(uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < kStateSize; ++i) {
    const uint32_t prev = state_[i - 1];
    state_[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
  }
  // Setting the index to kStateSize makes the first draw regenerate.
  index_ = kStateSize;
}

void MersenneTwisterRNG::regenerate() {
  constexpr int kMiddle = 397;
  constexpr uint32_t kMatrixA = 0x9908B0DFu;
  constexpr uint32_t kUpper = 0x80000000u;
  constexpr uint32_t kLower = 0x7FFFFFFFu;
  for (int i = 0; i < kStateSize; ++i) {
    const uint32_t y = (state_[i] & kUpper) | (state_[(i + 1) % kStateSize] & kLower);
    // Works in place: once i + 397 wraps past the end, it reads a word already regenerated in this
    // pass.
    state_[i] = state_[(i + kMiddle) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  }
  index_ = 0;
}

uint32_t MersenneTwisterRNG::nextUInt32(uint32_t /*limit*/) {
  if (index_ >= kStateSize) regenerate();
  uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

double MersenneTwisterRNG::uniform01() { return static_cast<double>(nextUInt32(0)) * (1.0 / 4294967296.0); }

double MersenneTwisterRNG::uniform01Closed() { return static_cast<double>(nextUInt32(0)) * (1.0 / 4294967295.0); }

double MersenneTwisterRNG::uniform01Open() {
  // Adding 2^-33 keeps the result strictly between 0 and 1: an output of 0 gives 2^-33, and 2^32 -
  // 1 gives 1 - 2^-33.
  return static_cast<double>(nextUInt32(0)) * (1.0 / 4294967296.0) + (1.0 / 8589934592.0);
}

}  // namespace sampling

sampling::MersenneTwisterRNG& samplerGenerator() {
  static sampling::MersenneTwisterRNG generator;
  return generator;
}

uint32_t randomBelow(uint32_t n) { return samplerGenerator().nextUInt32(0) % n; }
