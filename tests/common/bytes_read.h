// How many bytes this process has read, for tests that a reader leaves a file unread.
#pragma once

#include <fstream>
#include <string>

// Bytes read through system calls so far (rchar of /proc/self/io, which counts every read, from
// files, pipes and the proc file itself); -1 when unknown.
inline long long bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}
