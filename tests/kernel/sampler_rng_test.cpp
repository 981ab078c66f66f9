/*
 * Checks the Mersenne Twister generator output for output against std::mt19937 for the same seeds.
 * It then checks the floating-point draws, each built from one 32-bit output, reseeding, and the
 * process-wide generator used by randomBelow.
 */
#include "kernel/sampler_rng.h"

#include <gtest/gtest.h>

#include <random>

// std::mt19937 is the outside reference for the whole sequence.
TEST(SamplerRng, MatchesStandardMt19937) {
  sampling::MersenneTwisterRNG rng;
  // Without setSeed, the generator already follows the default-seeded mt19937 sequence.
  EXPECT_EQ(rng.nextUInt32(0), 3499211612u);
  EXPECT_EQ(rng.nextUInt32(0), 581869302u);
  EXPECT_EQ(rng.nextUInt32(0), 3890346734u);
  rng.setSeed(5489u);
  uint32_t draw10000 = 0;
  std::mt19937 ref;  // default seed 5489
  // A million draws pass through the 624-word state regeneration many times.
  for (int i = 1; i <= 1000000; ++i) {
    const uint32_t got = rng.nextUInt32(0);
    ASSERT_EQ(got, static_cast<uint32_t>(ref())) << "draw " << i;
    if (i == 10000) draw10000 = got;
  }
  EXPECT_EQ(draw10000, 4123659995u);
}

TEST(SamplerRng, OtherSeedsMatchStandard) {
  // The seeds include 0 and the largest 32-bit value.
  for (uint32_t seed : {0u, 1u, 42u, 0xFFFFFFFFu}) {
    sampling::MersenneTwisterRNG rng;
    rng.setSeed(seed);
    std::mt19937 ref(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(rng.nextUInt32(0), static_cast<uint32_t>(ref())) << seed;
  }
}

TEST(SamplerRng, DoubleDrawsScaleOneOutput) {
  sampling::MersenneTwisterRNG rng;
  EXPECT_EQ(rng.uniform01(), 3499211612.0 / 4294967296.0);
  EXPECT_NEAR(3499211612.0 / 4294967296.0, 0.8147237, 1e-7);
  std::mt19937 ref;
  // Discards the output already used by the uniform01 call above, so ref stays aligned with rng.
  ref();
  for (int i = 0; i < 10000; ++i) {
    const double x = static_cast<double>(ref());
    switch (i % 4) {
      case 0: {
        const double u = rng.uniform01();
        EXPECT_EQ(u, x / 4294967296.0);
        EXPECT_LT(u, 1.0);
        break;
      }
      case 1:
        // The closed draw divides by 2^32 - 1, so the top output maps to exactly 1.
        EXPECT_EQ(rng.uniform01Closed(), x * (1.0 / 4294967295.0));
        break;
      case 2: {
        const double u = rng.uniform01Open();
        // The open draw adds half a step, 2^-33, which keeps both 0 and the top output strictly
        // inside.
        EXPECT_EQ(u, x / 4294967296.0 + 1.0 / 8589934592.0);
        EXPECT_GT(u, 0.0);
        EXPECT_LT(u, 1.0);
        break;
      }
      default:
        // Scales the half-open draw by the width 5, then shifts it by -2.
        EXPECT_EQ(rng.uniformRange(-2.0, 3.0), (x / 4294967296.0) * 5.0 - 2.0);
    }
  }
  // The extreme outputs: the closed draw reaches 1 exactly, the open one stays inside.
  EXPECT_EQ(4294967295.0 * (1.0 / 4294967295.0), 1.0);
  EXPECT_LT(4294967295.0 / 4294967296.0 + 1.0 / 8589934592.0, 1.0);
  EXPECT_GT(0.0 / 4294967296.0 + 1.0 / 8589934592.0, 0.0);
}

TEST(SamplerRng, SetSeedRestartsSequence) {
  sampling::MersenneTwisterRNG rng;
  // 700 draws pass one 624-word block, so reseeding must also reset the read position.
  for (int i = 0; i < 700; ++i) rng.nextUInt32(0);  // past one regeneration
  rng.setSeed(5489u);
  EXPECT_EQ(rng.nextUInt32(0), 3499211612u);
}

TEST(SamplerRng, ProcessGeneratorAndRandomBelow) {
  sampling::MersenneTwisterRNG& g = samplerGenerator();
  EXPECT_EQ(&g, &samplerGenerator());
  g.setSeed(5489u);
  std::mt19937 ref;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t n = static_cast<uint32_t>(i % 7 + 1);
    // randomBelow(n) is the plain remainder of one output.
    const uint32_t want = static_cast<uint32_t>(ref()) % n;
    EXPECT_EQ(randomBelow(n), want);
  }
  EXPECT_EQ(randomBelow(1), 0u);
  g.setSeed(5489u);
  // 3499211612 is even, so the expected result is 0.
  EXPECT_EQ(randomBelow(2), 3499211612u & 1u);
}
