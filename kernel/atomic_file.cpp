#include "kernel/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// The state of the test-only fault injection: the fault to give the next file, and the file that
// has it (a stdio cookie stream over the temporary file's descriptor).
struct TestFaultState {
  bool armed = false;
  AtomicFileTestFault fault;
  FILE* stream = nullptr;  // the armed file while open
  int fd = -1;             // its descriptor
  int writes = 0;
  bool full = false;  // the injected write has happened: every later one fails
};
TestFaultState gTest;

ssize_t testWrite(void*, const char* buffer, size_t size) {
  const int index = gTest.writes++;
  if (gTest.full || index == gTest.fault.failingWrite) {
    errno = ENOSPC;
    if (gTest.full || size < 2) return -1;
    gTest.full = true;
    const ssize_t n = write(gTest.fd, buffer, size / 2);
    return n > 0 ? n : -1;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(gTest.fd, buffer + done, size - done);
    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int testClose(void*) {
  const int result = close(gTest.fd);
  gTest.stream = nullptr;
  gTest.fd = -1;
  if (gTest.fault.failClose) {
    errno = EIO;
    return -1;
  }
  return result;
}

// The armed file over fd, unbuffered; null (fd untouched) when it cannot be made.
FILE* openTestStream(int fd) {
  cookie_io_functions_t functions{};
  functions.write = testWrite;
  functions.close = testClose;
  FILE* stream = fopencookie(nullptr, "w", functions);
  if (!stream) return nullptr;
  setvbuf(stream, nullptr, _IONBF, 0);
  gTest.stream = stream;
  gTest.fd = fd;
  gTest.writes = 0;
  gTest.full = false;
  return stream;
}

int syncFile(FILE* file) {
  if (file && file == gTest.stream) {
    if (gTest.fault.failSync) {
      errno = EIO;
      return -1;
    }
    return fsync(gTest.fd);
  }
  return fsync(fileno(file));
}

int renameFile(const char* from, const char* to, bool injected) {
  if (injected && gTest.fault.failRename) {
    errno = EXDEV;
    return -1;
  }
  return std::rename(from, to);
}

// Whether name is a temporary of target as atomicOpen makes them: target's name, ".tmp" and the six
// letters or digits that mkstemp puts in place of XXXXXX.
bool isTemporaryOf(const std::string& name, const std::string& target) {
  const std::string stem = target + ".tmp";
  if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
  for (size_t i = stem.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the temporaries that earlier saves of path left behind when they were killed (regular
// files only; links and folders of that name are left alone).
void removeStaleTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string target = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir))
    if (isTemporaryOf(entry->d_name, target)) stale.push_back(folder + "/" + entry->d_name);
  closedir(dir);
  for (const std::string& name : stale) {
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(name.c_str());
  }
}

}  // namespace

void atomicFileTestArm(const AtomicFileTestFault& fault) {
  gTest.armed = true;
  gTest.fault = fault;
}

int atomicFileTestWriteCount() { return gTest.writes; }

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
  const bool injected = gTest.armed;
  gTest.armed = false;
  f.file = injected ? openTestStream(fd) : fdopen(fd, "w");
  if (!f.file) {
    close(fd);
    unlink(f.tempPath.c_str());
    return false;
  }
  return true;
}

bool atomicCommit(AtomicFile& f) {
  if (!f.file) return false;
  const bool injected = f.file == gTest.stream;
  bool ok = std::ferror(f.file) == 0 && std::fflush(f.file) == 0 && syncFile(f.file) == 0;
  ok = (std::fclose(f.file) == 0) && ok;
  f.file = nullptr;
  if (ok) ok = renameFile(f.tempPath.c_str(), f.path.c_str(), injected) == 0;
  if (!ok) {
    unlink(f.tempPath.c_str());
    return false;
  }
  removeStaleTemporaries(f.path);
  return true;
}

void atomicAbort(AtomicFile& f) {
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  unlink(f.tempPath.c_str());
}
