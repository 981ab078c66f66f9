// Comparing whole file contents (videos, FBX files, images, saved texts) so that a failure prints their
// sizes and where they first differ, with a few bytes from there, instead of every byte of both.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/common/read_file.h"

// Up to 16 bytes of bytes from offset at: printable ASCII as it stands, any other byte as \xNN.
inline std::string bytesExcerpt(const std::string& bytes, size_t at) {
  std::string text = "\"";
  const size_t end = std::min(bytes.size(), at + 16);
  for (size_t i = at; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text + (end < bytes.size() ? "\"..." : "\"");
}

// Success when actual holds exactly the bytes of expected; a failure gives both sizes, the first offset
// at which they differ and the bytes of each from there.
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  const size_t common = std::min(actual.size(), expected.size());
  const size_t at = static_cast<size_t>(std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
                                        actual.begin());
  if (at == common && actual.size() == expected.size())
    return ::testing::AssertionSuccess() << "both hold the same " << actual.size() << " bytes";
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; they differ first at offset " << at << ": "
                                       << bytesExcerpt(actual, at) << " where " << bytesExcerpt(expected, at)
                                       << " was expected";
}

// sameBytes for the file at path (read whole; a missing file holds nothing), naming the file.
inline ::testing::AssertionResult fileHolds(const std::string& path, const std::string& expected) {
  ::testing::AssertionResult result = sameBytes(readFile(path), expected);
  return result << " (" << path << ")";
}
