// Child processes started from argument vectors (no shell), connected to this process by one pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Which standard stream of the child the pipe is attached to.
enum class PipeDirection {
  FromChild,  // we read the child's standard output; its standard input is /dev/null
  ToChild,    // we write the child's standard input
};

struct ChildProcess {
  pid_t pid = -1;
  int fd = -1;  // our end of the pipe, close-on-exec so that later children never hold it
};

// Starts args[0] (searched on PATH) with args as its argument vector; false when it cannot be started.
bool startChild(const std::vector<std::string>& args, PipeDirection direction, ChildProcess& child);

// Closes our pipe end and waits for the child; returns its wait status (-1 when waiting failed).
int finishChild(ChildProcess& child);

// True when a wait status is a normal exit with code 0.
bool exitedCleanly(int status);

// Describes a wait status for messages ("exit code 1", "signal 9").
std::string describeStatus(int status);
