#include "undistort/output_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/format.h"
#include "undistort/output_paths.h"

namespace {

// The longest name of a folder entry (NAME_MAX on Linux file systems).
constexpr size_t kMaxName = 255;
constexpr int kNameAttempts = 100;

// The path of name in the folder of path (a bare name when path has no folder part).
std::string beside(const std::string& path, const std::string& name) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// Six letters or digits that nobody can foresee (the system's random source; the clock and the
// process id only when that fails, where the exclusive creation still keeps the file our own).
std::string randomLetters() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
    for (uint8_t& b : bytes) {  // splitmix64 steps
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

// The temporary's name for a target's file name: "." and the name, ".tmp" and the letters, then the
// name's extension (from its last '.'), which ffmpeg picks the container by. '%' becomes '_' (ffmpeg's
// image muxers read it as a frame-number pattern), and a long name is shortened to fit a folder entry.
std::string temporaryName(const std::string& name, const std::string& letters) {
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  std::string stem = name;
  const size_t fixed = 1 + 4 + letters.size() + extension.size();
  if (fixed < kMaxName && stem.size() > kMaxName - fixed) stem.resize(kMaxName - fixed);
  std::string result = "." + stem + ".tmp" + letters + extension;
  for (char& c : result)
    if (c == '%') c = '_';
  return result;
}

// The signals that end a run and that the watch turns into a removal of the temporaries.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
  return set;
}

// Closes and removes every temporary; the caller holds the set's mutex.
void removeTemporaries(OutputSet& set) {
  for (OutputFile& f : set.files) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    if (!f.tempPath.empty()) unlink(f.tempPath.c_str());
    f.tempPath.clear();
  }
}

// The signal watch: waits for an ending signal, removes the temporaries and ends the process by that
// signal; ends itself when stopSignalWatch asks.
void* watchSignals(void* context) {
  OutputSet& set = *static_cast<OutputSet*>(context);
  const sigset_t signals = endingSignals();
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    std::lock_guard<std::mutex> lock(set.mutex);
    if (set.stopping) return nullptr;
    // An encoder that had not yet opened its file would make it anew; it is still ours to signal (it is
    // collected only under the mutex), and it has ended when waitid returns.
    if (set.encoder > 0 && kill(set.encoder, SIGKILL) == 0) {
      siginfo_t info;
      while (waitid(P_PID, static_cast<id_t>(set.encoder), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }
    removeTemporaries(set);
    // The process ends as it would have without the watch (the mutex stays held: nothing follows).
    signal(received, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, received);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(received);
    _exit(128 + received);  // only when the default action did not end the process
  }
}

// Syncs the folder that holds path, so that a rename in it survives a power cut. File systems that
// cannot sync a folder (EINVAL) keep the rename as they can.
bool syncFolderOf(const std::string& path) {
  const int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

// Gives the file at fd the owner and group of old, or only its group, as far as this process may.
void takeOwnerOf(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return;
  // Otherwise the file keeps this process's owner and group.
}

// Puts one encoded temporary in place; the message when that fails (the caller holds the mutex).
std::string putInPlace(OutputFile& f, mode_t umask) {
  const char* path = f.path.c_str();
  struct stat own, named;
  if (fstat(f.fd, &own) != 0 || lstat(f.tempPath.c_str(), &named) != 0 || own.st_dev != named.st_dev ||
      own.st_ino != named.st_ino)
    return formatString("error: the temporary file %s of %s was moved or replaced during the run\n", f.tempPath.c_str(),
                        path);
  // The permissions of the file it replaces (owner and group first: changing them clears set-id bits),
  // or those of a new file.
  struct stat old;
  mode_t mode = 0666 & ~umask;
  if (lstat(f.target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode))
      return formatString("error: the output file %s is no longer a regular file; it was not replaced\n", path);
    takeOwnerOf(f.fd, old);
    mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return formatString("error: the output file %s cannot be written (%s)\n", path, std::strerror(errno));
  }
  if (fchmod(f.fd, mode) != 0)
    return formatString("error: failed to set the permissions of the output file %s (%s)\n", path,
                        std::strerror(errno));
  if (rename(f.tempPath.c_str(), f.target.c_str()) != 0)
    return formatString("error: failed to put the output file %s in place (%s)\n", path, std::strerror(errno));
  f.tempPath.clear();
  const int closed = close(f.fd);
  f.fd = -1;
  if (closed != 0) return formatString("error: failed to close the output file %s (%s)\n", path, std::strerror(errno));
  if (!syncFolderOf(f.target))
    return formatString("error: failed to sync the folder of the output file %s (%s)\n", path, std::strerror(errno));
  return "";
}

}  // namespace

