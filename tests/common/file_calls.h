// Reading the log of tests/common/file_calls.cpp, which a test program is linked with or preloads into
// the program it runs. Its lines: "rename into DEV INO" for a rename into the folder of that device
// and inode, "fsync folder DEV INO" for a sync of that folder.
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "tests/common/read_file.h"

// Whether the log shows a rename into folder followed by a sync of that folder.
inline bool syncedAfterRenameInto(const std::string& logPath, const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  const std::string id = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  std::istringstream log(readFile(logPath));
  bool renamed = false;
  for (std::string line; std::getline(log, line);) {
    if (line == "rename into " + id) renamed = true;
    if (renamed && line == "fsync folder " + id) return true;
  }
  return false;
}
