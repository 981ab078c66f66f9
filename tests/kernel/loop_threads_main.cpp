// Checks that every kind of parallel loop over 64 indices runs on exactly N threads, N being the
// first argument, in a process whose affinity mask and OMP_NUM_THREADS its starter set (the pool
// reads them once per process). Exit code 0 when they all do; otherwise each kind that did not is
// printed. A loop on fewer threads never ends: its starter bounds the process in time.
// ParallelThreadCount.EveryLoopKindUsesThePoolsCount runs it.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "kernel/parallel.h"
#include "kernel/worker_pool.h"

namespace {

// Lets the first `expected` body calls of a loop wait for each other: a loop reaches the end only
// when that many of its participants run at the same time. Records every thread that makes a call.
struct Gathering {
  explicit Gathering(size_t n) : expected(n) {}
  size_t expected;
  std::mutex mutex;
  std::condition_variable all;
  size_t arrived = 0;
  std::set<std::thread::id> threads;

  void arrive() {
    std::unique_lock<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    if (arrived >= expected) return;
    if (++arrived == expected) all.notify_all();
    all.wait(lock, [this] { return arrived == expected; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s THREADS\n", argv[0]);
    return 2;
  }
  const size_t expected = static_cast<size_t>(std::atol(argv[1]));
  int failures = 0;
  if (worker_pool_threads() != expected) {
    std::printf("the pool has %zu threads, not %zu\n", worker_pool_threads(), expected);
    ++failures;
  }
  const std::pair<const char*, std::function<void(Gathering&)>> kinds[] = {
      {"parallel_loop",
       [](Gathering& g) {
         parallel_loop(
             64, [&g](int) { g.arrive(); }, 1);
       }},
      {"parallel_for", [](Gathering& g) { parallel_for(64, 1, [&g](int) { g.arrive(); }); }},
      {"parallel_items", [](Gathering& g) { parallel_items(64, [&g](int) { g.arrive(); }); }},
      {"worker_pool_run_items_in_turn",
       [](Gathering& g) {
         worker_pool_run_items_in_turn(
             64, 0, [](void* c, size_t, size_t, size_t) { static_cast<Gathering*>(c)->arrive(); }, &g);
       }},
  };
  for (const auto& kind : kinds) {
    Gathering g(expected);
    kind.second(g);
    if (g.threads.size() != expected) {
      std::printf("%s ran on %zu threads, not %zu\n", kind.first, g.threads.size(), expected);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
