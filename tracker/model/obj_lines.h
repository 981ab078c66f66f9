// OBJ and material text for tinyobjloader's readers: split into lines the way they read them, in
// pieces of bounded size, so that a file can be looked over before the loader allocates anything for
// it; and handed to them from memory.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

// An input stream buffer over text held in memory, without a copy of it.
struct TextBuffer : std::streambuf {
  explicit TextBuffer(std::string& text) { setg(&text[0], &text[0], &text[0] + text.size()); }
};

// Lines of a text fed in pieces: "\n", "\r" and "\r\n" each end a line, and a last line without an
// end counts when it is not empty (as tinyobjloader's line reader has it). Lines are numbered from
// 1, blank ones included. A line longer than maxLength is not kept: feeding stops there and
// tooLongLine holds its number.
struct LineSplitter {
  size_t maxLength;
  std::string line;            // the line being gathered
  size_t lineNumber = 0;       // of the last line handed out (or refused)
  size_t tooLongLine = 0;      // number of the first line longer than maxLength; 0 when none
  bool afterReturn = false;    // the last character fed was a '\r'

  explicit LineSplitter(size_t maxLength) : maxLength(maxLength) { line.reserve(maxLength < 256 ? maxLength : 256); }

  // Hands every line completed by data[0, n) to onLine(const std::string& line, size_t number);
  // false once a line is longer than maxLength.
  template <class OnLine>
  bool feed(const char* data, size_t n, OnLine&& onLine) {
    if (tooLongLine) return false;
    size_t i = 0;
    if (n > 0 && afterReturn && data[0] == '\n') i = 1;  // the second half of a "\r\n"
    afterReturn = false;
    while (i < n) {
      size_t end = i;
      while (end < n && data[end] != '\n' && data[end] != '\r') ++end;
      if (line.size() + (end - i) > maxLength) {
        tooLongLine = lineNumber + 1;
        return false;
      }
      line.append(data + i, end - i);
      if (end == n) break;
      onLine(line, ++lineNumber);
      line.clear();
      if (data[end] == '\r') {
        if (end + 1 == n) {
          afterReturn = true;
        } else if (data[end + 1] == '\n') {
          ++end;
        }
      }
      i = end + 1;
    }
    return true;
  }

  // Hands out the last line when the text does not end with a line end.
  template <class OnLine>
  void finish(OnLine&& onLine) {
    if (!tooLongLine && !line.empty()) onLine(line, ++lineNumber);
    line.clear();
  }
};
