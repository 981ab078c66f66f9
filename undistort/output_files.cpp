#include "undistort/output_files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/format.h"
#include "undistort/output_paths.h"

namespace {

// The signals that end a run, which the watch turns into a removal of the temporaries.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Closes and removes every temporary (main thread, holding the set's mutex).
void removeTemporaries(OutputSet& set) {
  for (OutputFile& f : set.files) removeTemporary(f.temporary);
}

// Ends the process by signal `received` as it would have ended without the watch, after ending the
// encoder and removing the temporaries' names (set's mutex held; it stays held: nothing follows).
[[noreturn]] void endBySignal(OutputSet& set, int received) {
  // An encoder that had not yet opened its file would make it anew; it is still ours to signal (it is
  // collected only after it was forgotten under the mutex), and it has ended when awaitProcessEnd returns.
  if (set.encoder > 0 && kill(set.encoder, SIGKILL) == 0) awaitProcessEnd(set.encoder);
  for (const OutputFile& f : set.files)
    if (!f.temporary.path.empty()) unlink(f.temporary.path.c_str());
  signal(received, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, received);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(received);
  _exit(128 + received);  // only when the default action did not end the process
}

// The ending signal that has come and was not yet taken, or 0 (set's mutex held). Only the holder of
// the mutex takes one, so a signal that came before the commit took the mutex is seen there.
int takeEndingSignal(OutputSet& set) {
  if (set.signalFd < 0) return 0;
  signalfd_siginfo info;
  if (read(set.signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

// The signal watch: waits for an ending signal and ends the process by it; ends when stopSignalWatch
// closes the wake-up pipe (a signal that is also waiting then stays pending, for the restored mask).
void* watchSignals(void* context) {
  OutputSet& set = *static_cast<OutputSet*>(context);
  for (;;) {
    pollfd fds[2] = {{set.wakeUp[0], POLLIN, 0}, {set.signalFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return nullptr;
    std::lock_guard<std::mutex> lock(set.mutex);
    if (const int received = takeEndingSignal(set)) endBySignal(set, received);
  }
}

// Closes the watch's descriptors that are open.
void closeWatch(OutputSet& set) {
  for (int* fd : {&set.signalFd, &set.wakeUp[0], &set.wakeUp[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Everything that can fail before f's temporary takes its target's place: the message when a step
// fails. The temporary is then closed; its lock (a second descriptor, which still reads it) stays
// until it is put in place.
std::string prepareForPlacing(OutputSet& set, OutputFile& f) {
  const char* path = f.path.c_str();
  if (!stillNames(f.temporary.path, f.temporary.fd))
    return formatString("error: the temporary file %s of %s was moved or replaced during the run\n",
                        f.temporary.path.c_str(), path);
  const bool exists = lstat(f.target.c_str(), &f.status) == 0;
  if (!exists && errno != ENOENT)
    return formatString("error: the output file %s cannot be written (%s)\n", path, std::strerror(errno));
  if (exists && !S_ISREG(f.status.st_mode))
    return formatString("error: the output file %s is no longer a regular file; it was not replaced\n", path);
  // Its rights as they are now: a file made read-only (or append-only) during the run is not written.
  const int refused = exists ? writeRefusal(f.target) : 0;
  if (refused != 0)
    return formatString("error: the output file %s cannot be written (%s); it was not replaced\n", path,
                        std::strerror(refused));
  f.placement = placeTemporary(f.temporary.fd, f.target, exists ? &f.status : nullptr, f.accessRead ? &f.access : nullptr);
  if (fsync(f.temporary.fd) != 0)
    return formatString("error: failed to write the output file %s (%s)\n", path, std::strerror(errno));
  std::lock_guard<std::mutex> lock(set.mutex);
  const int closed = close(f.temporary.fd);
  f.temporary.fd = -1;
  if (closed != 0) return formatString("error: failed to close the output file %s (%s)\n", path, std::strerror(errno));
  return "";
}

// Puts f's temporary in place (set's mutex held): 0, or the error number with the message's end in
// trouble. A failed copy in place leaves the temporary, with the new content, and names it.
int putOutputInPlace(OutputFile& f, std::string& trouble) {
  if (f.placement == Placement::rename) return putInPlace(f.temporary, f.target);
  const int error = writeInPlace(f.temporary.lock, f.target, f.status);
  if (error == 0) {
    removeTemporary(f.temporary);
    return 0;
  }
  trouble = "; its new content is in " + f.temporary.path;
  closeTemporary(f.temporary);
  f.temporary.path.clear();  // not removed with the others
  return error;
}

}  // namespace

bool startSignalWatch(OutputSet& set) {
  sigset_t mask;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0) return false;
  // Only the signals that would end the process: one that is ignored, handled or blocked stays so.
  sigset_t signals;
  sigemptyset(&signals);
  bool any = false;
  for (int s : kEndingSignals) {
    struct sigaction action;
    if (sigaction(s, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL ||
        sigismember(&mask, s) == 1)
      continue;
    sigaddset(&signals, s);
    any = true;
  }
  set.previousMask = mask;
  if (!any) return true;  // nothing to watch
  set.signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (set.signalFd < 0 || pipe2(set.wakeUp, O_CLOEXEC) != 0) {
    closeWatch(set);
    return false;
  }
  setChildSignalMask(&mask);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    setChildSignalMask(nullptr);
    closeWatch(set);
    return false;
  }
  if (pthread_create(&set.watch, nullptr, watchSignals, &set) != 0) {
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    setChildSignalMask(nullptr);
    closeWatch(set);
    return false;
  }
  set.watching = true;
  return true;
}

void stopSignalWatch(OutputSet& set) {
  if (!set.watching) return;
  close(set.wakeUp[1]);
  set.wakeUp[1] = -1;
  pthread_join(set.watch, nullptr);
  set.watching = false;
  closeWatch(set);
  setChildSignalMask(nullptr);
  // A signal still pending is no longer blocked now: it ends the process, as it would have.
  pthread_sigmask(SIG_SETMASK, &set.previousMask, nullptr);
}

bool planOutputs(const TrebmixSettings& s, OutputSet& set) {
  std::vector<std::string> paths = {s.outputPath};
  paths.insert(paths.end(), s.splitOutputs.begin(), s.splitOutputs.end());
  std::vector<OutputFile> files;
  for (const std::string& path : paths) {
    OutputFile f;
    const std::string problem = resolveOutputTarget(path, f.target);
    if (!problem.empty()) {
      std::printf("%s", problem.c_str());
      return false;
    }
    f.path = path;
    f.pattern = temporariesOf(f.target, TemporaryStyle::hiddenWithExtension);
    files.push_back(f);
  }
  std::lock_guard<std::mutex> lock(set.mutex);
  set.files = files;
  return true;
}

bool createTemporaries(OutputSet& set) {
  std::lock_guard<std::mutex> lock(set.mutex);
  for (OutputFile& f : set.files) {
    struct stat st;
    f.replacing = lstat(f.target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    AccessProblem unread;
    f.accessRead = f.replacing && readAccess(f.target, st, f.access, unread);
    if (!createTemporary(f.pattern, f.replacing, f.temporary)) {
      std::printf("error: failed to create a temporary file beside the output file %s (%s)\n", f.path.c_str(),
                  std::strerror(errno));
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

int finishOutputEncoder(OutputSet& set, ChildProcess& encoder) {
  awaitChildEnd(encoder);
  {
    std::lock_guard<std::mutex> lock(set.mutex);
    set.encoder = -1;
  }
  return finishChild(encoder);
}

bool commitOutputs(OutputSet& set) {
  for (OutputFile& f : set.files) {
    if (!f.started) continue;
    const std::string problem = prepareForPlacing(set, f);
    if (!problem.empty()) {
      std::printf("%s", problem.c_str());
      discardOutputs(set);
      return false;
    }
  }
  // Only here are files replaced; the names of those already put in place go into a failure's message.
  // An ending signal that came before (the watch may not have taken it yet) ends the run here, with
  // nothing replaced; one that comes during the renames waits for the mutex, and acts after them.
  std::string placed;
  std::unique_lock<std::mutex> lock(set.mutex);
  if (const int received = takeEndingSignal(set)) endBySignal(set, received);
  for (OutputFile& f : set.files) {
    if (!f.started) continue;
    std::string trouble;
    const int error = putOutputInPlace(f, trouble);
    if (error != 0) {
      std::printf("error: failed to put the output file %s in place (%s)%s%s%s\n", f.path.c_str(),
                  std::strerror(error), trouble.c_str(), placed.empty() ? "" : "; already put in place: ",
                  placed.c_str());
      removeTemporaries(set);
      return false;
    }
    placed += (placed.empty() ? "" : ", ") + f.path;
  }
  removeTemporaries(set);  // the temporaries of outputs whose split the run never reached
  lock.unlock();
  for (const OutputFile& f : set.files) {
    if (!f.started || f.placement != Placement::rename) continue;
    const int error = syncFolder(folderOf(f.target));
    if (error != 0) {
      std::printf("error: failed to sync the folder of the output file %s (%s)\n", f.path.c_str(),
                  std::strerror(error));
      return false;
    }
  }
  for (const OutputFile& f : set.files) removeStaleTemporaries(f.pattern);
  return true;
}

void discardOutputs(OutputSet& set) {
  std::lock_guard<std::mutex> lock(set.mutex);
  removeTemporaries(set);
}
