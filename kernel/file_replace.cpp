#include "kernel/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// The links one name may pass through before it counts as a loop (Linux's own limit).
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
constexpr size_t kRandomLetters = 6;
constexpr size_t kCheckLetters = kTemporaryLetters - kRandomLetters;
// The longest name of a folder entry (NAME_MAX on Linux file systems).
constexpr size_t kMaxName = 255;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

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

// Six letters or digits that nobody can foresee (the system's random source; the clock, the process
// id and a counter only when that fails, where the exclusive creation still keeps the file our own).
std::string randomLetters() {
  uint8_t bytes[kRandomLetters];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
    for (uint8_t& b : bytes) {  // splitmix64 steps: every input bit reaches every output byte
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      b = static_cast<uint8_t>(z ^ (z >> 31));
    }
  }
  std::string letters;
  for (uint8_t b : bytes) letters += kAlphabet[b % 62];
  return letters;
}

// The two check letters of a temporary name: FNV-1a over the pattern's parts and the random letters.
// A name that was not made by temporaryEntry passes with odds of 1 in 62 * 62.
std::string checkLetters(const TemporaryName& pattern, const std::string& random) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const std::string* part : {&pattern.before, &random, &pattern.after}) {
    for (char c : *part) {
      h ^= static_cast<uint8_t>(c);
      h *= 0x100000001B3ull;
    }
    h ^= 0xFF;  // parts end here: "ab" + "c" and "a" + "bc" differ
    h *= 0x100000001B3ull;
  }
  h ^= h >> 29;  // the low bits of FNV mix poorly; fold the high ones in
  return {kAlphabet[h % 62], kAlphabet[(h / 62) % 62]};
}

// A new temporary name of the pattern (without its folder).
std::string temporaryEntry(const TemporaryName& pattern) {
  const std::string random = randomLetters();
  return pattern.before + random + checkLetters(pattern, random) + pattern.after;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the file at name when it is a regular file that nobody holds locked: opened without
// following a link, locked without waiting, and still the file of that name once locked.
void removeIfStale(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && sameFile(opened, st) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      stillNames(name, fd))
    unlink(name.c_str());
  close(fd);
}

// The names in a list of extended attributes as the system gives it (each ended by a zero byte).
std::vector<std::string> splitNames(const std::vector<char>& list) {
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size();) {
    const size_t end = std::find(list.begin() + at, list.end(), '\0') - list.begin();
    if (end > at) names.emplace_back(list.data() + at, end - at);
    at = end + 1;
  }
  return names;
}

// Reads a list or a value of the system into buffer through read(data, size), which returns the bytes
// or -1 (ERANGE: the buffer is too small, as the size asked first changed meanwhile). False with errno set.
template <class Read>
bool readGrowing(std::vector<char>& buffer, Read read) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    buffer.resize(static_cast<size_t>(size));
    const ssize_t n = size == 0 ? 0 : read(buffer.data(), buffer.size());
    if (n >= 0) {
      buffer.resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  errno = ERANGE;
  return false;
}

// The names of the extended attributes of the file at fd; a file system without them has none.
bool attributeNames(int fd, std::vector<std::string>& names) {
  std::vector<char> list;
  const bool read = readGrowing(list, [fd](char* data, size_t size) { return flistxattr(fd, data, size); });
  if (!read && errno != ENOTSUP) return false;
  names = read ? splitNames(list) : std::vector<std::string>();
  return true;
}

// A security label (SELinux, file capabilities ...) that the system gives new files by its own rule.
bool isSecurityLabel(const std::string& name) { return name.rfind("security.", 0) == 0; }

bool fail(AccessProblem& problem, const std::string& what, int error) {
  problem = AccessProblem{what, error};
  return false;
}

}  // namespace

bool stillNames(const std::string& name, int fd) {
  struct stat own, named;
  return fstat(fd, &own) == 0 && lstat(name.c_str(), &named) == 0 && sameFile(own, named);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderPrefixOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? "" : target.substr(0, slash + 1);
}

