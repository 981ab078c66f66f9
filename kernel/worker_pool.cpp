#include "kernel/worker_pool.h"

#include <immintrin.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// One worker's mailbox: it waits until `job` moves past the generation it last ran; `woken` is
// how many workers that loop wakes (workers 0 .. woken - 1). Both are written under the mutex; a
// spinning worker reads `job` without it. `sleeping`: the worker waits on the condition variable
// and needs a notify.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<unsigned long long> job{0};
  size_t woken = 0;
  bool sleeping = false;
};

// The loop in flight. Its slices are handed out one at a time to whoever asks first, the caller
// included, so a worker that the system is slow to run does not hold the loop up: another
// participant takes its slice. A slice's work does not depend on who runs it.
struct Pool {
  std::mutex use;  // held by the thread whose loop the workers run
  // Workers 0 .. workerCount - 1; a slot, once filled, never changes, so workers waking others
  // read it while the caller starts more.
  std::unique_ptr<Worker> workers[kWorkerPoolMaxThreads];
  size_t workerCount = 0;  // read and written by the thread holding `use`
  pid_t owner = getpid();  // a forked child has none of these threads
  unsigned long long generation = 0;
  // Written before the loop's ticket is published, read only by a participant holding a slice.
  WorkerSliceFunction fn = nullptr;
  void* context = nullptr;
  size_t count = 0, slices = 0;
  // (generation mod 2^32) << 32 | slice count << 16 | next slice to hand out (slices < 2^16).
  std::atomic<unsigned long long> ticket{0};
  std::atomic<size_t> unfinished{0};
  std::mutex doneMutex;
  std::condition_variable done;
  bool callerSleeping = false;  // under doneMutex: the caller waits on `done`
};

std::atomic<size_t> forcedThreads{0};
thread_local bool insideLoop = false;

// The fits running in the process (worker_pool_fit_begins); while there is one, threads that wait for
// the next loop or a loop's end spin for a while before they sleep.
std::atomic<int> fitsRunning{0};

// Spins with a pause instruction until ready() holds, for at most kWorkerPoolSpinMicroseconds and only
// while a fit runs; true when ready() held. The clock is read every 16 pauses (about a microsecond).
// The spin never yields: a thread that gave its processor to another process's thread would wait for
// that thread's whole time slice, far longer than the spin.
template <class Ready>
bool spinUntil(Ready ready) {
  if (fitsRunning.load(std::memory_order_relaxed) == 0) return ready();
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kWorkerPoolSpinMicroseconds);
  for (;;) {
    for (int k = 0; k < 16; ++k) {
      if (ready()) return true;
      _mm_pause();
    }
    if (fitsRunning.load(std::memory_order_relaxed) == 0 || std::chrono::steady_clock::now() >= end) return ready();
  }
}

size_t sliceBegin(size_t slice, size_t count, size_t slices) {
  // count * slice fits in 64 bits for every count below 2^48 (slices < 2^16).
  return static_cast<size_t>(static_cast<unsigned long long>(count) * slice / slices);
}

// Takes the next slice of loop `generation`; false when that loop has none left or has ended.
bool claimSlice(Pool& p, unsigned long long generation, size_t& slice) {
  unsigned long long t = p.ticket.load();
  for (;;) {
    const size_t next = t & 0xffff, slices = (t >> 16) & 0xffff;
    if ((t >> 32) != (generation & 0xffffffffULL) || next >= slices) return false;
    if (p.ticket.compare_exchange_weak(t, t + 1)) {
      slice = next;
      return true;
    }
  }
}

