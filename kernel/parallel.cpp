/*
 * Process-wide overrides held in atomics: a reported thread count (-1 means unset), and a slice
 * number from which thread starts are refused (-1 refuses none; 2 allows only threads 0 and 1).
 */
#include "kernel/parallel.h"

#include <atomic>

namespace {
std::atomic<long> forcedThreads{-1};
std::atomic<long> failingStartsFrom{-1};
}  // namespace

void parallel_loop_set_reported_threads(long threads) { forcedThreads.store(threads); }

long parallel_loop_reported_threads_override() { return forcedThreads.load(); }

void parallel_loop_set_failing_starts(long fromStart) { failingStartsFrom.store(fromStart); }

bool parallel_loop_start_allowed(size_t thread) {
  const long from = failingStartsFrom.load();
  return from < 0 || thread < static_cast<size_t>(from);
}
