// The parallel loops of a process (the tracker's fits and image pipeline, trebmix's maps and the CUDA
// stand-in's launches) on one process-wide pool of worker threads.
// Idle workers sleep on their own condition variable (they spin briefly only while a fit runs, see
// worker_pool_fit_begins); a loop wakes only the workers it uses, once, and the caller works on the slices too: each
// slice goes to whichever participant asks first. The index range is cut into contiguous slices that depend only on the
// range, the grain and the thread limit, so a loop whose slices write their own results gives the same results for
// every thread count and every schedule.
//
// A loop body must not throw, but an allocation in it can (std::bad_alloc). An exception that leaves a
// slice ends the process with a message naming it on standard error, on whichever thread the slice runs (the
// calling one included, and also where the slices run one after another), so a loop never returns or
// unwinds while one of its slices runs.
#pragma once

#include <cstddef>
#include <type_traits>

// The thread limit: the first number of OMP_NUM_THREADS when it is a positive integer, otherwise
// the processors this process may run on (8 when they cannot be told); at most kWorkerPoolMaxThreads.
constexpr size_t kWorkerPoolMaxThreads = 64;
size_t worker_pool_threads();

// The thread limit for an OMP_NUM_THREADS value (null when unset) and a processor count (0 when
// unknown), as worker_pool_threads forms it.
size_t worker_pool_thread_limit(const char* ompNumThreads, size_t processors);

// Test hook: a positive value replaces the thread limit; 0 restores it.
void worker_pool_set_threads(size_t threads);

// The number of slices a loop over `count` items cuts: ceil(count / grain) (a grain of 0 counts as
// 1), no more than the thread limit; at least 1 for count > 0 and 0 for count 0.
size_t worker_pool_slices(size_t count, size_t grain);

// True: loops started on the calling thread from now on run their slices on it alone, as a
// program with threads of its own sets it; false (the default) lets them use the pool again.
void worker_pool_run_here(bool alone);

// While a fit runs (from worker_pool_fit_begins to its worker_pool_fit_ends; fits are counted, from
// any thread), a worker whose loop has ended watches for the next loop for up to
// kWorkerPoolSpinMicroseconds, with a pause instruction, before it sleeps, and a caller waits so for
// its loop's last slice: a fit's loops follow each other after some microseconds of serial work,
// shorter than a sleeping thread takes to wake. Outside fits no thread spins.
constexpr int kWorkerPoolSpinMicroseconds = 50;
void worker_pool_fit_begins();
void worker_pool_fit_ends();

// A slice of work: context, slice number, first and end index.
using WorkerSliceFunction = void (*)(void* context, size_t slice, size_t first, size_t end);

// Calls fn(context, s, first_s, end_s) once for each slice s of [0, count) (see worker_pool_slices),
// slice s being [s * count / slices, (s + 1) * count / slices). Slices run at the same time on the
// pool's workers and the calling thread, and all have ended on return. A loop started from inside
// a slice, from a second thread while the pool is in use, or in a forked child runs its slices
// one after another on the calling thread; so does one whose workers cannot be started.
void worker_pool_run(size_t count, size_t grain, WorkerSliceFunction fn, void* context);

// The most items worker_pool_run_items hands out one by one.
constexpr size_t kWorkerPoolMaxItems = 65535;

// As worker_pool_run, but every item of [0, count) is a slice of its own, fn(context, i, i, i + 1),
// handed to whichever of at most thread-limit participants asks first: for loops of items of uneven
// cost, each writing its own result. Above kWorkerPoolMaxItems items the loop is cut into
// kWorkerPoolMaxItems small slices, not one per thread: slice s holds the items
// [s * count / kWorkerPoolMaxItems, (s + 1) * count / kWorkerPoolMaxItems), and still goes to whichever
// participant asks first.
void worker_pool_run_items(size_t count, WorkerSliceFunction fn, void* context);

// As worker_pool_run_items, on at most `threads` participants (0: the thread limit; never more than
// it), for a thread whose loops must keep their parallelism: one started while another thread's loop
// holds the pool sleeps until that loop has ended and then runs on the pool (the loops of several
// threads take turns) instead of running alone. Its caller must hold nothing that a slice of another
// thread's loop may wait for. From inside a slice, on a thread that runs its loops alone and in a
// forked child it runs alone, like every loop.
void worker_pool_run_items_in_turn(size_t count, size_t threads, WorkerSliceFunction fn, void* context);

// Calls body(first, end, slice) for every slice of [0, count) as worker_pool_run does.
template <class Body>
void parallel_slices(size_t count, size_t grain, Body&& body) {
  using BodyType = typename std::remove_reference<Body>::type;
  worker_pool_run(
      count, grain,
      [](void* context, size_t slice, size_t first, size_t end) {
        (*static_cast<BodyType*>(context))(first, end, slice);
      },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// Calls body(i) once for every i of count's integer type in [0, count) (nothing for count <= 0), in
// increasing order within each slice of worker_pool_run: a loop of at most `grain` indices runs whole
// on the calling thread.
template <class Index, class Body>
void parallel_for(Index count, size_t grain, Body&& body) {
  if (!(count > 0)) return;
  parallel_slices(static_cast<size_t>(count), grain, [&body](size_t first, size_t end, size_t) {
    for (size_t i = first; i < end; ++i) body(static_cast<Index>(i));
  });
}

// Calls body(i) once for every i in [0, count), each item taken by whichever thread asks first
// (see worker_pool_run_items).
template <class Body>
void parallel_items(int count, Body&& body) {
  if (count <= 0) return;
  using BodyType = typename std::remove_reference<Body>::type;
  worker_pool_run_items(
      static_cast<size_t>(count),
      [](void* context, size_t, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) (*static_cast<BodyType*>(context))(static_cast<int>(i));
      },
      const_cast<void*>(static_cast<const void*>(&body)));
}
