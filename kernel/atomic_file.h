// Replacing a user's file safely: write a temporary file beside it, check every write and the
// close, rename it over the old file and sync the folder. Until the rename the old file is
// untouched. Only a regular file is ever replaced, and only one the user may write; a symbolic link
// is followed to the file it names (which is replaced, or created when the link dangles), so the
// link stays a link. The replaced file keeps its owner, group, permission bits and extended
// attributes (access control lists among them); where they cannot all be kept the save is refused
// (see giveAccess). A new file gets what the system gives any new file (0666 less the umask). The
// process umask is never changed, so saves may run in several threads at once.
#pragma once

#include <cstdio>
#include <string>

#include "kernel/file_replace.h"

struct AtomicFile {
  FILE* file = nullptr;    // the temporary file, open for writing; it owns the descriptor
  std::string path;        // the name the caller saves to
  std::string target;      // the file replaced: path, or the file its symbolic links lead to
  Temporary temporary;     // the temporary's name and lock (its descriptor is the stream's)
  bool replacing = false;  // target was a file when the save began
  FileAccess access;       // its access then, which the temporary gets
  std::string error;       // why the save failed, one line naming the file; empty while nothing failed
};

// Follows path's links and creates the temporary file beside the file they lead to; false, with
// error set and nothing created, when that is not a regular file or a missing one in an existing
// folder (a directory, FIFO, device, socket, a link loop ...), is a file the user may not write or
// whose access the temporary cannot be given, or the temporary cannot be made.
// Clears errno on success, so that the reason of a failing write is the write's own.
bool atomicOpen(AtomicFile& f, const std::string& path);

// Flushes the temporary file, gives it the replaced file's access again (a write may have cleared
// its set-ID bits), syncs and closes it, renames it over the target and syncs the target's
// folder; false, with error set, on any failure. The temporary file never outlives a failure, and
// up to the rename the target keeps its old content. A failing folder sync comes after the rename:
// the target then holds the new content, and the error says so ("<target> was replaced, but its
// folder could not be synced: ..."). After a success the temporaries of the target that killed
// saves left behind (target + ".tmp" + eight letters or digits, no longer locked) are removed;
// those of saves still running stay.
bool atomicCommit(AtomicFile& f);

// Closes and removes the temporary file; the target keeps its old content.
void atomicAbort(AtomicFile& f);

// atomicAbort after a failed write, with error saying why (from errno, or EIO when the write set
// none). Returns false.
bool atomicWriteFailed(AtomicFile& f);

// "<path> was not stored!\n" and the reason line on standard output, in one call so that saves of
// other threads do not come between the two lines.
void reportNotStored(const std::string& path, const std::string& why);

// Test-only failure injection, for proving that an interrupted save loses nothing. The next
// atomicOpen (only that one) gets an unbuffered file, so each fprintf or fputs is one write.
struct AtomicFileTestFault {
  int failingWrite = -1;        // 0-based: this write stores half its bytes, it and every later one fail
                                // with ENOSPC (a disk filling up); -1 for none
  bool failSync = false;        // fsync fails with EIO
  bool failClose = false;       // close fails with EIO
  bool failRename = false;      // rename fails with EXDEV
  bool failFolderSync = false;  // the folder's fsync after the rename fails with EIO
  bool silentWrite = false;     // the failing writes leave errno as it was instead of ENOSPC
};
void atomicFileTestArm(const AtomicFileTestFault& fault);
// Writes the last armed file received, the failing ones included.
int atomicFileTestWriteCount();
