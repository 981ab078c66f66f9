// Helpers of the fuzz targets: the readers that take a path get the input through a file in
// shared memory, one per process and reused for every input.
#pragma once

#include <glob.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// A path in /dev/shm (RAM-backed) named for the process and the given suffix.
inline std::string scratchPath(const char* suffix) {
  return "/dev/shm/bexolant_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + suffix;
}

// Removes every scratch file of this process.
inline void removeScratchFiles() {
  glob_t found{};
  if (glob(scratchPath("*").c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) std::remove(found.gl_pathv[i]);
  globfree(&found);
}

// Replaces the file at path by the bytes; false when it cannot be written.
inline bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = (size == 0 || std::fwrite(data, 1, size, file) == size);
  return (std::fclose(file) == 0) && ok;
}

// Readers print their messages to standard output; a fuzz run sends them to /dev/null.
inline void silenceStdout() {
#ifdef FUZZ_SILENT_STDOUT
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
#endif
}

}  // namespace fuzz
