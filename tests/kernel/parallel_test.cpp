#include "kernel/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/worker_pool.h"
#include "tests/common/bounded_child.h"

namespace {

using Slices = std::vector<std::pair<int, int>>;

// Restores the pool's thread count after every test.
class ParallelLoop : public ::testing::Test {
 protected:
  void TearDown() override { worker_pool_set_threads(0); }
};

// The number of body calls this thread has made in any loop.
thread_local long callsOnThisThread = 0;

// Runs a loop that records which thread visited each index, in which of that thread's calls, and how
// often.
struct Visit {
  std::vector<std::thread::id> who;
  std::vector<long> call;
  std::vector<std::atomic<int>> hits;
  bool threaded = false;

  Visit(int count, size_t minimum) : who(count), call(count), hits(count) {
    threaded = parallel_loop(
        count,
        [this](int i) {
          who[i] = std::this_thread::get_id();
          call[i] = callsOnThisThread++;
          hits[i].fetch_add(1);
        },
        minimum);
  }

  bool everyIndexOnce() const {
    for (const auto& h : hits)
      if (h.load() != 1) return false;
    return true;
  }

  // True when every slice was walked by one thread in increasing index order, its indices one call
  // after another on that thread.
  bool slicesWalkedWhole(const Slices& slices) const {
    for (const auto& s : slices)
      for (int i = s.first + 1; i < s.second; ++i)
        if (who[i] != who[s.first] || call[i] != call[i - 1] + 1) return false;
    return true;
  }
};

Slices evenSlices(int count, int slice, int workers) {
  Slices out;
  for (int t = 0; t + 1 < workers; ++t) out.emplace_back(t * slice, (t + 1) * slice);
  out.emplace_back((workers - 1) * slice, count);
  return out;
}

TEST_F(ParallelLoop, CountZeroCallsNothing) {
  for (size_t minimum : {size_t(0), size_t(1000)}) {
    int calls = 0;
    EXPECT_FALSE(parallel_loop(
        0, [&calls](int) { ++calls; }, minimum));
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(ParallelLoop, BelowMinimumRunsInOrderOnCaller) {
  std::vector<int> order;
  std::vector<std::thread::id> who;
  EXPECT_FALSE(parallel_loop(
      999,
      [&](int i) {
        order.push_back(i);
        who.push_back(std::this_thread::get_id());
      },
      1000));
  ASSERT_EQ(order.size(), 999u);
  for (int i = 0; i < 999; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(who[i], std::this_thread::get_id());
  }
  Visit atMinimum(1000, 1000);
  EXPECT_TRUE(atMinimum.threaded);
  EXPECT_TRUE(atMinimum.everyIndexOnce());
}

struct SliceCase {
  size_t threads;
  int count;
  Slices expected;
};

TEST_F(ParallelLoop, SlicesFollowTheRoundedShare) {
  const SliceCase cases[] = {
      {8, 10, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 10}}},
      {8, 100, evenSlices(100, 13, 8)},
      {8, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {0, 100, evenSlices(100, 13, 8)},  // 0 threads count as 8
      {1, 57, {{0, 57}}},
      {3, 10, {{0, 4}, {4, 8}, {8, 10}}},  // 11 / 3 = 3.67 -> 4
      {2, 4, {{0, 3}, {3, 4}}},            // 5 / 2 = 2.5 -> 3, halves away from zero
      {4, 2, {{0, 1}, {1, 2}}},            // 3 / 4 = 0.75 -> 1
      {16, 3, {{0, 1}, {1, 2}, {2, 3}}},   // 4 / 16 rounds to 0, raised to 1
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "threads " << c.threads << " count " << c.count);
    EXPECT_EQ(parallel_loop_slices(c.count, c.threads), c.expected);
    if (c.threads == 0) continue;  // the pool's count is never 0
    // The loop cuts the same slices for the pool's thread count and walks each on one thread.
    worker_pool_set_threads(c.threads);
    Visit visit(c.count, 0);
    EXPECT_TRUE(visit.threaded);
    EXPECT_TRUE(visit.everyIndexOnce());
    EXPECT_TRUE(visit.slicesWalkedWhole(c.expected));
  }
}

TEST_F(ParallelLoop, WideIndexTypeAndStatefulBody) {
  worker_pool_set_threads(8);
  std::vector<int> hits(5000, 0);
  struct Counter {
    std::vector<int>* hits;
    void operator()(int64_t i) { ++(*hits)[static_cast<size_t>(i)]; }
  } counter{&hits};
  EXPECT_TRUE(parallel_loop(static_cast<int64_t>(hits.size()), counter, 1000));
  for (int h : hits) EXPECT_EQ(h, 1);
}

TEST_F(ParallelLoop, InsideAnotherLoopItRunsWholeOnThatThread) {
  // A loop started from a slice of another loop runs its slices one after another on the slice's
  // thread, as every loop of the pool does there.
  worker_pool_set_threads(4);
  std::vector<std::thread::id> outer(4);
  std::vector<std::vector<std::thread::id>> inner(4, std::vector<std::thread::id>(100));
  parallel_items(4, [&](int k) {
    outer[k] = std::this_thread::get_id();
    EXPECT_TRUE(parallel_loop(
        100, [&](int i) { inner[k][i] = std::this_thread::get_id(); }, 0));
  });
  for (int k = 0; k < 4; ++k)
    for (std::thread::id id : inner[k]) EXPECT_EQ(id, outer[k]);
}

// A slice that throws (an allocation in the body can) ends the process with a message that names the
// exception: on whichever thread of the pool it runs (no loop unwinds its caller while other slices
// still run) and, for one policy everywhere, in a loop too short for threads. The slices
// throw at once where they can, so the first report must not be cut short by the second failure.
namespace {
void throwAfterTheOtherSliceStarts(int) {
  // Each thread's first item (that of its slice) waits, at most 0.2 s, until a second thread has one;
  // the wait polls without sleeping, so that both throw within the same microsecond.
  static std::atomic<int> started{0};
  ++started;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (started.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  throw std::bad_alloc();
}
}  // namespace

TEST_F(ParallelLoop, AnExceptionFromASliceEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    int count;
  };
  const Row rows[] = {
      {"slices on the pool", 2000},
      {"a loop below the minimum, run on the calling thread", 10},
  };
  for (const Row& r : rows) {
    EXPECT_DEATH(
        {
          worker_pool_set_threads(2);
          parallel_loop(r.count, throwAfterTheOtherSliceStarts, 1000);
        },
        "bad_alloc")
        << r.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Thread counts of every kind of loop, in a fresh process of loop_threads_main.cpp (the count is read
// once per process) under an affinity mask and OMP_NUM_THREADS, as taskset and the environment set them.

TEST(ParallelThreadCount, EveryLoopKindUsesThePoolsCount) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
  const size_t processors = std::min<size_t>(static_cast<size_t>(CPU_COUNT(&mine)), kWorkerPoolMaxThreads);
  int firstCpu = 0;
  while (!CPU_ISSET(firstCpu, &mine)) ++firstCpu;
  struct Row {
    const char* name;
    bool oneProcessor;          // as taskset -c <one of ours>
    const char* ompNumThreads;  // null: unset
    size_t expected;
  };
  const Row rows[] = {
      {"default", false, nullptr, processors},
      {"OMP_NUM_THREADS=2", false, "2", 2},
      {"one processor", true, nullptr, 1},
      {"one processor, OMP_NUM_THREADS=3", true, "3", 3},
  };
  for (const Row& r : rows) {
    const std::string outcome = boundedchild::run(
        [&] {
          if (r.oneProcessor) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(firstCpu, &one);
            if (sched_setaffinity(0, sizeof(one), &one) != 0) return 4;
          }
          if (r.ompNumThreads)
            setenv("OMP_NUM_THREADS", r.ompNumThreads, 1);
          else
            unsetenv("OMP_NUM_THREADS");
          const std::string threads = std::to_string(r.expected);
          execl(LOOP_THREADS_PROGRAM, LOOP_THREADS_PROGRAM, threads.c_str(), static_cast<char*>(nullptr));
          return 5;
        },
        120, 0, true);
    EXPECT_EQ(outcome, "") << r.name;
  }
}

}  // namespace
