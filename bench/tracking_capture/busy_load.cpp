#include "bench/tracking_capture/busy_load.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The child's work: floating-point arithmetic without memory traffic, until the alarm or the
// parent's death signal ends it. Only async-signal-safe calls after fork.
[[noreturn]] void busyChild(unsigned limitSeconds, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the parent died before the death signal was set
  alarm(limitSeconds);
  volatile double x = 1.0;
  for (;;)
    for (int i = 0; i < 1000000; ++i) x = x * 1.0000001 + 1e-9;
}

}  // namespace

std::vector<pid_t> startBusyProcesses(int count, unsigned limitSeconds) {
  std::vector<pid_t> pids;
  const pid_t parent = getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) busyChild(limitSeconds, parent);
    if (pid < 0) break;
    pids.push_back(pid);
  }
  return pids;
}

void stopBusyProcesses(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) kill(pid, SIGKILL);
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
}

double loadAverage() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return -1.0;
  double load = -1.0;
  if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
  std::fclose(f);
  return load;
}
