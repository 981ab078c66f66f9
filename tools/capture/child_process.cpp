#include "tools/capture/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// The argument vector as the C strings posix_spawnp takes; the strings stay owned by argv.
std::vector<char*> cArguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts argv with fd `from` duplicated onto `onto` (0 or 1) in the child; the child's pid or -1.
pid_t spawnWith(const std::vector<std::string>& argv, int from, int onto) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  pid_t pid = -1;
  std::vector<char*> args = cArguments(argv);
  // dup2 onto a standard descriptor clears its close-on-exec flag; every pipe end itself stays
  // close-on-exec and disappears at the exec.
  if (posix_spawn_file_actions_adddup2(&actions, from, onto) == 0) {
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (rc != 0) {
      std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(rc));
      pid = -1;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for pid; true when it exited normally with status 0.
bool waitSucceeded(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool startPipeChild(PipeChild& child, const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "cannot create a pipe: %s\n", std::strerror(errno));
    return false;
  }
  const pid_t pid = spawnWith(argv, fds[0], 0);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  child.pid = pid;
  child.input = fds[1];
  return true;
}

bool writeToChild(PipeChild& child, const void* bytes, size_t count) {
  if (child.input < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(child.input, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool finishPipeChild(PipeChild& child) {
  if (child.pid < 0) return false;
  if (child.input >= 0) close(child.input);
  child.input = -1;
  const bool ok = waitSucceeded(child.pid);
  child.pid = -1;
  return ok;
}

bool runAndCollect(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = spawnWith(argv, fds[1], 1);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output) output->append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  return waitSucceeded(pid);
}

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }
