#include "kernel/worker_pool.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/common/throwing_slices.h"

namespace {

// What one loop did: per index the number of visits, per slice its range and thread.
struct Trace {
  std::vector<std::atomic<int>> visits;
  std::mutex mutex;
  std::vector<std::array<size_t, 3>> slices;  // slice, first, end
  std::set<std::thread::id> threads;
  explicit Trace(size_t count) : visits(count) {}
};

void traceLoop(size_t count, size_t grain, Trace& trace) {
  parallel_slices(count, grain, [&](size_t first, size_t end, size_t slice) {
    for (size_t i = first; i < end; ++i) ++trace.visits[i];
    std::lock_guard<std::mutex> lock(trace.mutex);
    trace.slices.push_back({slice, first, end});
    trace.threads.insert(std::this_thread::get_id());
  });
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

class WorkerPoolTest : public ::testing::Test {
 protected:
  void TearDown() override { worker_pool_set_threads(0); }
};

TEST_F(WorkerPoolTest, EveryIndexOnceInContiguousSlicesThatDependOnlyOnTheRange) {
  struct Row {
    size_t count, grain, threads, slices;
  };
  const Row rows[] = {
      {0, 1, 4, 0},      {1, 1, 4, 1},      {3, 1, 8, 3},     {10, 4, 8, 3},  {10, 0, 8, 8},
      {4096, 512, 8, 8}, {1500, 512, 8, 3}, {1000, 64, 3, 3}, {7, 100, 8, 1}, {100000, 1, 13, 13},
  };
  for (const Row& r : rows) {
    worker_pool_set_threads(r.threads);
    EXPECT_EQ(worker_pool_slices(r.count, r.grain), r.slices) << r.count << " / " << r.grain;
    Trace trace(r.count);
    traceLoop(r.count, r.grain, trace);
    for (size_t i = 0; i < r.count; ++i) ASSERT_EQ(trace.visits[i].load(), 1) << "index " << i << " of " << r.count;
    ASSERT_EQ(trace.slices.size(), r.slices);
    for (const auto& s : trace.slices) {
      EXPECT_EQ(s[1], s[0] * r.count / r.slices);
      EXPECT_EQ(s[2], (s[0] + 1) * r.count / r.slices);
    }
    EXPECT_LE(trace.threads.size(), r.slices);
  }
}

TEST_F(WorkerPoolTest, ItemsRunOnceEachOnAtMostTheThreadLimit) {
  // Beyond kWorkerPoolMaxItems items the loop falls back to contiguous slices; every item still
  // runs exactly once.
  struct Row {
    int count;
    size_t threads;
  };
  const Row rows[] = {{0, 4}, {1, 8}, {19, 8}, {19, 3}, {300, 1}, {5, 8}, {70000, 6}};
  for (const Row& r : rows) {
    worker_pool_set_threads(r.threads);
    std::vector<std::atomic<int>> visits(static_cast<size_t>(r.count));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel_items(r.count, [&](int i) {
      ++visits[static_cast<size_t>(i)];
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < r.count; ++i) ASSERT_EQ(visits[static_cast<size_t>(i)].load(), 1) << i << " of " << r.count;
    EXPECT_LE(threads.size(), r.threads) << r.count << " items";
  }
}

TEST_F(WorkerPoolTest, ItemsRunAtTheSameTime) {
  // As many items as threads, each waiting for all others: only items running side by side get
  // through, so every worker was woken, also those that workers wake (from 4 threads on).
  for (const int items : {2, 4, 8, 13}) {
    worker_pool_set_threads(static_cast<size_t>(items));
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    bool timedOut = false;
    parallel_items(items, [&](int) {
      std::unique_lock<std::mutex> lock(mutex);
      ++arrived;
      all.notify_all();
      if (!all.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == items; })) timedOut = true;
    });
    EXPECT_FALSE(timedOut) << items << " items";
  }
}

TEST_F(WorkerPoolTest, SlicesRunAtTheSameTime) {
  // Every slice waits for all others to arrive: only slices running side by side get through.
  constexpr size_t kSlices = 4;
  worker_pool_set_threads(kSlices);
  std::mutex mutex;
  std::condition_variable arrived;
  size_t count = 0;
  std::atomic<int> timedOut{0};
  parallel_slices(kSlices, 1, [&](size_t, size_t, size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    ++count;
    arrived.notify_all();
    if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return count == kSlices; })) ++timedOut;
  });
  EXPECT_EQ(timedOut.load(), 0);
}

