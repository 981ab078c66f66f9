// Checks that every kind of parallel loop over 64 indices runs on exactly N threads, N being the
// first argument, in a process whose affinity mask and OMP_NUM_THREADS its starter set (the pool
// reads them once per process). Exit code 0 when they all do; otherwise the first kind that did not
// is printed and the program ends with code 1. A loop that cannot have N participants at once (too
// few slices or threads) is told within kGatherSeconds: its first calls stop waiting for the others.
// ParallelThreadCount.EveryLoopKindUsesThePoolsCount runs it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "kernel/worker_pool.h"

namespace {

// How long the first calls of a loop wait for each other before the loop counts as too narrow.
constexpr int kGatherSeconds = 5;

// Lets the first `expected` body calls of a loop wait for each other: they all get through together
// only when that many of the loop's participants run at the same time. Records every thread that
// makes a call.
struct Gathering {
  explicit Gathering(size_t n) : expected(n) {}
  size_t expected;
  std::mutex mutex;
  std::condition_variable all;
  size_t arrived = 0;
  bool gaveUp = false;  // a call waited kGatherSeconds in vain; the calls no longer wait
  std::set<std::thread::id> threads;

  void arrive() {
    std::unique_lock<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    if (arrived >= expected || gaveUp) return;
    if (++arrived == expected) all.notify_all();
    if (!all.wait_for(lock, std::chrono::seconds(kGatherSeconds), [this] { return arrived == expected || gaveUp; })) {
      gaveUp = true;
      all.notify_all();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s THREADS\n", argv[0]);
    return 2;
  }
  const size_t expected = static_cast<size_t>(std::atol(argv[1]));
  if (worker_pool_threads() != expected) {
    std::printf("the pool has %zu threads, not %zu\n", worker_pool_threads(), expected);
    return 1;
  }
  const std::pair<const char*, std::function<void(Gathering&)>> kinds[] = {
      {"parallel_slices", [](Gathering& g) { parallel_slices(64, 1, [&g](size_t, size_t, size_t) { g.arrive(); }); }},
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
    if (g.gaveUp || g.threads.size() != expected) {
      std::printf("%s ran on %zu threads, not %zu%s\n", kind.first, g.threads.size(), expected,
                  g.gaveUp ? " (fewer at the same time)" : "");
      return 1;
    }
  }
  return 0;
}
