// The index loops of the worker pool (parallel_for; parallel_slices and parallel_items in
// worker_pool_test.cpp) and the thread count every kind of loop runs on.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/worker_pool.h"

extern char** environ;

namespace {

using Slices = std::vector<std::pair<size_t, size_t>>;

// Restores the pool's thread count after every test.
class ParallelFor : public ::testing::Test {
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

  Visit(int count, size_t grain) : who(count), call(count), hits(count) {
    parallel_for(count, grain, [this](int i) {
      who[i] = std::this_thread::get_id();
      call[i] = callsOnThisThread++;
      hits[i].fetch_add(1);
    });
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
      for (size_t i = s.first + 1; i < s.second; ++i)
        if (who[i] != who[s.first] || call[i] != call[i - 1] + 1) return false;
    return true;
  }
};

TEST_F(ParallelFor, CountZeroOrBelowCallsNothing) {
  for (const int count : {0, -1, -1000})
    for (const size_t grain : {size_t(0), size_t(1000)}) {
      int calls = 0;
      parallel_for(count, grain, [&calls](int) { ++calls; });
      EXPECT_EQ(calls, 0) << count << " / " << grain;
    }
}

TEST_F(ParallelFor, AtMostOneGrainRunsInOrderOnCaller) {
  worker_pool_set_threads(8);
  std::vector<int> order;
  std::vector<std::thread::id> who;
  parallel_for(1000, 1000, [&](int i) {
    order.push_back(i);
    who.push_back(std::this_thread::get_id());
  });
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(who[i], std::this_thread::get_id());
  }
}

TEST_F(ParallelFor, EachSliceOfThePoolIsWalkedWholeInOrder) {
  // Slice s of `slices` holds [s * count / slices, (s + 1) * count / slices).
  struct Row {
    size_t threads;
    int count;
    size_t grain, slices;
  };
  const Row rows[] = {
      {8, 10, 1, 8}, {8, 100, 1, 8}, {8, 3, 1, 3}, {1, 57, 1, 1}, {3, 10, 1, 3}, {4, 5000, 1000, 4}, {8, 5000, 1000, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "threads " << r.threads << " count " << r.count << " grain " << r.grain);
    worker_pool_set_threads(r.threads);
    Slices expected;
    for (size_t s = 0; s < r.slices; ++s) expected.emplace_back(s * r.count / r.slices, (s + 1) * r.count / r.slices);
    Visit visit(r.count, r.grain);
    EXPECT_TRUE(visit.everyIndexOnce());
    EXPECT_TRUE(visit.slicesWalkedWhole(expected));
  }
}

TEST_F(ParallelFor, WideAndUnsignedIndexTypesAndStatefulBody) {
  worker_pool_set_threads(8);
  std::vector<int> hits(5000, 0);
  struct Counter {
    std::vector<int>* hits;
    void operator()(int64_t i) { ++(*hits)[static_cast<size_t>(i)]; }
  } counter{&hits};
  parallel_for(static_cast<int64_t>(hits.size()), 100, counter);
  parallel_for(hits.size(), 100, [&hits](size_t i) { hits[i] += 2; });
  for (int h : hits) EXPECT_EQ(h, 3);
}

TEST_F(ParallelFor, InsideAnotherLoopItRunsWholeOnThatThread) {
  // A loop started from a slice of another loop runs its slices one after another on the slice's
  // thread, as every loop of the pool does there.
  worker_pool_set_threads(4);
  std::vector<std::thread::id> outer(4);
  std::vector<std::vector<std::thread::id>> inner(4, std::vector<std::thread::id>(100));
  parallel_items(4, [&](int k) {
    outer[k] = std::this_thread::get_id();
    parallel_for(100, 1, [&](int i) { inner[k][i] = std::this_thread::get_id(); });
  });
  for (int k = 0; k < 4; ++k)
    for (std::thread::id id : inner[k]) EXPECT_EQ(id, outer[k]);
}

