#include "kernel/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "kernel/format.h"

namespace {

constexpr int kPipeBytes = 1 << 20;  // the default upper limit of an unprivileged pipe on Linux

// The mask children start with, when one was set.
struct ChildMask {
  std::mutex mutex;
  bool set = false;
  sigset_t mask;
};
ChildMask gChildMask;

}  // namespace

extern char** environ;

// Sets up the child's standard streams: the pipe end on stdin or stdout, /dev/null on stdin for readers.
static bool addStreamActions(posix_spawn_file_actions_t& actions, PipeDirection direction, int childEnd) {
  if (direction == PipeDirection::FromChild) {
    if (posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) return false;
    return posix_spawn_file_actions_adddup2(&actions, childEnd, STDOUT_FILENO) == 0;
  }
  return posix_spawn_file_actions_adddup2(&actions, childEnd, STDIN_FILENO) == 0;
}

// Spawns the program with the child's pipe end wired up; the child gets default signal dispositions
// for SIGPIPE (which this process ignores) and the mask of setChildSignalMask, when one was set.
// 0, or the error number of the failure.
static int spawnWith(const std::vector<std::string>& args, PipeDirection direction, int childEnd, pid_t& pid) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  bool setMask = false;
  {
    std::lock_guard<std::mutex> lock(gChildMask.mutex);
    setMask = gChildMask.set;
    if (setMask) mask = gChildMask.mask;
  }
  const short flags = POSIX_SPAWN_SETSIGDEF | (setMask ? POSIX_SPAWN_SETSIGMASK : 0);
  const bool ready = addStreamActions(actions, direction, childEnd) &&
                     posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
                     (!setMask || posix_spawnattr_setsigmask(&attr, &mask) == 0) &&
                     posix_spawnattr_setflags(&attr, flags) == 0;
  rc = ready ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) : ENOMEM;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

void setChildSignalMask(const sigset_t* mask) {
  std::lock_guard<std::mutex> lock(gChildMask.mutex);
  gChildMask.set = mask != nullptr;
  if (mask) gChildMask.mask = *mask;
}

bool startChild(const std::vector<std::string>& args, PipeDirection direction, ChildProcess& child) {
  if (args.empty()) {
    errno = EINVAL;
    return false;
  }
  int ends[2];
  // Both ends close-on-exec: dup2 in the child clears the flag only on its standard stream copy.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // A pipe of 1 MiB rather than the default 64 KiB carries a video frame in a few wake-ups of each side
  // instead of dozens; a system that refuses keeps the default.
  fcntl(ends[0], F_SETPIPE_SZ, kPipeBytes);
  const int ours = direction == PipeDirection::FromChild ? ends[0] : ends[1];
  const int theirs = direction == PipeDirection::FromChild ? ends[1] : ends[0];
  pid_t pid = -1;
  const int rc = spawnWith(args, direction, theirs, pid);
  close(theirs);
  if (rc != 0) {
    close(ours);
    errno = rc;
    return false;
  }
  child.pid = pid;
  child.fd = ours;
  return true;
}

int finishChild(ChildProcess& child) {
  if (child.fd >= 0) close(child.fd);
  child.fd = -1;
  if (child.pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  child.pid = -1;
  return r < 0 ? -1 : status;
}

void awaitProcessEnd(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void awaitChildEnd(ChildProcess& child) {
  if (child.fd >= 0) close(child.fd);
  child.fd = -1;
  if (child.pid > 0) awaitProcessEnd(child.pid);
}

bool exitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string describeStatus(int status) {
  if (status < 0) return "unknown status";
  if (WIFEXITED(status)) return formatString("exit code %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return formatString("signal %d", WTERMSIG(status));
  return "unknown status";
}

bool runAndCollect(const std::vector<std::string>& args, std::string* output) {
  ChildProcess child;
  if (!startChild(args, PipeDirection::FromChild, child)) return false;
  char buffer[65536];
  size_t n;
  while ((n = readFull(child.fd, buffer, sizeof buffer)) > 0)
    if (output) output->append(buffer, n);
  return exitedCleanly(finishChild(child));
}

size_t readFull(int fd, void* buffer, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

bool writeFull(int fd, const void* buffer, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = write(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }
