#include "kernel/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/regular_file.h"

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

// Makes the folder's entries (a rename into it) durable.
int syncFolder(const std::string& folder, bool injected) {
  if (injected && gTest.fault.failFolderSync) {
    errno = EIO;
    return -1;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = fsync(fd);
  // EINVAL: this file system has no sync for folders, so there is nothing to wait for.
  if (result != 0 && errno == EINVAL) result = 0;
  const int error = errno;
  close(fd);
  errno = error;
  return result;
}

std::string because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string notRegular(const std::string& name, mode_t mode) {
  return name + " is " + fileKind(mode) + ", not a regular file";
}

// The folder that holds name: "." for a bare name, "/" for one in the root.
std::string folderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The text of the symbolic link name; false with errno set when it cannot be read.
bool readLink(const std::string& name, std::string& text) {
  for (size_t size = 256; size <= (1u << 20); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t n = readlink(name.c_str(), buffer.data(), size);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < size) {
      text.assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
  }
  errno = ENAMETOOLONG;
  return false;
}

// The links one name may pass through before it counts as a loop (Linux's own limit).
constexpr int kMaxLinks = 40;

// Follows the symbolic links of path to the name they lead to. True with target and, when a file
// of that name exists (exists true), its status; false with why.
bool resolveLinks(const std::string& path, std::string& target, struct stat& st, bool& exists, std::string& why) {
  std::string name = path;
  for (int links = 0;; ++links) {
    if (lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        why = because("cannot look up " + name, errno);
        return false;
      }
      // Missing: the save creates it (a missing folder fails when the temporary is made).
      target = name;
      exists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = name;
      exists = true;
      return true;
    }
    if (links == kMaxLinks) {
      why = because("cannot follow the links of " + path, ELOOP);
      return false;
    }
    std::string text;
    if (!readLink(name, text)) {
      why = because("cannot read the link " + name, errno);
      return false;
    }
    if (text.empty()) {
      why = because("cannot follow the link " + name, ENOENT);
      return false;
    }
    // A relative link is read from the folder that holds it.
    const size_t slash = name.rfind('/');
    name = text[0] == '/' || slash == std::string::npos ? text : name.substr(0, slash + 1) + text;
  }
}

// Six letters or digits, different in every call of the process (and, through the clock and the
// process id, most likely from those of other processes); O_EXCL settles the rest.
std::string randomSuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  // splitmix64's finaliser spreads every input bit over the whole word.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'A');
  for (char& c : s) {
    c = kAlphabet[x % 62];
    x /= 62;
  }
  return s;
}

// Creates a new temporary file target + ".tmp" + six letters or digits with the given mode (the
// system takes the umask off it); its descriptor, or -1 with errno set.
int createTemporary(const std::string& target, mode_t mode, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = target + ".tmp" + randomSuffix();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
      tempPath = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Gives the temporary file the owner, group and permission bits of the file it replaces, as far
// as the process may: only a privileged process can give a file away, others may still set a
// group they belong to. The owner goes first, as a change of owner clears set-user-ID bits.
void keepOwnerAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither is allowed: the new file stays the saving user's.
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) {
    // A file system without permission bits: there is nothing to keep.
  }
}

// Whether name is a temporary of target as atomicOpen makes them: target's name, ".tmp" and six
// letters or digits.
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
  const std::string folder = folderOf(path);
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
  f = AtomicFile();
  f.path = path;
  if (path.empty()) {
    f.error = "no file name was given";
    return false;
  }
  struct stat old;
  bool exists = false;
  if (!resolveLinks(path, f.target, old, exists, f.error)) return false;
  // Only a regular file is replaced; nothing else is opened, so a FIFO cannot block the save.
  if (exists && !S_ISREG(old.st_mode)) {
    f.error = notRegular(f.target, old.st_mode);
    return false;
  }
  // A file that replaces another is private until it has the old one's owner and mode; a new one
  // gets the mode the system gives new files.
  const int fd = createTemporary(f.target, exists ? 0600 : 0666, f.tempPath);
  if (fd < 0) {
    f.error = because("cannot create a temporary file beside " + f.target, errno);
    return false;
  }
  if (exists) keepOwnerAndMode(fd, old);
  // Written only when armed: saves of other threads that run beside it only read the flag.
  const bool injected = gTest.armed;
  if (injected) gTest.armed = false;
  f.file = injected ? openTestStream(fd) : fdopen(fd, "w");
  if (!f.file) {
    f.error = because("cannot write " + f.target, errno);
    close(fd);
    unlink(f.tempPath.c_str());
    return false;
  }
  return true;
}

bool atomicCommit(AtomicFile& f) {
  if (!f.file) {
    if (f.error.empty()) f.error = "no file was opened for " + f.path;
    return false;
  }
  const bool injected = f.file == gTest.stream;
  int error = 0;
  if (std::ferror(f.file) != 0) error = EIO;
  if (error == 0 && (std::fflush(f.file) != 0 || syncFile(f.file) != 0)) error = errno;
  if (std::fclose(f.file) != 0 && error == 0) error = errno;
  f.file = nullptr;
  if (error != 0) {
    f.error = because("cannot write " + f.target, error);
    unlink(f.tempPath.c_str());
    return false;
  }
  // The name may have been given to something else while the file was written.
  struct stat now;
  if (lstat(f.target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
    f.error = notRegular(f.target, now.st_mode);
    unlink(f.tempPath.c_str());
    return false;
  }
  if (renameFile(f.tempPath.c_str(), f.target.c_str(), injected) != 0) {
    f.error = because("cannot replace " + f.target, errno);
    unlink(f.tempPath.c_str());
    return false;
  }
  f.tempPath.clear();  // it is the target now
  if (syncFolder(folderOf(f.target), injected) != 0) {
    f.error = because("cannot sync the folder of " + f.target, errno);
    return false;
  }
  removeStaleTemporaries(f.target);
  return true;
}

void atomicAbort(AtomicFile& f) {
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  if (!f.tempPath.empty()) unlink(f.tempPath.c_str());
}

bool atomicWriteFailed(AtomicFile& f) {
  f.error = because("cannot write " + f.target, errno != 0 ? errno : EIO);
  atomicAbort(f);
  return false;
}

void reportNotStored(const std::string& path, const std::string& why) {
  std::printf("%s was not stored!\n%s\n", path.c_str(), why.c_str());
}
