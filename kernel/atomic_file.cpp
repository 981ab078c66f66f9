#include "kernel/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/file_replace.h"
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
    if (!gTest.fault.silentWrite) errno = ENOSPC;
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

// The descriptor under the stream (the armed file's is its cookie's).
int descriptorOf(FILE* file) { return file == gTest.stream ? gTest.fd : fileno(file); }

int syncFile(FILE* file) {
  if (file == gTest.stream && gTest.fault.failSync) {
    errno = EIO;
    return -1;
  }
  return fsync(descriptorOf(file));
}

// Puts the temporary in place: 0 or the error number.
int renameTemporary(AtomicFile& f, bool injected) {
  if (injected && gTest.fault.failRename) return EXDEV;
  return putInPlace(f.temporary, f.target);
}

// Syncs the folder after the rename: 0 or the error number.
int syncFolderOf(const std::string& target, bool injected) {
  if (injected && gTest.fault.failFolderSync) return EIO;
  return syncFolder(folderOf(target));
}

std::string because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string notRegular(const std::string& name, mode_t mode) {
  return name + " is " + fileKind(mode) + ", not a regular file";
}

// Why path's links cannot be followed, naming the file.
std::string linkTrouble(const std::string& path, const LinkProblem& p) {
  switch (p.failure) {
    case LinkFailure::lookUp:
      return because("cannot look up " + p.name, p.error);
    case LinkFailure::loop:
      return because("cannot follow the links of " + path, p.error);
    case LinkFailure::unreadable:
      return because("cannot read the link " + p.name, p.error);
    case LinkFailure::empty:
    case LinkFailure::none:
      break;
  }
  return because("cannot follow the link " + p.name, p.error);
}

// Why target may not be written, or "" when it may (a missing one may be created).
std::string writeTrouble(const std::string& target, bool exists) {
  const int refused = exists ? writeRefusal(target) : 0;
  return refused == 0 ? "" : because(target + " cannot be written", refused);
}

// Writes the closed, synced temporary into the target (of status st) in place and removes it; false,
// with error naming the temporary, when the copy fails: it then stays, unlocked, with the new content,
// for the user and for the clean-up of a later save.
bool copyIntoTarget(AtomicFile& f, const struct stat& st) {
  // The temporary's second descriptor still reads it.
  const int copied = writeInPlace(f.temporary.lock, f.target, st);
  if (copied == 0) {
    removeTemporary(f.temporary);
    return true;
  }
  f.error = because("cannot write " + f.target + " in place", copied) + "; its new content is in " + f.temporary.path;
  closeTemporary(f.temporary);
  f.temporary.path.clear();
  return false;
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
  LinkTarget target;
  LinkProblem problem;
  if (!followLinks(path, target, problem)) {
    f.error = linkTrouble(path, problem);
    return false;
  }
  f.target = target.file;
  // Only a regular file is replaced; nothing else is opened, so a FIFO cannot block the save.
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    f.error = notRegular(f.target, target.st.st_mode);
    return false;
  }
  f.replacing = target.exists;
  f.error = writeTrouble(f.target, f.replacing);
  if (!f.error.empty()) return false;
  AccessProblem unread;
  f.accessRead = f.replacing && readAccess(f.target, target.st, f.access, unread);
  if (!createTemporary(temporariesOf(f.target, TemporaryStyle::visible), f.replacing, f.temporary)) {
    f.error = because("cannot create a temporary file beside " + f.target, errno);
    return false;
  }
  // Written only when armed: saves of other threads that run beside it only read the flag.
  const bool injected = gTest.armed;
  if (injected) gTest.armed = false;
  f.file = injected ? openTestStream(f.temporary.fd) : fdopen(f.temporary.fd, "w");
  if (!f.file) {
    f.error = because("cannot write " + f.target, errno);
    removeTemporary(f.temporary);
    return false;
  }
  f.temporary.fd = -1;  // the stream's now
  // A write that fails sets errno; one that fails without saying why is then told from an error
  // number that an earlier call left (see atomicWriteFailed).
  errno = 0;
  return true;
}

bool atomicCommit(AtomicFile& f) {
  if (!f.file) {
    if (f.error.empty()) f.error = "no file was opened for " + f.path;
    return false;
  }
  const bool injected = f.file == gTest.stream;
  int error = 0;
  // A stream may keep its error flag from a write whose call still reported success.
  if (std::ferror(f.file) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && std::fflush(f.file) != 0) error = errno;
  // What stands at the name now decides: it may have been given to something else, or its owner may
  // have changed its access, while the file was written.
  struct stat now;
  const bool exists = lstat(f.target.c_str(), &now) == 0;
  if (error == 0 && exists && !S_ISREG(now.st_mode)) f.error = notRegular(f.target, now.st_mode);
  if (error == 0 && f.error.empty()) f.error = writeTrouble(f.target, exists);
  if (!f.error.empty()) {
    atomicAbort(f);
    return false;
  }
  Placement placement = Placement::rename;
  if (error == 0)
    placement = placeTemporary(descriptorOf(f.file), f.target, exists ? &now : nullptr, f.accessRead ? &f.access : nullptr);
  if (error == 0 && syncFile(f.file) != 0) error = errno;
  if (std::fclose(f.file) != 0 && error == 0) error = errno;
  f.file = nullptr;
  if (error != 0) {
    f.error = because("cannot write " + f.target, error);
    atomicAbort(f);
    return false;
  }
  const TemporaryName pattern = temporariesOf(f.target, TemporaryStyle::visible);
  if (placement == Placement::inPlace) {
    if (!copyIntoTarget(f, now)) return false;
    removeStaleTemporaries(pattern);
    return true;
  }
  const int renamed = renameTemporary(f, injected);
  if (renamed != 0) {
    f.error = because("cannot replace " + f.target, renamed);
    atomicAbort(f);
    return false;
  }
  // The new content stands at the target now, whatever follows.
  const int synced = syncFolderOf(f.target, injected);
  if (synced != 0) {
    f.error = because(f.target + " was replaced, but its folder could not be synced", synced);
    return false;
  }
  removeStaleTemporaries(pattern);
  return true;
}

void atomicAbort(AtomicFile& f) {
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  removeTemporary(f.temporary);
}

bool atomicWriteFailed(AtomicFile& f) {
  f.error = because("cannot write " + f.target, errno != 0 ? errno : EIO);
  atomicAbort(f);
  return false;
}

void reportNotStored(const std::string& path, const std::string& why) {
  std::printf("%s was not stored!\n%s\n", path.c_str(), why.c_str());
}