// Ends the process for an exception that left a slice, naming it on standard error. Only the first
// thread to get here reports; one that follows waits for the abort, so two slices that fail at once
// cannot end the process before the message is out (the runtime's own terminate handler would).
[[noreturn]] void endForSliceException(const char* what) noexcept {
  static std::mutex reporting;
  reporting.lock();  // never unlocked: the process ends while it is held
  std::fprintf(stderr, "fatal: a parallel loop's slice threw %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Runs slice `slice` of `slices` over [0, count). An exception that leaves a slice (only std::bad_alloc
// can) ends the process here: on the calling thread it must not unwind the caller's stack while other
// threads still run slices on the caller's data, and on a worker there is no caller to hand it to.
// The same holds where the slices run one after another.
void runSlice(WorkerSliceFunction fn, void* context, size_t slice, size_t count, size_t slices) noexcept {
  try {
    fn(context, slice, sliceBegin(slice, count, slices), sliceBegin(slice + 1, count, slices));
  } catch (const std::exception& e) {
    endForSliceException(e.what());
  } catch (...) {
    endForSliceException("an exception that is no std::exception");
  }
}

// Runs slices of loop `generation` until none is left; the last slice to end wakes the caller.
void participate(Pool& p, unsigned long long generation) {
  size_t slice = 0;
  while (claimSlice(p, generation, slice)) {
    runSlice(p.fn, p.context, slice, p.count, p.slices);
    if (p.unfinished.fetch_sub(1) == 1) {
      // Notify under the lock so that a caller that has gone to sleep cannot miss the last slice's end.
      std::lock_guard<std::mutex> lock(p.doneMutex);
      if (p.callerSleeping) p.done.notify_one();
    }
  }
}

// Wakes worker w for loop `generation` of `woken` workers; a mailbox that already names a later
// loop is left as it is.
void wakeWorker(Pool& p, size_t w, unsigned long long generation, size_t woken) {
  Worker& worker = *p.workers[w];
  bool sleeping = false;
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    if (worker.job.load() >= generation) return;
    worker.woken = woken;
    worker.job.store(generation);
    sleeping = worker.sleeping;
  }
  if (sleeping) worker.wake.notify_one();
}

// Wakes the children of `parent` in the wake-up tree of a loop's workers: the caller (parent -1)
// wakes workers 0 and 1, worker w wakes 2w + 2 and 2w + 3. A wake-up costs the waker some
// microseconds, so the tree spreads them over the participants instead of holding the caller up.
void wakeChildren(Pool& p, long parent, unsigned long long generation, size_t woken) {
  for (size_t c = static_cast<size_t>(2 * parent + 2); c < woken && c <= static_cast<size_t>(2 * parent + 3); ++c)
    wakeWorker(p, c, generation, woken);
}

// A worker waits until its mailbox names a loop newer than the last it joined (spinning first
// while a fit runs, then asleep), wakes its children in the tree and joins the loop.
void workerMain(Pool* pool, Worker* worker, size_t index) {
  insideLoop = true;
  unsigned long long seen = 0;
  for (;;) {
    spinUntil([&] { return worker->job.load(std::memory_order_acquire) != seen; });
    size_t woken = 0;
    {
      std::unique_lock<std::mutex> lock(worker->mutex);
      worker->sleeping = true;
      worker->wake.wait(lock, [&] { return worker->job.load() != seen; });
      worker->sleeping = false;
      seen = worker->job.load();
      woken = worker->woken;
    }
    wakeChildren(*pool, static_cast<long>(index), seen, woken);
    participate(*pool, seen);
  }
}

// The pool is never destroyed: its workers sleep until the process ends, and a loop run from a
// static object's destructor still finds it.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Starts workers until `wanted` exist; returns how many exist (fewer when the system refuses).
size_t ensureWorkers(Pool& p, size_t wanted) {
  while (p.workerCount < wanted && p.workerCount < kWorkerPoolMaxThreads) {
    const size_t n = p.workerCount;
    p.workers[n].reset(new (std::nothrow) Worker);
    if (!p.workers[n]) break;
    try {
      std::thread(workerMain, &p, p.workers[n].get(), n).detach();
    } catch (const std::exception&) {  // no thread (std::system_error) or no memory for its start
      p.workers[n].reset();
      break;
    }
    ++p.workerCount;
  }
  return p.workerCount;
}

// The processors this process may run on (its affinity mask, as taskset sets it), else the
// hardware threads, 0 when neither can be told.
size_t processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

size_t worker_pool_thread_limit(const char* ompNumThreads, size_t processors) {
  size_t n = processors > 0 ? processors : 8;
  if (ompNumThreads) {
    // A list ("4,2") sets nested levels; its first number is the outermost one's.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(ompNumThreads, &end, 10);
    if (end != ompNumThreads && errno == 0 && value > 0 && (*end == '\0' || *end == ','))
      n = static_cast<size_t>(value);
  }
  return n < kWorkerPoolMaxThreads ? n : kWorkerPoolMaxThreads;
}

size_t worker_pool_threads() {
  static const size_t system = worker_pool_thread_limit(std::getenv("OMP_NUM_THREADS"), processorCount());
  const size_t forced = forcedThreads.load();
  const size_t n = forced > 0 ? forced : system;
  return n < kWorkerPoolMaxThreads ? n : kWorkerPoolMaxThreads;
}

void worker_pool_set_threads(size_t threads) { forcedThreads.store(threads); }

void worker_pool_run_here(bool alone) { insideLoop = alone; }

void worker_pool_fit_begins() { fitsRunning.fetch_add(1); }

void worker_pool_fit_ends() { fitsRunning.fetch_sub(1); }

size_t worker_pool_slices(size_t count, size_t grain) {
  if (count == 0) return 0;
  if (grain == 0) grain = 1;
  const size_t useful = count / grain + (count % grain != 0);
  const size_t threads = worker_pool_threads();
  return useful < threads ? useful : threads;
}

namespace {

// Runs the slices of [0, count) on the calling thread and at most participants - 1 woken workers
// (participants <= slices); see worker_pool_run. With waitTurn, a loop that finds another thread's loop
// holding the pool sleeps until it is free instead of running alone.
void runSlices(size_t count, size_t slices, size_t participants, bool waitTurn, WorkerSliceFunction fn, void* context) {
  if (slices == 0) return;
  Pool& p = pool();
  std::unique_lock<std::mutex> use(p.use, std::defer_lock);
  bool alone = participants <= 1 || insideLoop || p.owner != getpid();
  if (!alone) {
    if (waitTurn)
      use.lock();
    else
      alone = !use.try_lock();
  }
  if (alone) {
    for (size_t s = 0; s < slices; ++s) runSlice(fn, context, s, count, slices);
    return;
  }
  insideLoop = true;
  const size_t helpers = ensureWorkers(p, participants - 1);
  p.fn = fn;
  p.context = context;
  p.count = count;
  p.slices = slices;
  p.unfinished.store(slices);
  const unsigned long long generation = ++p.generation;
  p.ticket.store((generation & 0xffffffffULL) << 32 | static_cast<unsigned long long>(slices) << 16);
  const size_t woken = helpers < participants - 1 ? helpers : participants - 1;
  wakeChildren(p, -1, generation, woken);
  participate(p, generation);  // every slice no worker took, also those of workers that could not start
  if (!spinUntil([&p] { return p.unfinished.load(std::memory_order_acquire) == 0; })) {
    std::unique_lock<std::mutex> lock(p.doneMutex);
    p.callerSleeping = true;
    p.done.wait(lock, [&p] { return p.unfinished.load() == 0; });
    p.callerSleeping = false;
  }
  insideLoop = false;
}

size_t atMost(size_t a, size_t b) { return a < b ? a : b; }

}  // namespace

void worker_pool_run(size_t count, size_t grain, WorkerSliceFunction fn, void* context) {
  const size_t slices = worker_pool_slices(count, grain);
  runSlices(count, slices, slices, false, fn, context);
}

void worker_pool_run_items(size_t count, WorkerSliceFunction fn, void* context) {
  const size_t slices = atMost(count, kWorkerPoolMaxItems);
  runSlices(count, slices, atMost(slices, worker_pool_threads()), false, fn, context);
}

void worker_pool_run_items_in_turn(size_t count, size_t threads, WorkerSliceFunction fn, void* context) {
  const size_t limit = worker_pool_threads();
  const size_t slices = atMost(count, kWorkerPoolMaxItems);
  runSlices(count, slices, atMost(slices, threads > 0 ? atMost(threads, limit) : limit), true, fn, context);
}
