/*
 * Formats printf-style text by retrying vsnprintf with a larger buffer until the whole text fits
 * or the 16 MiB limit is passed.
 */
#include "kernel/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string formatString(const char* format, ...) {
  const size_t limit = 16777216;
  size_t size = 1024;
  std::vector<char> buffer;
  while (size <= limit) {
    buffer.resize(size);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer.data(), size, format, args);
    va_end(args);
    if (n < 0) {
      size *= 2;
      continue;
    }
    if (static_cast<size_t>(n) < size) return std::string(buffer.data());  // up to the first NUL
    // A too-small buffer still returns the full length n, so one retry at n + 1 fits it.
    size = static_cast<size_t>(n) + 1;
  }
  return std::string();
}