mode_t readUmaskBeforeThreads() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool startSignalWatch(OutputSet& set) {
  const sigset_t signals = endingSignals();
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &signals, &previous) != 0) return false;
  set.stopping = false;
  if (pthread_create(&set.watch, nullptr, watchSignals, &set) != 0) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  set.watching = true;
  return true;
}

void stopSignalWatch(OutputSet& set) {
  if (!set.watching) return;
  {
    std::lock_guard<std::mutex> lock(set.mutex);
    set.stopping = true;
  }
  pthread_kill(set.watch, SIGTERM);  // wakes the watch, which sees that it is to stop
  pthread_join(set.watch, nullptr);
  set.watching = false;
  const sigset_t signals = endingSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

bool planOutputs(const TrebmixSettings& s, OutputSet& set) {
  std::vector<std::string> paths = {s.outputPath};
  paths.insert(paths.end(), s.splitOutputs.begin(), s.splitOutputs.end());
  std::vector<OutputFile> files;
  for (const std::string& path : paths) {
    OutputTarget target;
    const std::string problem = resolveOutputTarget(path, target);
    if (!problem.empty()) {
      std::printf("%s", problem.c_str());
      return false;
    }
    OutputFile f;
    f.path = path;
    f.target = target.file;
    files.push_back(f);
  }
  std::lock_guard<std::mutex> lock(set.mutex);
  set.files = files;
  return true;
}

bool createTemporaries(OutputSet& set) {
  std::lock_guard<std::mutex> lock(set.mutex);
  for (OutputFile& f : set.files) {
    // O_EXCL: the name must be new, so the file is ours even in a folder that others write to.
    int error = 0;
    for (int attempt = 0; attempt < kNameAttempts && f.fd < 0; ++attempt) {
      const std::string temp = beside(f.target, temporaryName(nameOf(f.target), randomLetters()));
      const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      error = errno;
      if (fd >= 0) {
        f.fd = fd;
        f.tempPath = temp;
      } else if (error != EEXIST) {
        break;
      }
    }
    if (f.fd < 0) {
      std::printf("error: failed to create a temporary file beside the output file %s (%s)\n", f.path.c_str(),
                  std::strerror(error));
      removeTemporaries(set);
      return false;
    }
  }
  return true;
}

bool startOutputEncoder(OutputSet& set, size_t index, const std::vector<std::string>& args, ChildProcess& encoder) {
  std::lock_guard<std::mutex> lock(set.mutex);
  if (!startChild(args, PipeDirection::ToChild, encoder)) return false;
  set.encoder = encoder.pid;
  set.files[index].started = true;
  return true;
}

int finishOutputEncoder(OutputSet& set, size_t index, ChildProcess& encoder) {
  awaitChildEnd(encoder);
  {
    std::lock_guard<std::mutex> lock(set.mutex);
    set.encoder = -1;
  }
  const int status = finishChild(encoder);
  set.files[index].encoded = exitedCleanly(status);
  return status;
}

bool commitOutputs(OutputSet& set) {
  // Every encoded file's data is on the disk before the first rename.
  for (OutputFile& f : set.files) {
    if (!f.started) continue;
    std::string problem;
    if (!f.encoded)
      problem = formatString("error: the encoder of %s did not finish\n", f.path.c_str());
    else if (fsync(f.fd) != 0)
      problem = formatString("error: failed to write the output file %s (%s)\n", f.path.c_str(), std::strerror(errno));
    if (!problem.empty()) {
      std::printf("%s", problem.c_str());
      discardOutputs(set);
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(set.mutex);
  for (OutputFile& f : set.files) {
    if (f.tempPath.empty()) continue;
    if (!f.started) {  // the run ended before this output's split: its earlier file stays
      close(f.fd);
      f.fd = -1;
      unlink(f.tempPath.c_str());
      f.tempPath.clear();
      continue;
    }
    const std::string problem = putInPlace(f, set.umask);
    if (!problem.empty()) {
      std::printf("%s", problem.c_str());
      removeTemporaries(set);
      return false;
    }
  }
  return true;
}

void discardOutputs(OutputSet& set) {
  std::lock_guard<std::mutex> lock(set.mutex);
  removeTemporaries(set);
}
