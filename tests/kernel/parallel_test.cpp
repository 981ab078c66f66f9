#include "kernel/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Slices = std::vector<std::pair<int, int>>;

// Resets the test hooks after every test.
class ParallelLoop : public ::testing::Test {
 protected:
  void TearDown() override {
    parallel_loop_set_reported_threads(-1);
    parallel_loop_set_failing_starts(-1);
  }
};

// Runs a loop that records which thread visited each index and how often.
struct Visit {
  std::vector<std::thread::id> who;
  std::vector<std::atomic<int>> hits;
  bool threaded = false;

  Visit(int count, size_t minimum) : who(count), hits(count) {
    threaded = parallel_loop(
        count,
        [this](int i) {
          who[i] = std::this_thread::get_id();
          hits[i].fetch_add(1);
        },
        minimum);
  }

  bool everyIndexOnce() const {
    for (const auto& h : hits)
      if (h.load() != 1) return false;
    return true;
  }

  // Maximal runs of consecutive indices visited by the same thread. Workers are all alive until the
  // joins at the end of the call, so their ids are distinct.
  Slices runs() const {
    Slices out;
    for (int i = 0; i < static_cast<int>(who.size()); ++i) {
      if (i == 0 || who[i] != who[i - 1])
        out.emplace_back(i, i + 1);
      else
        out.back().second = i + 1;
    }
    return out;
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
  long reported;
  int count;
  Slices expected;
};

TEST_F(ParallelLoop, SlicesFollowTheRoundedShare) {
  const SliceCase cases[] = {
      {8, 10, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 10}}},
      {8, 100, evenSlices(100, 13, 8)},
      {8, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {0, 100, evenSlices(100, 13, 8)},  // a report of 0 threads counts as 8
      {1, 57, {{0, 57}}},
      {3, 10, {{0, 4}, {4, 8}, {8, 10}}},  // 11 / 3 = 3.67 -> 4
      {2, 4, {{0, 3}, {3, 4}}},            // 5 / 2 = 2.5 -> 3, halves away from zero
      {4, 2, {{0, 1}, {1, 2}}},            // 3 / 4 = 0.75 -> 1
      {16, 3, {{0, 1}, {1, 2}, {2, 3}}},   // 4 / 16 rounds to 0, raised to 1
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "threads " << c.reported << " count " << c.count);
    parallel_loop_set_reported_threads(c.reported);
    Visit visit(c.count, 0);
    EXPECT_TRUE(visit.threaded);
    EXPECT_TRUE(visit.everyIndexOnce());
    EXPECT_EQ(visit.runs(), c.expected);
    for (std::thread::id id : visit.who) EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(ParallelLoop, WideIndexTypeAndStatefulBody) {
  parallel_loop_set_reported_threads(8);
  std::vector<int> hits(5000, 0);
  struct Counter {
    std::vector<int>* hits;
    void operator()(int64_t i) { ++(*hits)[static_cast<size_t>(i)]; }
  } counter{&hits};
  EXPECT_TRUE(parallel_loop(static_cast<int64_t>(hits.size()), counter, 1000));
  for (int h : hits) EXPECT_EQ(h, 1);
}

TEST_F(ParallelLoop, RefusedStartRunsTheSliceOnCaller) {
  parallel_loop_set_reported_threads(8);
  parallel_loop_set_failing_starts(2);
  Visit visit(100, 0);
  EXPECT_TRUE(visit.everyIndexOnce());
  const Slices runs = visit.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], std::make_pair(0, 13));
  EXPECT_EQ(runs[1], std::make_pair(13, 26));
  EXPECT_EQ(runs[2], std::make_pair(26, 100));  // slices 2 ... 7 in order on the calling thread
  EXPECT_NE(visit.who[0], std::this_thread::get_id());
  EXPECT_EQ(visit.who[26], std::this_thread::get_id());

  parallel_loop_set_failing_starts(0);
  Visit none(100, 0);
  EXPECT_TRUE(none.everyIndexOnce());
  for (std::thread::id id : none.who) EXPECT_EQ(id, std::this_thread::get_id());
}

// A slice that throws (an allocation in the body can) ends the process with a message that names the
// exception: where the calling thread runs a slice beside a worker (it must not unwind the call while
// the worker still runs) and, for one policy everywhere, in a loop too short for threads.
TEST_F(ParallelLoop, AnExceptionFromASliceEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    int count;
    long failingStarts;  // the second slice runs on the calling thread when 1
  };
  const Row rows[] = {
      {"the calling thread's slice beside a worker", 2000, 1},
      {"a loop below the minimum, run on the calling thread", 10, -1},
  };
  for (const Row& r : rows) {
    EXPECT_DEATH(
        {
          parallel_loop_set_reported_threads(2);
          parallel_loop_set_failing_starts(r.failingStarts);
          const std::thread::id caller = std::this_thread::get_id();
          parallel_loop(
              r.count,
              [caller](int) {
                if (std::this_thread::get_id() == caller) throw std::bad_alloc();
              },
              1000);
        },
        "bad_alloc")
        << r.name;
  }
}

}  // namespace
