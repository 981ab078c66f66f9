// The surface sampler's own random generator: an MT19937 Mersenne twister behind a small abstract
// interface, one process-wide instance seeded with 5489 on first use and never reseeded, so every
// run draws the same sequence.
#pragma once

#include <cstdint>

namespace sampling {

// Source of uniform random numbers.
class RandomGenerator {
 public:
  virtual ~RandomGenerator() {}
  // Restarts the sequence from seed.
  virtual void setSeed(uint32_t seed) = 0;
  // The next raw 32-bit output; limit is ignored (callers pass 0).
  virtual uint32_t nextUInt32(uint32_t limit) = 0;
  // Uniform in [0, 1): one 32-bit output times 2^-32.
  virtual double uniform01() = 0;
  // Uniform in [0, 1]: one 32-bit output divided by 2^32 - 1.
  virtual double uniform01Closed() = 0;
  // Uniform in (0, 1): one 32-bit output times 2^-32 plus 2^-33.
  virtual double uniform01Open() = 0;
  // Uniform in [a, b): uniform01() * (b - a) + a.
  virtual double uniformRange(double a, double b) { return uniform01() * (b - a) + a; }
};

// The published MT19937 generator (624 words of state, middle distance 397).
class MersenneTwisterRNG : public RandomGenerator {
 public:
  static constexpr int kStateSize = 624;

  MersenneTwisterRNG() { setSeed(5489u); }
  void setSeed(uint32_t seed) override;
  uint32_t nextUInt32(uint32_t limit) override;
  double uniform01() override;
  double uniform01Closed() override;
  double uniform01Open() override;

 private:
  // Regenerates the whole block of 624 words and resets the index.
  void regenerate();

  uint32_t state_[kStateSize];
  int32_t index_;  // next word to use; kStateSize or more: regenerate first
};

}  // namespace sampling

// The sampler's process-wide generator, created with seed 5489 on the first call (thread-safe).
// Its draws take no lock: one thread at a time.
sampling::MersenneTwisterRNG& samplerGenerator();

// The next output of samplerGenerator() modulo n; n must be at least 1.
uint32_t randomBelow(uint32_t n);
