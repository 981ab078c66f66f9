/*
 * Checks formatString on results around a 1024-character length, on a format that writes a NUL,
 * and on lengths of 16777215 and 16777216 characters, then checks that the timer is non-negative
 * before timerStart and measures about 150 ms across a sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/format.h"
#include "kernel/timer.h"

TEST(FormatString, LengthsAroundTheFirstBuffer) {
  for (int len : {0, 1, 1023, 1024, 1025, 5000, 100000}) {
    std::string expect(len, 'a');
    EXPECT_EQ(formatString("%s", expect.c_str()), expect) << len;
  }
  EXPECT_EQ(formatString("Frame: %d", 42), "Frame: 42");
  EXPECT_EQ(formatString("BexolantCam%d", 3), "BexolantCam3");
}

TEST(FormatString, NulCharacterEndsTheText) { EXPECT_EQ(formatString("ab%cde", 0), "ab"); }

TEST(FormatString, TooLongGivesEmpty) {
  // 16777216 characters is the first length checked that formatString turns into an empty string;
  // one character fewer still comes back whole.
  std::string big(16777216, 'x');
  EXPECT_EQ(formatString("%s", big.c_str()), "");
  std::string fits(16777215, 'x');
  EXPECT_EQ(formatString("%s", fits.c_str()).size(), fits.size());
}

TEST(Timer, MeasuresMilliseconds) {
  EXPECT_GE(timerElapsedMs(), 0.0);  // sane before timerStart
  timerStart();
  const double a = timerElapsedMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const double b = timerElapsedMs();
  EXPECT_GE(b - a, 145.0);
  EXPECT_LT(b - a, 2000.0);
}
