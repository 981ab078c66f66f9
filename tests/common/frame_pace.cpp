// Test-only preload library: holds a program on GLFW to a low frame rate. With FRAME_PACE_MS set,
// every call that gathers window events (glfwPollEvents, glfwWaitEvents, glfwWaitEventsTimeout)
// first sleeps until that many milliseconds have passed since the previous such call, so the
// input of a whole frame period arrives at once, as on a slow machine. Loaded with LD_PRELOAD; the
// program itself is unchanged.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

double paceSeconds() {
  static const double seconds = [] {
    const char* v = std::getenv("FRAME_PACE_MS");
    return v ? std::atof(v) / 1000.0 : 0.0;
  }();
  return seconds;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Sleeps out the rest of the frame period that began at the previous call.
void pace() {
  static double last = -1;
  const double period = paceSeconds();
  if (period <= 0) return;
  const double left = last < 0 ? 0 : last + period - now();
  if (left > 0) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(left);
    t.tv_nsec = static_cast<long>((left - t.tv_sec) * 1e9);
    while (nanosleep(&t, &t) != 0) {
    }
  }
  last = now();
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void glfwPollEvents() {
  static auto f = real<void (*)()>("glfwPollEvents");
  pace();
  f();
}

void glfwWaitEvents() {
  static auto f = real<void (*)()>("glfwWaitEvents");
  pace();
  f();
}

void glfwWaitEventsTimeout(double timeout) {
  static auto f = real<void (*)(double)>("glfwWaitEventsTimeout");
  pace();
  f(timeout);
}

}  // extern "C"
