// The stand-in's launches, fills and copies run on the process's worker pool (kernel/worker_pool), the
// launching thread taking part: one set of threads for the whole process, limited by the processors it
// may use and OMP_NUM_THREADS, and for launches also by CUDASTUB_THREADS. Rows are handed out one at a
// time to whichever thread asks first, so uneven rows balance themselves, and a launch ends when the rows
// are done, without waiting for workers that the system has not yet scheduled. Launches from several
// threads take turns on the pool, as a device runs one launch at a time.
#include <cuda_runtime.h>
#include <cudastub.h>

#include <cerrno>
#include <cstdlib>

#include "kernel/worker_pool.h"

namespace {

constexpr long long kParallelRows = 64;  // launches with fewer rows run on the calling thread alone

// A launch's rows as the pool sees them.
struct Rows {
  void (*body)(void* context, long long row);
  void* context;
};

// Runs the rows [first, end) of the Rows at context.
void runRows(void* context, size_t, size_t first, size_t end) {
  const Rows& rows = *static_cast<const Rows*>(context);
  for (size_t row = first; row < end; ++row) rows.body(rows.context, static_cast<long long>(row));
}

size_t launchThreadLimit() {
  static const char* const text = std::getenv("CUDASTUB_THREADS");
  return cudastubLaunchThreadLimit(text, worker_pool_threads());
}

}  // namespace

size_t cudastubLaunchThreadLimit(const char* cudastubThreads, size_t poolThreads) {
  if (!cudastubThreads) return poolThreads;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(cudastubThreads, &end, 10);
  if (end == cudastubThreads || *end != '\0' || errno != 0 || value <= 0) return poolThreads;
  return static_cast<unsigned long>(value) < poolThreads ? static_cast<size_t>(value) : poolThreads;
}

namespace cudastub {

int launchThreads() { return static_cast<int>(launchThreadLimit()); }

// A row that throws ends the process as a slice of the pool does (see kernel/worker_pool.h), also in
// a small launch that runs on the calling thread alone.
void forEachRow(long long rows, void (*body)(void* context, long long row), void* context) {
  if (rows <= 0) return;
  Rows r{body, context};
  const size_t threads = rows < kParallelRows ? 1 : launchThreadLimit();
  worker_pool_run_items_in_turn(static_cast<size_t>(rows), threads, runRows, &r);
}

}  // namespace cudastub
