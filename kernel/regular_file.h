// Opening outside files for reading: only regular files are opened (a FIFO, a device, a directory or
// a socket, also one reached through a symbolic link, is refused without blocking and unread), and
// whole-file reads never take more than the size the file had when it was opened.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

enum class FileStatus {
  ok,
  cannotOpen,  // missing, no permission, a symbolic-link loop ...
  notRegular,  // a directory, FIFO, device or socket
  tooLarge,    // larger than the reader's limit
  readFailed,
};

// What became of opening or reading a file; problem says why for anything but ok ("a FIFO",
// "No such file or directory", ...).
struct FileResult {
  FileStatus status = FileStatus::ok;
  std::string problem;
  int error = 0;  // the error number of cannotOpen (ENOENT: there is no such file) and readFailed
};

// Opens path read-only when it is a regular file: its type is read from the name first (what is of
// another kind is not opened), then it is opened non-blocking (a FIFO without a writer would block
// for ever otherwise), its type checked again on the descriptor, and made blocking again.
// Returns the descriptor (close-on-exec) and its size, or -1 with result saying why.
int openRegularFile(const std::string& path, int64_t* size, FileResult* result);

// openRegularFile as a stdio stream for reading; null with result saying why.
FILE* openRegularStream(const std::string& path, FileResult* result, int64_t* size = nullptr);

// Reads the whole regular file into contents when it holds at most maxSize bytes; never reads past
// the size it had when opened.
FileResult readRegularFile(const std::string& path, int64_t maxSize, std::string& contents);

// Whether path names a regular file (following links, opening nothing): for names that another
// program opens itself.
FileResult checkRegularFile(const std::string& path);

// What a file of this mode is, for messages: "a directory", "a FIFO", "a device", "a socket", ...
const char* fileKind(mode_t mode);

// "<path> is <problem>, not a regular file\n" on standard output when result is notRegular.
void reportNotRegular(const std::string& path, const FileResult& result);
