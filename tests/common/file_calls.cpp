// Watches a process's file calls, in a test program that is linked with this file or in a program
// started with it as LD_PRELOAD: each rename and fsync goes on to the system's own, and when
// FILE_CALLS_LOG names a file, a line for each that succeeded is appended to it (see file_calls.h).
// When FILE_CALLS_FAIL_ATTRIBUTE is set, fsetxattr of a name that starts with it fails with ENOTSUP,
// as on a file system without such attributes. When FILE_CALLS_SLOW_THREAD_POLL is a number of
// milliseconds, a poll on a thread other than the main one returns that much later, as when a
// watching thread is slow to run on a busy machine. When FILE_CALLS_PWRITE is "fail" or "kill", a
// pwrite (the call a file written in place is written with) writes half its bytes and then fails with
// ENOSPC, as on a disk filling up, or ends the process by SIGKILL, as a crash would.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Appends line to the log, when there is one; errno stays as it was.
void logLine(const std::string& line) {
  const char* log = std::getenv("FILE_CALLS_LOG");
  if (!log || !*log) return;
  const int saved = errno;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

std::string identity(const struct stat& st) { return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino); }

// The folder a path's last part is in.
std::string folderOf(const char* path) {
  const std::string p = path;
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  const int result = real(from, to);
  struct stat folder;
  if (result == 0 && stat(folderOf(to).c_str(), &folder) == 0) logLine("rename into " + identity(folder) + "\n");
  return result;
}

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  const int result = real(fd);
  struct stat st;
  if (result == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) logLine("fsync folder " + identity(st) + "\n");
  return result;
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  const char* failing = std::getenv("FILE_CALLS_FAIL_ATTRIBUTE");
  if (failing && *failing && std::strncmp(name, failing, std::strlen(failing)) == 0) {
    errno = ENOTSUP;
    return -1;
  }
  return real(fd, name, value, size, flags);
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static const auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  const int result = real(fds, count, timeout);
  const char* slow = std::getenv("FILE_CALLS_SLOW_THREAD_POLL");
  if (slow && *slow && gettid() != getpid()) {
    const int saved = errno;
    const long ms = std::strtol(slow, nullptr, 10);
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    errno = saved;
  }
  return result;
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const char* mode = std::getenv("FILE_CALLS_PWRITE");
  if (!mode || !*mode || size < 2) return real(fd, buffer, size, offset);
  const ssize_t half = real(fd, buffer, size / 2, offset);
  if (half < 0) return half;
  if (std::strcmp(mode, "kill") == 0) raise(SIGKILL);
  errno = ENOSPC;
  return -1;
}
