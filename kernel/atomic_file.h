// Replacing a user's file safely: write a temporary file beside it, check every write and the
// close, and put it in place by the rule of kernel/file_replace.h. A file that the temporary can
// carry whole is replaced: the temporary gets the file's owner, group, permission bits and extended
// attributes (access control lists among them) as they are at that moment, is synced, renamed over
// it, and the folder synced; until the rename the old file is untouched. A file the user may write
// but the temporary cannot carry whole (another owner or group, a second hard link, an attribute
// that cannot be set) is written in place from the synced temporary, keeping all of that and its
// inode; the temporary is then removed, or, when the copy fails, left holding the new content and
// named in the error. Only a regular file is ever written, and only one the user may write; a
// symbolic link is followed to the file it names (which is written, or created when the link
// dangles), so the link stays a link. A new file gets what the system gives any new file (0666 less
// the umask). The process umask is never changed, so saves may run in several threads at once.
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
  bool accessRead = false; // and its access could be read then (into access)
  FileAccess access;       // what a new file gets when target went away during the save
  std::string error;       // why the save failed, one line naming the file; empty while nothing failed
};

// Follows path's links and creates the temporary file beside the file they lead to; false, with
// error set and nothing created, when that is not a regular file or a missing one in an existing
// folder (a directory, FIFO, device, socket, a link loop ...), is a file the user may not write
// (append-only and immutable ones included), or the temporary cannot be made.
// Clears errno on success, so that the reason of a failing write is the write's own.
bool atomicOpen(AtomicFile& f, const std::string& path);

// Flushes the temporary file, decides from what the target holds now how it takes its place
// (placeTemporary, which gives the temporary the target's access for a rename), syncs and closes
// it, and renames it over the target and syncs the target's folder, or writes it into the target
// in place and removes it; false, with error set, on any failure. Up to the rename or the copy the
// target keeps its old content, and the temporary is removed on a failure, except when the copy
// in place fails: the target may then hold part of the new content and the temporary holds all of
// it ("cannot write <target> in place: <reason>; its new content is in <temporary>"). A failing
// folder sync comes after the rename: the target then holds the new content, and the error says so
// ("<target> was replaced, but its folder could not be synced: ..."). After a success the
// temporaries of the target that killed or failed saves left behind (target + ".tmp" + eight
// letters or digits, no longer locked) are removed; those of saves still running stay.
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
