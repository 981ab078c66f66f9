// Deterministic random numbers for the capture generator: the same values on every platform and
// in every thread order (a counter-based hash, no library distributions).
#pragma once

#include <cstdint>

// SplitMix64 finaliser: a well-mixed 64-bit value of x.
inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A stream of values keyed by (seed, purpose): draw i is mix64 of the key and i.
struct CaptureRandom {
  uint64_t key;
  uint64_t counter = 0;

  CaptureRandom(uint64_t seed, uint64_t purpose) : key(mix64(mix64(seed) ^ (purpose * 0xD1B54A32D192ED03ull))) {}

  uint64_t next() { return mix64(key + counter++ * 0x9E3779B97F4A7C15ull); }

  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

  // Uniform in [-1, 1).
  double symmetric() { return 2.0 * uniform() - 1.0; }
};
