// The stand-in's launch threads: a fixed pool of workers that sleep on a condition variable between
// launches, plus the launching thread itself. Rows of a launch are handed out one at a time through an
// atomic counter, so uneven rows balance themselves.
#include <cuda_runtime.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr long long kParallelRows = 64;  // launches with fewer rows run on the calling thread alone
constexpr int kMaxThreads = 256;

struct Job {
  long long rows = 0;
  void (*body)(void* context, long long row) = nullptr;
  void* context = nullptr;
  std::atomic<long long> next{0};
};

struct Pool {
  std::mutex launchMutex;  // one launch at a time
  std::mutex mutex;        // guards the fields below
  std::condition_variable wake;
  std::condition_variable done;
  Job* job = nullptr;                 // the current launch; null once it has ended
  unsigned long long generation = 0;  // counts launches handed to the workers
  int active = 0;                     // workers taking rows of the current launch
  int threads = 1;                    // workers + the launching thread
};

// Takes rows of the job until none is left.
void runRows(Job& job) {
  for (long long row = job.next.fetch_add(1); row < job.rows; row = job.next.fetch_add(1))
    job.body(job.context, row);
}

// A worker: sleeps until a launch arrives, takes its rows, reports that it is done, sleeps again. A worker
// that wakes after its launch has ended (the others took every row) just sleeps again: a launch does not
// wait for workers that have not yet been scheduled, which on a busy machine can take a time slice.
void workerLoop(Pool& pool) {
  unsigned long long seen = 0;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return pool.generation != seen; });
    seen = pool.generation;
    Job* job = pool.job;
    if (!job) continue;
    ++pool.active;
    lock.unlock();
    runRows(*job);
    lock.lock();
    if (--pool.active == 0) pool.done.notify_one();
  }
}

// Thread count: CUDASTUB_THREADS when it holds a positive number, otherwise the hardware's threads.
int threadCount() {
  const char* text = std::getenv("CUDASTUB_THREADS");
  const int fromEnv = text ? std::atoi(text) : 0;
  const int n = fromEnv > 0 ? fromEnv : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, kMaxThreads);
}

// The pool, started at the first launch; its workers sleep until the process ends.
Pool& pool() {
  static Pool* p = [] {
    auto* created = new Pool;
    const int wanted = threadCount();
    created->threads = 1;
    try {
      for (; created->threads < wanted; ++created->threads) std::thread(workerLoop, std::ref(*created)).detach();
    } catch (const std::system_error&) {
      // The system gives no more threads: the launches run on those that started.
    }
    return created;
  }();
  return *p;
}

}  // namespace

namespace cudastub {

int launchThreads() { return pool().threads; }

void forEachRow(long long rows, void (*body)(void* context, long long row), void* context) {
  Pool& p = pool();
  Job job;
  job.rows = rows;
  job.body = body;
  job.context = context;
  if (rows < kParallelRows || p.threads == 1) {
    runRows(job);
    return;
  }
  std::lock_guard<std::mutex> launchLock(p.launchMutex);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.job = &job;
    ++p.generation;
  }
  p.wake.notify_all();
  runRows(job);
  // No row is left to take: the launch ends when the workers that took rows have finished them. Workers
  // that come later find no job and touch nothing of this one.
  std::unique_lock<std::mutex> lock(p.mutex);
  p.done.wait(lock, [&] { return p.active == 0; });
  p.job = nullptr;
}

}  // namespace cudastub
