// Setting the immutable or append-only attribute of a file or folder in tests that need a save or an
// output to fail.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

// Sets or clears one of the attributes chattr sets (FS_IMMUTABLE_FL, FS_APPEND_FL ...) of path (root
// only, where the file system has it); false when it cannot.
inline bool setFileFlag(const std::string& path, int flag, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | flag : flags & ~flag;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Sets or clears the immutable attribute of path; false when it cannot.
inline bool setImmutable(const std::string& path, bool on) { return setFileFlag(path, FS_IMMUTABLE_FL, on); }
