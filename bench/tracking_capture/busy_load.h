// Competing load for the benchmarks: busy processes at normal priority, started and stopped by the
// benchmark itself, each ending on its own after a bounded time should the benchmark die first.
#pragma once

#include <sys/types.h>

#include <vector>

// Starts `count` child processes that compute without pause for at most `limitSeconds` seconds
// (or until the parent is gone). Returns their process ids; fewer when a start fails.
std::vector<pid_t> startBusyProcesses(int count, unsigned limitSeconds);

// Stops the processes startBusyProcesses returned and waits for each of them.
void stopBusyProcesses(const std::vector<pid_t>& pids);

// The 1-minute load average as /proc/loadavg reports it, or -1 when it cannot be read.
double loadAverage();
