// A loop (or a launch) one of whose slices throws std::bad_alloc while other slices run, for the tests
// of the loops' policy: such an exception ends the process, naming it, before the loop can return or
// unwind. Run it in a death test through runLoop; the process must die with "bad_alloc" on standard
// error.
//
// A loop that let the exception out instead (at once, or once its slices ended) is caught by
// afterTheLoop: it overwrites the stack that the loop's frame held, lets the waiting slices write into
// that frame and ends the process with code 0, or the slices' writes crash it without the message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace throwing {

struct Slices {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id caller;     // the thread that starts the loop
  bool workerThrows = false;  // a slice on another thread throws, not one on the caller
  bool alone = false;         // the loop runs its slices one after another: nothing to wait for
  int started = 0;            // slices that run beside the throwing one
  int running = 0;
  bool thrown = false;
  bool returned = false;  // the loop has returned or unwound
};

inline Slices& state() {
  static Slices s;
  return s;
}

// Prepares a loop started from this thread.
inline void prepare(bool workerThrows, bool alone) {
  Slices& s = state();
  s.caller = std::this_thread::get_id();
  s.workerThrows = workerThrows;
  s.alone = alone;
}

// The body of slice i, which writes to written[i]. The first slice of the throwing side throws once
// another slice runs (at once when the loop runs alone); the others wait until it has thrown, then
// until the loop has returned or for 300 ms, and then write.
inline void slice(size_t i, int* written) {
  Slices& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  const bool onCaller = std::this_thread::get_id() == s.caller;
  if ((s.alone || onCaller != s.workerThrows) && !s.thrown) {
    if (!s.alone) s.changed.wait_for(lock, std::chrono::seconds(20), [&s] { return s.started > 0; });
    s.thrown = true;
    s.changed.notify_all();
    throw std::bad_alloc();
  }
  ++s.started;
  ++s.running;
  s.changed.notify_all();
  s.changed.wait_for(lock, std::chrono::seconds(20), [&s] { return s.thrown; });
  s.changed.wait_for(lock, std::chrono::milliseconds(300), [&s] { return s.returned; });
  written[i] = 1;
  --s.running;
  s.changed.notify_all();
}

// Overwrites the stack below the caller, where a loop that unwound early leaves its slices' data.
__attribute__((noinline)) inline void scribbleStack(int depth) {
  volatile unsigned char junk[4096];
  for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = 0xA5;
  if (depth > 0) scribbleStack(depth - 1);
}

// Called once the loop has returned or unwound, which it must not: see the top of this file.
[[noreturn]] inline void afterTheLoop() {
  scribbleStack(8);
  Slices& s = state();
  int runningThen = 0;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    runningThen = s.running;
    s.returned = true;
    s.changed.notify_all();
    s.changed.wait_for(lock, std::chrono::seconds(20), [&s] { return s.running == 0; });
  }
  std::fprintf(stderr, "the loop %s while %d slices ran\n", s.thrown ? "let its exception out" : "returned",
               runningThen);
  std::exit(0);
}

// The body of the death test: prepares a loop started from this thread, runs it (loop()), lets an
// exception that it let out end here and ends in afterTheLoop.
template <class Loop>
[[noreturn]] void runLoop(bool workerThrows, bool alone, Loop&& loop) {
  prepare(workerThrows, alone);
  try {
    loop();
  } catch (const std::bad_alloc&) {
  }
  afterTheLoop();
}

}  // namespace throwing
