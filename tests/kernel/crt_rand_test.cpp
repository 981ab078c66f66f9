#include <gtest/gtest.h>

#include "kernel/crt_rand.h"

// The sequence of the classic C runtime generator from its starting state 1.
TEST(CrtRand, FirstValuesFromStateOne) {
  crtSrand(1);
  const int expect[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int v : expect) EXPECT_EQ(crtRand(), v);
}

TEST(CrtRand, AgreesWithIndependentRecurrenceInWideIntegers) {
  crtSrand(12345);
  unsigned long long s = 12345;
  for (int i = 0; i < 100000; ++i) {
    s = (s * 214013ull + 2531011ull) % 4294967296ull;
    ASSERT_EQ(crtRand(), int((s >> 16) & 0x7FFF));
  }
  crtSrand(1);
}
