/*
 * Opens, reads and checks paths that must name regular files, reporting each outcome as a
 * FileResult that holds a status, a text and an error number. openRegularFile is the base: it
 * rejects other file kinds by path before opening and again on the descriptor. It opens with
 * O_NONBLOCK so that opening a FIFO does not wait for a writer, then clears that flag.
 * openRegularStream and readRegularFile build on it; checkRegularFile only stats the path, and
 * reportNotRegular prints the kind found.
 */
#include "kernel/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/child_process.h"

const char* fileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

namespace {

// The error number is 0 here because these failures do not come from a system call.
FileResult failure(FileStatus status, const std::string& problem) { return FileResult{status, problem, 0}; }

// A failed open, from its error number.
FileResult openFailure(int error) { return FileResult{FileStatus::cannotOpen, std::strerror(error), error}; }

}  // namespace

int openRegularFile(const std::string& path, int64_t* size, FileResult* result) {
  FileResult r;
  struct stat st;
  // The kind first: opening a socket fails (ENXIO) before its kind could be read from the
  // descriptor, and a device is not even opened. The descriptor is checked again below, since the
  // name may be replaced in between.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    r = failure(FileStatus::notRegular, fileKind(st.st_mode));
    if (result) *result = r;
    return -1;
  }
  // A failed stat is not an error at this point; the open reports why the path cannot be used.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    r = openFailure(errno);
  } else if (fstat(fd, &st) != 0) {
    r = openFailure(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r = failure(FileStatus::notRegular, fileKind(st.st_mode));
  } else {
    const int flags = fcntl(fd, F_GETFL);
    // Clearing O_NONBLOCK makes later reads on the descriptor block normally.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) r = openFailure(errno);
  }
  if (result) *result = r;
  if (r.status != FileStatus::ok) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // The size comes from fstat on the opened descriptor, not from the earlier stat of the path.
  if (size) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

FILE* openRegularStream(const std::string& path, FileResult* result, int64_t* size) {
  const int fd = openRegularFile(path, size, result);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    // No stream took the descriptor, so it is closed here; on success the stream owns it and
    // fclose closes it.
    if (result) *result = openFailure(errno);
    close(fd);
  }
  return file;
}

FileResult readRegularFile(const std::string& path, int64_t maxSize, std::string& contents) {
  contents.clear();
  FileResult r;
  int64_t size = 0;
  const int fd = openRegularFile(path, &size, &r);
  if (fd < 0) return r;
  // The size is checked before any memory is allocated.
  if (size > maxSize) {
    close(fd);
    return failure(FileStatus::tooLarge, "larger than " + std::to_string(maxSize) + " bytes");
  }
  contents.resize(static_cast<size_t>(size));
  const size_t got = readFull(fd, &contents[0], contents.size());
  close(fd);
  if (got < contents.size()) {  // a read error, or the file shrank since it was opened
    contents.clear();
    return failure(FileStatus::readFailed, "cannot be read whole");
  }
  return r;
}

FileResult checkRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes this check.
  if (stat(path.c_str(), &st) != 0) return openFailure(errno);
  if (!S_ISREG(st.st_mode)) return failure(FileStatus::notRegular, fileKind(st.st_mode));
  return FileResult();
}

void reportNotRegular(const std::string& path, const FileResult& result) {
  // Results with any other status print nothing.
  if (result.status != FileStatus::notRegular) return;
  std::printf("%s is %s, not a regular file\n", path.c_str(), result.problem.c_str());
}
