#include "kernel/timer.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

int64_t counterNow() { return Clock::now().time_since_epoch().count(); }

const double counterFrequency = static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);

// Taken at load time, so a reading before timerStart counts from process start.
std::atomic<int64_t> startTicks{counterNow()};

}  // namespace

void timerStart() { startTicks.store(counterNow()); }

double timerElapsedMs() {
  const int64_t ticks = counterNow() - startTicks.load();
  return static_cast<double>(ticks) / counterFrequency * 1000000.0 * 0.001;
}
