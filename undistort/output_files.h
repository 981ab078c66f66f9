// trebmix's outputs, put in place only by a run that succeeded: each output (the first file and
// every split file) is encoded into a temporary file beside the file it replaces, and all of them are
// put in place at the end of a run in which every encoder ended with code 0 and nothing else failed,
// by the rule every save follows (kernel/file_replace.h): renamed over a file they can carry whole,
// or written into one the user may write but they cannot carry (another owner or group, a second hard
// link, an attribute that cannot be set), each with what the replaced file holds at that moment. A
// run that fails, or is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT, removes its temporaries, so
// earlier files of the same names stay as they were.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "kernel/file_replace.h"
#include "undistort/cmdline.h"

struct OutputFile {
  std::string path;        // as named on the command line, for messages
  std::string target;      // the file put in place: path with its symbolic links followed
  TemporaryName pattern;   // how the temporaries of target are named
  Temporary temporary;     // what the encoder writes; its path is empty when there is none
  bool replacing = false;  // target was a file when the temporary was made
  bool accessRead = false; // and its access could be read then (into access)
  FileAccess access;       // what a new file gets when target went away during the run
  bool started = false;    // an encoder was started on the temporary
  Placement placement = Placement::rename;  // how the temporary takes target's place, decided at the commit
  struct stat status {};   // what target was then, when it existed
};

// The outputs of one run and the thread that removes their temporaries when a signal ends the run.
// Only the main thread changes the files, their temporaries and the encoder's process id, always
// under the mutex; the signal watch only reads them, under the mutex (it removes the temporaries'
// names and ends the encoder, and then the process).
struct OutputSet {
  std::mutex mutex;
  std::vector<OutputFile> files;  // the first output, then the split files in order
  pid_t encoder = -1;             // the running encoder, which the watch ends before removing its file
  sigset_t previousMask{};        // the signal mask before the watch started, restored when it stops
  int signalFd = -1;              // the ending signals that the watch waits for (a signalfd)
  int wakeUp[2] = {-1, -1};       // a pipe: stopSignalWatch closes its write end to end the watch
  pthread_t watch{};
  bool watching = false;
};

// Starts the thread that waits for the ending signals that would end this process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT at their default action and not blocked: one that the user ignores stays ignored,
// also in the child processes): on one it removes every temporary of set and ends the process by
// that signal. Blocks them in this thread (and so in every thread it starts later); child processes
// start with the mask this thread had before. Call before any other thread starts; false (nothing
// changed) when the thread cannot be started.
bool startSignalWatch(OutputSet& set);

// Ends the signal watch and restores the signal mask it found. A signal that came meanwhile and the
// watch did not take acts as it would have without the watch, after the restore.
void stopSignalWatch(OutputSet& set);

// Names the run's outputs with the files they replace or create; false after the message when one
// must not be written (see resolveOutputTarget).
bool planOutputs(const TrebmixSettings& settings, OutputSet& set);

// Creates every output's temporary beside its target: a new file of its own (never one that someone
// placed there), private when it is to replace a file, named like the target plus a random part and
// ending in the target's extension so that ffmpeg picks the same container. False after a message,
// with none of them left.
bool createTemporaries(OutputSet& set);

// Starts the encoder of files[index] on args (its temporary named in them) and records it, so that a
// signal ends it before it could make the removed temporary anew; false when it cannot be started.
bool startOutputEncoder(OutputSet& set, size_t index, const std::vector<std::string>& args, ChildProcess& encoder);

// Closes the encoder's input, waits for it to end, forgets it and returns its wait status.
int finishOutputEncoder(OutputSet& set, ChildProcess& encoder);

// Puts in place every output whose encoder was started; call only when each of them ended with code
// 0 and the run did not fail. First, for every output, everything that can fail before a file is
// written: its temporary is still the one made, its target is still a regular file (or none) that
// this user may write, how the temporary takes its place is decided from what the target holds now
// (placeTemporary: for a rename the temporary gets that access), its data is synced and it is closed.
// Then all are renamed over their targets or written into them in place, and the folders of the
// renamed ones synced. Temporaries of outputs that the run never reached are removed and their
// targets left alone; so are stale temporaries of every target (of killed runs) that no run holds.
// False after a message when a step fails: the temporaries not yet put in place are removed, and
// only a failing rename or copy can leave earlier outputs already put in place (the message names
// them); a failing copy leaves its temporary, which holds the new content, and names it. An ending
// signal that came before the renames ends the process there, as the watch would, with nothing
// replaced.
bool commitOutputs(OutputSet& set);

// Removes every temporary that is left (a failed run's, or none after a commit).
void discardOutputs(OutputSet& set);
