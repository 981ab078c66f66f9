// trebmix's outputs, replaced only by a run that succeeded: each output (the first file and every
// split file) is encoded into a temporary file beside the file it replaces, and all of them are put
// in place at the end of a run in which every encoder ended with code 0 and nothing else failed. A
// run that fails, or is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT, removes its temporaries, so
// earlier files of the same names stay as they were.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "undistort/cmdline.h"

struct OutputFile {
  std::string path;      // as named on the command line, for messages
  std::string target;    // the file put in place: path with its symbolic links followed
  std::string tempPath;  // the temporary beside target that the encoder writes; empty when there is none
  int fd = -1;           // the temporary, held open from its creation until it is put in place or removed
  bool started = false;  // an encoder was started on the temporary
  bool encoded = false;  // and it ended with code 0
};

// The outputs of one run and the thread that removes their temporaries when a signal ends the run.
// The signal watch reads the files' tempPath and fd and the encoder's process id under the mutex, so
// everything that creates, renames or removes a temporary, or starts or collects an encoder, holds it.
struct OutputSet {
  std::mutex mutex;
  std::vector<OutputFile> files;  // the first output, then the split files in order
  mode_t umask = 022;             // the process umask (a new output gets 0666 & ~umask)
  pid_t encoder = -1;             // the running encoder, which the watch ends before removing its file
  pthread_t watch{};
  bool watching = false;
  bool stopping = false;  // set under the mutex when the watch is asked to end
};

// Reads the process umask by setting it and setting it back: only while this is the one thread.
mode_t readUmaskBeforeThreads();

// Blocks the ending signals in this thread (and so in every thread it starts later; child processes
// get them back) and starts the thread that waits for them: on a signal it removes every temporary of
// set and ends the process by that signal. Call before any other thread starts; false (nothing
// changed) when the thread cannot be started.
bool startSignalWatch(OutputSet& set);

// Ends the signal watch and unblocks the signals again (one that came meanwhile then acts as usual).
void stopSignalWatch(OutputSet& set);

// Names the run's outputs with the files they replace or create; false after the message when one
// must not be written (see resolveOutputTarget).
bool planOutputs(const TrebmixSettings& settings, OutputSet& set);

// Creates every output's temporary beside its target: a new file of its own (never one that someone
// placed there), named like the target plus a random part and ending in the target's extension so
// that ffmpeg picks the same container. False after a message, with none of them left.
bool createTemporaries(OutputSet& set);

// Starts the encoder of files[index] on args (its temporary named in them) and records it, so that a
// signal ends it before it could make the removed temporary anew; false when it cannot be started.
bool startOutputEncoder(OutputSet& set, size_t index, const std::vector<std::string>& args, ChildProcess& encoder);

// Closes the encoder's input, waits for it to end, forgets it and returns its wait status; marks
// files[index] encoded when it ended with code 0.
int finishOutputEncoder(OutputSet& set, size_t index, ChildProcess& encoder);

// Puts every output whose encoder ended with code 0 in place: syncs its data, gives it the replaced
// file's permission bits (and owner and group where allowed) or those of a new file, renames it over
// its target and syncs the folder. Temporaries of outputs that the run never reached are removed and
// their targets left alone. False after a message when any step fails; the temporaries not yet renamed
// are then removed.
bool commitOutputs(OutputSet& set);

// Removes every temporary that is left (a failed run's, or none after a commit).
void discardOutputs(OutputSet& set);
