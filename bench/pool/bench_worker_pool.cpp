// bench_worker_pool: what a parallel loop costs on this machine besides its work. Prints the time a
// sleeping thread takes to run after it is woken (the price every loop of the worker pool pays once
// to start its workers and once to wake its caller at the end, since idle workers sleep), and the
// time of one loop of a fixed amount of work, cut into items as the tracking energy cuts an
// evaluation, for 1, 2, 4 and 8 threads, with its speed-up. A loop whose work is only some hundred
// microseconds cannot run much faster than its wake-ups allow, whatever the thread count.
//   bench/pool/bench_worker_pool [--work US] [--items N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/worker_pool.h"
#include "tools/program_usage.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Busy work of about `us` microseconds that the compiler cannot drop.
double work(double us) {
  const Clock::time_point start = Clock::now();
  double x = 1.0;
  while (microsecondsSince(start) < us)
    for (int i = 0; i < 64; ++i) x = x * 1.0000001 + 1e-9;
  return x;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median time from a notify until the sleeping thread runs, after the thread has slept `idleUs`.
double wakeLatency(int idleUs) {
  std::mutex mutex;
  std::condition_variable wake, back;
  long sent = 0, seen = 0;
  Clock::time_point at;
  std::vector<double> latencies;
  std::thread sleeper([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return sent != seen; });
      if (sent < 0) return;
      latencies.push_back(microsecondsSince(at));
      seen = sent;
      back.notify_one();
    }
  });
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(idleUs));
    std::unique_lock<std::mutex> lock(mutex);
    ++sent;
    at = Clock::now();
    wake.notify_one();
    back.wait(lock, [&] { return seen == sent; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    sent = -1;
  }
  wake.notify_one();
  sleeper.join();
  return median(latencies);
}

// One loop of the benchmark: what each item costs, and when each participant started its first
// item and the last item ended, in microseconds from the loop's start.
struct LoopRecord {
  double itemUs = 0;
  Clock::time_point start;
  std::mutex mutex;
  std::vector<std::thread::id> seen;
  std::vector<double> firstItem;  // per participant, in the order they started
  double lastEnd = 0;
  std::atomic<double> sink{0.0};
};

void runItem(void* context, size_t, size_t, size_t) {
  LoopRecord& r = *static_cast<LoopRecord*>(context);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::find(r.seen.begin(), r.seen.end(), std::this_thread::get_id()) == r.seen.end()) {
      r.seen.push_back(std::this_thread::get_id());
      r.firstItem.push_back(microsecondsSince(r.start));
    }
  }
  r.sink.store(work(r.itemUs), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.lastEnd = std::max(r.lastEnd, microsecondsSince(r.start));
}

// Medians over 200 loops of `items` items of `itemUs` each on `threads` threads of the pool.
struct LoopTimes {
  double total;       // the whole loop, as its caller sees it
  double firstStart;  // the first item's start: what the caller spends waking workers first
  double lastStart;   // the last participant's first item
  double returnWait;  // from the last item's end until the caller returns: the caller's wake-up
};

LoopTimes loopTimes(size_t threads, int items, double itemUs) {
  worker_pool_set_threads(threads);
  std::vector<double> total, firstStart, lastStart, returnWait;
  for (int round = 0; round < 200; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // the serial part between two loops
    LoopRecord r;
    r.itemUs = itemUs;
    r.start = Clock::now();
    worker_pool_run_items(static_cast<size_t>(items), runItem, &r);
    const double t = microsecondsSince(r.start);
    total.push_back(t);
    firstStart.push_back(r.firstItem.front());
    lastStart.push_back(r.firstItem.back());
    returnWait.push_back(t - r.lastEnd);
  }
  worker_pool_set_threads(0);
  return {median(total), median(firstStart), median(lastStart), median(returnWait)};
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: bench_worker_pool [--work US] [--items N]\n"
      "  the wake-up time of a sleeping thread, and one loop of US microseconds of work (default 500)\n"
      "  cut into N items (default 17) on 1, 2, 4 and 8 threads of the worker pool\n";
  answerUsage(argc, argv, usage, {{"--work", 1}, {"--items", 1}});
  double totalUs = 500.0;
  int items = 17;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) {
      totalUs = std::atof(argv[++i]);
    } else if (a == "--items" && i + 1 < argc) {
      items = std::atoi(argv[++i]);
    } else {
      std::fputs(usage, stderr);
      return 1;
    }
  }
  if (!(totalUs > 0.0) || items < 1) {
    std::fputs(usage, stderr);
    return 1;
  }
  std::printf("wake-up of a sleeping thread, median of 300:\n");
  for (const int idle : {0, 50, 1000}) std::printf("  after %4d us asleep: %6.1f us\n", idle, wakeLatency(idle));
  std::printf("one loop of %.0f us of work in %d items, medians of 200 loops (us):\n", totalUs, items);
  std::printf("  threads   loop  speed-up  first item starts  last thread starts  caller returns after the last item\n");
  double one = 0.0;
  for (const size_t threads : {1, 2, 4, 8}) {
    const LoopTimes t = loopTimes(threads, items, totalUs / items);
    if (threads == 1) one = t.total;
    std::printf("  %7zu %6.1f %9.2f %18.1f %19.1f %35.1f\n", threads, t.total, one / t.total, t.firstStart, t.lastStart,
                t.returnWait);
  }
  return 0;
}