// Slices that throw at once (an allocation in the body can) end the process with a message that
// names the exception: the first report must not be cut short by the second failure, as the
// runtime's own terminate handler's is (a second thread that comes to it ends the process at once).
// The exception's name is slow to read, so that the second failure always comes while the first is
// being reported.
std::atomic<int> slicesThrown{0};

struct SlowToNameFailure : std::exception {
  const char* what() const noexcept override {
    // Until both slices have thrown (at most 1 s: alone, only one will), then 50 ms more.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (slicesThrown.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return "slow-to-name failure";
  }
};

void throwOnceTheOtherSliceRuns(int) {
  // Each thread's first index (that of its slice) waits, at most 1 s, until a second thread has one.
  static std::atomic<int> started{0};
  ++started;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (started.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ++slicesThrown;
  throw SlowToNameFailure();
}

TEST_F(ParallelFor, SlicesThatThrowAtOnceEndTheProcessNamingTheException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    int count;
  };
  const Row rows[] = {
      {"two slices on the pool", 2000},
      {"a loop below its grain, run on the calling thread", 10},
  };
  for (const Row& r : rows) {
    EXPECT_DEATH(
        {
          worker_pool_set_threads(2);
          parallel_for(r.count, 1000, throwOnceTheOtherSliceRuns);
        },
        "slow-to-name failure")
        << r.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Thread counts of every kind of loop, in a fresh process of loop_threads_main.cpp (the count is read
// once per process) under an affinity mask and OMP_NUM_THREADS, as taskset and the environment set them.

// A started run of the program: its process and what it is to show.
struct ThreadCountRun {
  std::string name;
  pid_t pid = -1;
};

// Starts the program for `expected` threads, on processor `oneCpu` alone (-1: every one of ours) and
// with OMP_NUM_THREADS set to ompNumThreads (empty: unset). Nothing in the child allocates.
pid_t startThreadCountProgram(size_t expected, int oneCpu, const std::string& ompNumThreads) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) env.emplace_back(*e);
  if (!ompNumThreads.empty()) env.push_back("OMP_NUM_THREADS=" + ompNumThreads);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string program = LOOP_THREADS_PROGRAM, threads = std::to_string(expected);
  char* argv[] = {&program[0], &threads[0], nullptr};
  cpu_set_t one;
  CPU_ZERO(&one);
  if (oneCpu >= 0) CPU_SET(oneCpu, &one);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (oneCpu >= 0 && sched_setaffinity(0, sizeof(one), &one) != 0) _exit(4);
    execve(argv[0], argv, envp.data());
    _exit(5);
  }
  return pid;
}

TEST(ParallelThreadCount, EveryLoopKindUsesThePoolsCount) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
  const size_t processors = std::min<size_t>(static_cast<size_t>(CPU_COUNT(&mine)), kWorkerPoolMaxThreads);
  int firstCpu = 0;
  while (!CPU_ISSET(firstCpu, &mine)) ++firstCpu;
  const size_t more = std::min<size_t>(processors + 4, kWorkerPoolMaxThreads);
  struct Row {
    std::string name;
    int oneCpu;                 // as taskset -c <one of ours>; -1: all of ours
    std::string ompNumThreads;  // empty: unset
    size_t expected;
  };
  const Row rows[] = {
      {"default", -1, "", processors},
      {"OMP_NUM_THREADS=2", -1, "2", 2},
      {"more threads than processors", -1, std::to_string(more), more},
      {"one processor", firstCpu, "", 1},
      {"one processor, OMP_NUM_THREADS=3", firstCpu, "3", 3},
  };
  // The rows run at the same time; each takes well under a second unless it fails.
  std::vector<ThreadCountRun> runs;
  for (const Row& r : rows) runs.push_back({r.name, startThreadCountProgram(r.expected, r.oneCpu, r.ompNumThreads)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (ThreadCountRun& run : runs) {
    ASSERT_GT(run.pid, 0) << run.name;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(run.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      ADD_FAILURE() << run.name << ": hang (killed)";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.name << ": status " << status;
  }
}

}  // namespace