TEST_F(WorkerPoolTest, NestedLoopsAndLoopsFromSeveralThreadsAllFinish) {
  worker_pool_set_threads(4);
  std::vector<std::atomic<int>> visits(4 * 1000);
  // A loop inside every slice of a loop, on four threads at once.
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&visits, t] {
      for (int round = 0; round < 50; ++round)
        parallel_for(10, 1, [&](int outer) {
          parallel_for(100, 1, [&](int inner) { ++visits[t * 1000 + outer * 100 + inner]; });
        });
    });
  for (std::thread& c : callers) c.join();
  for (size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 50) << i;
}

TEST_F(WorkerPoolTest, AThreadThatAsksRunsItsLoopsAlone) {
  worker_pool_set_threads(4);
  std::thread caller([] {
    worker_pool_run_here(true);
    Trace trace(100);
    traceLoop(100, 1, trace);
    EXPECT_EQ(trace.slices.size(), 4u);  // the same slices, one after another
    EXPECT_EQ(trace.threads.size(), 1u);
    EXPECT_EQ(*trace.threads.begin(), std::this_thread::get_id());
    worker_pool_run_here(false);
  });
  caller.join();
}

TEST_F(WorkerPoolTest, IdleWorkersUseNoProcessorTime) {
  worker_pool_set_threads(8);
  std::atomic<long> sum{0};
  for (int round = 0; round < 100; ++round) parallel_for(8, 1, [&](int i) { sum += i; });
  EXPECT_EQ(sum.load(), 100 * 28);
  // Spinning workers would burn up to 7 processors' worth of this half second.
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(processCpuSeconds() - before, 0.05);
}

TEST_F(WorkerPoolTest, WorkersSpinOnlyBrieflyAndOnlyWhileAFitRuns) {
  // Workers that kept spinning would burn up to 7 processors' worth of the half second.
  worker_pool_set_threads(8);
  struct Row {
    const char* name;
    bool fitRunsDuringTheWait;
  };
  const Row rows[] = {{"a fit that waits between its loops", true}, {"after the fit", false}};
  for (const Row& r : rows) {
    std::atomic<long> sum{0};
    worker_pool_fit_begins();
    for (int round = 0; round < 100; ++round) parallel_for(8, 1, [&](int i) { sum += i; });
    if (!r.fitRunsDuringTheWait) worker_pool_fit_ends();
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double used = processCpuSeconds() - before;
    if (r.fitRunsDuringTheWait) worker_pool_fit_ends();
    EXPECT_EQ(sum.load(), 100 * 28) << r.name;
    EXPECT_LT(used, 0.05) << r.name;
  }
}

TEST_F(WorkerPoolTest, ThreadLimitFollowsOmpNumThreads) {
  struct Row {
    const char* env;
    size_t processors, limit;
  };
  const Row rows[] = {
      {nullptr, 8, 8},    {nullptr, 2, 2},
      {nullptr, 0, 8},    {"3", 8, 3},
      {"3,2", 8, 3},      {"12", 8, 12},
      {"0", 8, 8},        {"-2", 8, 8},
      {"two", 8, 8},      {"", 4, 4},
      {"4x", 8, 8},       {"1000", 8, 64},
      {nullptr, 200, 64}, {"99999999999999999999999", 8, 8},
  };
  for (const Row& r : rows)
    EXPECT_EQ(worker_pool_thread_limit(r.env, r.processors), r.limit)
        << (r.env ? r.env : "(unset)") << ", " << r.processors;
}

// A loop of four slices, one of which throws (see tests/common/throwing_slices.h); the others write
// into this frame.
__attribute__((noinline)) void loopWithAThrowingSlice(bool items) {
  int written[4] = {};
  if (items)
    parallel_items(4, [&](int i) { throwing::slice(static_cast<size_t>(i), written); });
  else
    parallel_slices(4, 1, [&](size_t first, size_t, size_t) { throwing::slice(first, written); });
}

// A slice that throws ends the process naming the exception, on the calling thread, on a worker and
// where the slices run one after another: no loop returns or unwinds while its other slices still
// run on the caller's frame, nor leaves the pool in use.
TEST_F(WorkerPoolTest, AThrowingSliceEndsTheProcessNamingTheException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    size_t threads;
    bool items, workerThrows;
  };
  const Row rows[] = {
      {"slices, the caller throws", 4, false, false},
      {"items, the caller throws", 4, true, false},
      {"slices, a worker throws", 4, false, true},
      {"items, a worker throws", 4, true, true},
      {"items run one after another on the caller", 1, true, false},
  };
  for (const Row& r : rows) {
    EXPECT_DEATH(
        {
          worker_pool_set_threads(r.threads);
          throwing::runLoop(r.workerThrows, r.threads == 1, [&] { loopWithAThrowingSlice(r.items); });
        },
        "bad_alloc")
        << r.name;
  }
}

}  // namespace
