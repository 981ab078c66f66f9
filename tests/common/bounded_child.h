// Runs a piece of a test in a forked child bounded in time (a hang is killed and reported) and,
// where asked, in address space (RLIMIT_AS above what the child already holds), so that a crash,
// a hang or a runaway allocation fails the test instead of ending or stalling it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace boundedchild {

// The process's current address-space size in bytes (VmSize), 0 when unknown.
inline long long addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long long kib = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kib;
      return kib * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Sanitizer builds reserve terabytes of shadow memory: no address-space limit there.
inline bool addressSpaceLimitWorks() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

// Runs body() in a child (its output dropped unless keepOutput) and returns "" when it exited with
// code 0, else what happened. extraBytes > 0 limits the child's address space to what it holds at
// the fork plus extraBytes (skipped in sanitizer builds).
template <class Body>
std::string run(Body body, int seconds, long long extraBytes = 0, bool keepOutput = false) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    if (!keepOutput && (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))) _exit(3);
    if (extraBytes > 0 && addressSpaceLimitWorks()) {
      const rlim_t limit = static_cast<rlim_t>(addressSpaceInUse() + extraBytes);
      const rlimit r{limit, limit};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(5);
    }
    const int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "hang (killed after " + std::to_string(seconds) + " s)";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "";
}

}  // namespace boundedchild
