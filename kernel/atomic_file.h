// Replacing a user's file safely: write a temporary file beside it, check every write and the
// close, then rename it over the old file. Until the rename the old file is untouched.
#pragma once

#include <cstdio>
#include <string>

struct AtomicFile {
  FILE* file = nullptr;  // the temporary file, open for writing
  std::string path;      // the file to replace
  std::string tempPath;  // the temporary file beside it
};

// Creates the temporary file beside path; false (nothing created) when that fails.
bool atomicOpen(AtomicFile& f, const std::string& path);

// Flushes, syncs and closes the temporary file and renames it over path; false on any failure,
// in which case the temporary file is removed and path keeps its old content. After a success the
// temporaries of path that killed saves left behind (path + ".tmp" + six letters or digits) are removed.
bool atomicCommit(AtomicFile& f);

// Closes and removes the temporary file; path keeps its old content.
void atomicAbort(AtomicFile& f);

// Test-only failure injection, for proving that an interrupted save loses nothing. The next
// atomicOpen (only that one) gets an unbuffered file, so each fprintf or fputs is one write.
struct AtomicFileTestFault {
  int failingWrite = -1;    // 0-based: this write stores half its bytes, it and every later one fail
                            // with ENOSPC (a disk filling up); -1 for none
  bool failSync = false;    // fsync fails with EIO
  bool failClose = false;   // close fails with EIO
  bool failRename = false;  // rename fails with EXDEV
};
void atomicFileTestArm(const AtomicFileTestFault& fault);
// Writes the last armed file received, the failing ones included.
int atomicFileTestWriteCount();
