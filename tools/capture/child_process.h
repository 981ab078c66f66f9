// Child processes started without a shell, from an argument vector: an encoder fed through a pipe
// on its standard input, and a program whose standard output is collected.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// A running child whose standard input is the read end of a pipe we write to.
struct PipeChild {
  pid_t pid = -1;
  int input = -1;  // write end of the child's standard input; -1 once closed
};

// Starts argv[0] (searched on PATH) with its standard input on a new pipe; the pipe ends are
// close-on-exec, so children started later do not hold them. False, with a message, on failure.
bool startPipeChild(PipeChild& child, const std::vector<std::string>& argv);

// Writes all bytes to the child's input, retrying partial writes; false when the child has gone
// (the pipe is broken) or the write fails. SIGPIPE must be ignored by the caller's process.
bool writeToChild(PipeChild& child, const void* bytes, size_t count);

// Closes the input and waits for the child; true when it exited with status 0.
bool finishPipeChild(PipeChild& child);

// Runs argv[0] (searched on PATH) to its end with its standard output collected into *output;
// true when it exited with status 0. Standard error stays that of this process.
bool runAndCollect(const std::vector<std::string>& argv, std::string* output);

// Ignores SIGPIPE in this process, so a child that dies makes writes fail instead of killing us.
void ignoreBrokenPipes();
