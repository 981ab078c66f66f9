// Child processes started from argument vectors (no shell), connected to this process by one pipe,
// and whole-buffer reads and writes on such pipes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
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

// Starts args[0] (searched on PATH) with args as its argument vector, SIGPIPE at its default and the
// signal mask set by setChildSignalMask (by default the calling thread's); false, with errno saying
// why, when it cannot be started. Prints nothing. The pipe holds 1 MiB where the system allows it
// (its default otherwise).
bool startChild(const std::vector<std::string>& args, PipeDirection direction, ChildProcess& child);

// Sets the signal mask that children start with; null gives them the mask of the thread that starts
// them again. For a process that blocks signals in its threads to handle them on one of them, so that
// its children still get the mask that it was given.
void setChildSignalMask(const sigset_t* mask);

// Closes our pipe end and waits for the child; returns its wait status (-1 when waiting failed).
int finishChild(ChildProcess& child);

// Waits until the child process pid has ended, without collecting it (its id stays its own).
void awaitProcessEnd(pid_t pid);

// Closes our pipe end and waits until the child has ended, without collecting it: its process id
// stays its own until finishChild, so that another thread may still send it a signal safely.
void awaitChildEnd(ChildProcess& child);

// True when a wait status is a normal exit with code 0.
bool exitedCleanly(int status);

// Describes a wait status for messages ("exit code 1", "signal 9").
std::string describeStatus(int status);

// Runs args[0] to its end with its standard output collected into *output (dropped when output is
// null); true when it exited with status 0. Standard error stays that of this process.
bool runAndCollect(const std::vector<std::string>& args, std::string* output);

// Reads up to n bytes, retrying short reads; returns the count read (below n only at end or error).
size_t readFull(int fd, void* buffer, size_t n);

// Writes all n bytes, retrying short writes; false on a write error (EPIPE included).
bool writeFull(int fd, const void* buffer, size_t n);

// Ignores SIGPIPE in this process, so a child that ends early turns our writes into errors.
void ignoreBrokenPipes();
