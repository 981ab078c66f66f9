// Loop over an index range in contiguous slices, one per thread of the worker pool (worker_pool.h):
// the same thread count as every other parallel loop of the process (the processors it may use, or
// OMP_NUM_THREADS), on the same sleeping workers.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/worker_pool.h"

// The record of one slice: the loop body, the slice [first, end) and its number.
template <class Index, class Body>
struct ParallelSlice {
  Body& body;
  Index first;
  Index end;
  size_t thread;
};

// Calls body(i) for i = first ... end - 1 in increasing order; the slice number is not used. The body
// must not throw: parallel_loop runs every range as a slice of the worker pool, where an exception
// that leaves it ends the process with a message naming it (see worker_pool.h).
template <class Index, class Body>
void parallel_loop_range(const ParallelSlice<Index, Body>& slice) {
  for (Index i = slice.first; i < slice.end; ++i) slice.body(i);
}

// The slices of a loop over [0, count) (count > 0) for `threads` threads (0 counts as 8): every slice
// but the last holds (count + 1) / threads indices, rounded half away from zero and at least 1, the
// last one the rest; at most `threads` slices. The sum count + 1 is formed in double, which equals the
// index-type sum wherever that one does not overflow.
template <class Index>
std::vector<std::pair<Index, Index>> parallel_loop_slices(Index count, size_t threads) {
  if (threads == 0) threads = 8;
  const double share = (static_cast<double>(count) + 1.0) / static_cast<double>(threads);
  Index slice = static_cast<Index>(std::llround(share));
  if (slice < 1) slice = 1;
  std::vector<std::pair<Index, Index>> slices;
  slices.reserve(threads);
  Index first = 0;
  Index end = slice < count ? slice : count;
  while (slices.size() + 1 < threads && first < count) {
    slices.emplace_back(first, end);
    first = end;
    end = (count - end > slice) ? end + slice : count;
  }
  if (first < count) slices.emplace_back(first, count);
  return slices;
}

// Calls body(i) exactly once for every i in [0, count): serially in index order on the calling thread
// when count is below minimum, otherwise in the slices of parallel_loop_slices for the pool's thread
// count, each slice walked in increasing order by whichever participant of the pool takes it. True when
// the slices went to the pool (which runs them one after another on the calling thread where every
// loop does: inside another loop's slice, or with one thread).
template <class Index, class Body>
bool parallel_loop(Index count, Body&& body, size_t minimum) {
  using BodyType = typename std::remove_reference<Body>::type;
  BodyType& loopBody = body;
  if (count <= 0) return false;
  if (static_cast<size_t>(count) < minimum) {
    // One slice of the whole range, which the pool runs on the calling thread.
    parallel_slices(1, 1, [&](size_t, size_t, size_t) {
      parallel_loop_range(ParallelSlice<Index, BodyType>{loopBody, 0, count, 0});
    });
    return false;
  }
  const std::vector<std::pair<Index, Index>> slices = parallel_loop_slices(count, worker_pool_threads());
  parallel_items(static_cast<int>(slices.size()), [&](int s) {
    parallel_loop_range(
        ParallelSlice<Index, BodyType>{loopBody, slices[s].first, slices[s].second, static_cast<size_t>(s)});
  });
  return true;
}
