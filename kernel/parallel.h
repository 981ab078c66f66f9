// Fork-join loop over an index range on plain threads, one contiguous slice per hardware thread.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Test hooks. A non-negative value replaces the system's report of hardware threads (0 included,
// which the loop then treats like any report of 0); a negative value restores the system's report.
void parallel_loop_set_reported_threads(long threads);
long parallel_loop_reported_threads_override();
// Worker starts numbered n and later (per call, from 0) fail as if the system refused them;
// a negative value lets every start go ahead.
void parallel_loop_set_failing_starts(long fromStart);
bool parallel_loop_start_allowed(size_t thread);

// The record a worker owns: the loop body, its slice [first, end) and its thread number.
template <class Index, class Body>
struct ParallelSlice {
  Body& body;
  Index first;
  Index end;
  size_t thread;
};

// Calls body(i) for i = first ... end - 1 in increasing order; the thread number is not used. The body
// must not throw: an exception that leaves it ends the process with the runtime's message naming it
// (noexcept), on a worker, on the calling thread and in a serial loop alike, so no loop unwinds its
// caller while other slices run (the worker pool's loops do the same).
template <class Index, class Body>
void parallel_loop_range(const ParallelSlice<Index, Body>& slice) noexcept {
  for (Index i = slice.first; i < slice.end; ++i) slice.body(i);
}

// The start handshake: the starter waits until the new thread has taken its record over.
struct ParallelStartHandshake {
  std::mutex mutex;
  std::condition_variable signal;
  bool started = false;
};

// Starts worker `thread` on [first, end) and waits for its signal; a worker that cannot be started
// (no thread, or no memory for its record or its start) has its slice run here on the calling thread,
// so every index is still visited once.
template <class Index, class Body>
void parallel_start_worker(std::vector<std::thread>& threads, Body& body, Index first, Index end, size_t thread) {
  using Slice = ParallelSlice<Index, Body>;
  std::unique_ptr<Slice> record(new (std::nothrow) Slice{body, first, end, thread});
  if (!record) {
    parallel_loop_range(Slice{body, first, end, thread});
    return;
  }
  if (!parallel_loop_start_allowed(thread)) {
    parallel_loop_range(*record);
    return;
  }
  ParallelStartHandshake handshake;
  Slice* handoff = record.get();
  try {
    threads.emplace_back([&handshake, handoff]() {
      std::unique_ptr<Slice> mine(handoff);
      {
        // Notify under the lock: the starter cannot return and destroy the handshake before we let go.
        std::lock_guard<std::mutex> lock(handshake.mutex);
        handshake.started = true;
        handshake.signal.notify_one();
      }
      parallel_loop_range(*mine);
    });
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for the thread's start
    parallel_loop_range(*record);
    return;
  }
  record.release();  // the worker owns the record now
  std::unique_lock<std::mutex> lock(handshake.mutex);
  handshake.signal.wait(lock, [&handshake] { return handshake.started; });
}

// Calls body(i) exactly once for every i in [0, count): serially in index order when count is below
// minimum, otherwise on worker threads in contiguous slices. True when worker threads were used.
template <class Index, class Body>
bool parallel_loop(Index count, Body&& body, size_t minimum) {
  using BodyType = typename std::remove_reference<Body>::type;
  BodyType& loopBody = body;
  if (count <= 0) return false;
  static const size_t reportedThreads = std::thread::hardware_concurrency();  // 0 stays 0 here
  if (static_cast<size_t>(count) < minimum) {
    parallel_loop_range(ParallelSlice<Index, BodyType>{loopBody, 0, count, 0});
    return false;
  }
  const long forced = parallel_loop_reported_threads_override();
  size_t threads = forced >= 0 ? static_cast<size_t>(forced) : reportedThreads;
  if (threads == 0) threads = 8;

  // Slice length: (count + 1) / threads rounded half away from zero, at least 1. The sum is formed
  // in double, which equals the index-type sum wherever that one does not overflow.
  const double share = (static_cast<double>(count) + 1.0) / static_cast<double>(threads);
  Index slice = static_cast<Index>(std::llround(share));
  if (slice < 1) slice = 1;

  std::vector<std::thread> workers;
  workers.reserve(threads);
  Index first = 0;
  Index end = slice < count ? slice : count;
  size_t t = 0;
  while (t + 1 < threads && first < count) {
    parallel_start_worker(workers, loopBody, first, end, t);
    first = end;
    end = (count - end > slice) ? end + slice : count;
    ++t;
  }
  if (first < count) parallel_start_worker(workers, loopBody, first, count, t);
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
  return true;
}