TemporaryName temporariesOf(const std::string& target, TemporaryStyle style) {
  const bool hidden = style == TemporaryStyle::hiddenWithExtension;
  std::string name = nameOf(target);
  const size_t dot = name.rfind('.');
  const std::string extension = hidden && dot != std::string::npos ? name.substr(dot) : "";
  const size_t fixed = (hidden ? 1 : 0) + 4 + kTemporaryLetters + extension.size();
  if (fixed < kMaxName && name.size() > kMaxName - fixed) name.resize(kMaxName - fixed);
  TemporaryName pattern{folderPrefixOf(target), (hidden ? "." : "") + name + ".tmp", extension};
  if (hidden)
    for (std::string* part : {&pattern.before, &pattern.after})
      for (char& c : *part)
        if (c == '%') c = '_';
  return pattern;
}

bool followLinks(const std::string& path, LinkTarget& target, LinkProblem& problem) {
  std::string name = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        problem = LinkProblem{LinkFailure::lookUp, name, errno};
        return false;
      }
      target = LinkTarget{name, false, {}};
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = LinkTarget{name, true, st};
      return true;
    }
    if (links == kMaxLinks) {
      problem = LinkProblem{LinkFailure::loop, path, ELOOP};
      return false;
    }
    std::string text;
    if (!readLink(name, text)) {
      problem = LinkProblem{LinkFailure::unreadable, name, errno};
      return false;
    }
    if (text.empty()) {
      problem = LinkProblem{LinkFailure::empty, name, ENOENT};
      return false;
    }
    // A relative link is read from the folder that holds it.
    name = text[0] == '/' ? text : folderPrefixOf(name) + text;
  }
}

bool isTemporaryName(const TemporaryName& pattern, const std::string& entry) {
  const size_t fixed = pattern.before.size() + pattern.after.size();
  if (entry.size() != fixed + kTemporaryLetters || entry.compare(0, pattern.before.size(), pattern.before) != 0 ||
      entry.compare(pattern.before.size() + kTemporaryLetters, std::string::npos, pattern.after) != 0)
    return false;
  const std::string random = entry.substr(pattern.before.size(), kRandomLetters);
  const std::string check = entry.substr(pattern.before.size() + kRandomLetters, kCheckLetters);
  for (char c : random + check)
    if (!isLetterOrDigit(c)) return false;
  return check == checkLetters(pattern, random);
}

bool createTemporary(const TemporaryName& pattern, bool replacing, Temporary& temporary) {
  temporary = Temporary();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = pattern.folder + temporaryEntry(pattern);
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Between the creation and the lock another writer's clean-up may take the file for stale: it
    // then holds the lock, or has removed the name. Either way the file is given up for a new one. A
    // file system without locks keeps the file unlocked, and its clean-ups remove nothing.
    const bool lockedByOther = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (lockedByOther || !stillNames(path, fd)) {
      close(fd);
      continue;
    }
    const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0) {
      const int error = errno;
      unlink(path.c_str());
      close(fd);
      errno = error;
      return false;
    }
    temporary = Temporary{path, fd, lock};
    return true;
  }
  errno = EEXIST;
  return false;
}

void closeTemporary(Temporary& temporary) {
  if (temporary.fd >= 0) close(temporary.fd);
  if (temporary.lock >= 0) close(temporary.lock);
  temporary.fd = temporary.lock = -1;
}

void removeTemporary(Temporary& temporary) {
  if (!temporary.path.empty()) unlink(temporary.path.c_str());
  temporary.path.clear();
  closeTemporary(temporary);
}

int putInPlace(Temporary& temporary, const std::string& target) {
  if (std::rename(temporary.path.c_str(), target.c_str()) != 0) return errno;
  temporary.path.clear();  // it is the target now
  closeTemporary(temporary);
  return 0;
}

int writeRefusal(const std::string& file) {
  if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  // The system's check for writing passes an append-only file, which refuses both a rename over it and
  // an open for writing that does not append.
  struct statx sx;
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_APPEND) &&
      (sx.stx_attributes & STATX_ATTR_APPEND))
    return EPERM;
  return 0;
}

