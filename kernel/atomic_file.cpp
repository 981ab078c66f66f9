#include "kernel/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

bool atomicOpen(AtomicFile& f, const std::string& path) {
  f.path = path;
  f.tempPath = path + ".tmpXXXXXX";
  std::vector<char> name(f.tempPath.begin(), f.tempPath.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    f.file = nullptr;
    return false;
  }
  f.tempPath = name.data();
  // mkstemp creates the file private to us; give it the permissions a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  f.file = fdopen(fd, "w");
  if (!f.file) {
    close(fd);
    unlink(f.tempPath.c_str());
    return false;
  }
  return true;
}

bool atomicCommit(AtomicFile& f) {
  if (!f.file) return false;
  bool ok = std::ferror(f.file) == 0 && std::fflush(f.file) == 0 && fsync(fileno(f.file)) == 0;
  ok = (std::fclose(f.file) == 0) && ok;
  f.file = nullptr;
  if (ok) ok = std::rename(f.tempPath.c_str(), f.path.c_str()) == 0;
  if (!ok) unlink(f.tempPath.c_str());
  return ok;
}

void atomicAbort(AtomicFile& f) {
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  unlink(f.tempPath.c_str());
}