bool readAccess(const std::string& file, const struct stat& st, FileAccess& access, AccessProblem& problem) {
  access = FileAccess{st.st_uid, st.st_gid, st.st_mode & 07777, {}};
  std::vector<char> list;
  if (!readGrowing(list, [&](char* data, size_t size) { return llistxattr(file.c_str(), data, size); })) {
    if (errno == ENOTSUP) return true;  // a file system without extended attributes
    return fail(problem, "the extended attributes", errno);
  }
  for (const std::string& name : splitNames(list)) {
    std::vector<char> value;
    if (!readGrowing(value,
                     [&](char* data, size_t size) { return lgetxattr(file.c_str(), name.c_str(), data, size); })) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return fail(problem, "the extended attribute " + name, errno);
    }
    access.attributes.emplace_back(name, std::string(value.begin(), value.end()));
  }
  return true;
}

// An existing file is replaced only by one that carries exactly its owner, group, mode and attributes:
// anything less would change who owns it or who may read it (placeTemporary then writes it in place).
bool giveAccess(int fd, const FileAccess& access, AccessProblem& problem) {
  // The owner first, as a change of owner clears the set-ID bits and file capabilities.
  const int chowned = fchown(fd, access.owner, access.group) == 0 ? 0 : errno;
  struct stat now;
  if (fstat(fd, &now) != 0) return fail(problem, "the owner and group", errno);
  if (now.st_uid != access.owner || now.st_gid != access.group)
    return fail(problem, "the owner and group", chowned != 0 ? chowned : EPERM);
  std::vector<std::string> names;
  if (!attributeNames(fd, names)) return fail(problem, "the extended attributes", errno);
  for (const std::string& name : names) {
    const bool kept = std::any_of(access.attributes.begin(), access.attributes.end(),
                                  [&](const auto& attribute) { return attribute.first == name; });
    if (!kept && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA && !isSecurityLabel(name))
      return fail(problem, "the extended attributes (without " + name + ")", errno);
  }
  for (const auto& [name, value] : access.attributes)
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && !isSecurityLabel(name))
      return fail(problem, "the extended attribute " + name, errno);
  // After the access control list, whose mask the group's bits are: the old mode holds that mask, and
  // the set-ID bits that setting the list may have cleared. A file system without permission bits
  // refuses the change but already gives every file the same mode.
  const int chmodded = fchmod(fd, access.mode) == 0 ? 0 : errno;
  if (fstat(fd, &now) != 0) return fail(problem, "the permission bits", errno);
  if ((now.st_mode & 07777) != access.mode)
    return fail(problem, "the permission bits", chmodded != 0 ? chmodded : EPERM);
  return true;
}

Placement placeTemporary(int fd, const std::string& target, const struct stat* st, const FileAccess* before) {
  AccessProblem ignored;
  if (!st) {
    // A new file: the old file's access where the temporary can take it all, else what it has.
    if (before) giveAccess(fd, *before, ignored);
    return Placement::rename;
  }
  // A second name of the file would keep the old content after a rename.
  if (st->st_nlink > 1) return Placement::inPlace;
  FileAccess access;
  if (!readAccess(target, *st, access, ignored) || !giveAccess(fd, access, ignored)) return Placement::inPlace;
  return Placement::rename;
}

int writeInPlace(int from, const std::string& target, const struct stat& st) {
  // Non-blocking: a FIFO put at the name meanwhile is not waited for (and refused below).
  const int to = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (to < 0) return errno;
  struct stat opened;
  int error = fstat(to, &opened) != 0 ? errno : !S_ISREG(opened.st_mode) || !sameFile(opened, st) ? ESTALE : 0;
  std::vector<char> buffer(1 << 20);
  off_t length = 0;
  while (error == 0) {
    const ssize_t n = pread(from, buffer.data(), buffer.size(), length);
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; error == 0 && done < n;) {
      const ssize_t w = pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), length + done);
      if (w > 0) done += w;
      else error = w < 0 ? errno : EIO;
    }
    length += n;
  }
  if (error == 0 && ftruncate(to, length) != 0) error = errno;
  if (error == 0 && fsync(to) != 0) error = errno;
  if (close(to) != 0 && error == 0) error = errno;
  return error;
}

int syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

void removeStaleTemporaries(const TemporaryName& pattern) {
  DIR* dir = opendir(pattern.folder.empty() ? "." : pattern.folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (isTemporaryName(pattern, entry->d_name)) names.push_back(pattern.folder + entry->d_name);
  closedir(dir);
  for (const std::string& name : names) removeIfStale(name);
}
