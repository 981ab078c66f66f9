#include "tracker/video/seek_table_file.h"

#include <unistd.h>

#include <cstdio>

#include "kernel/atomic_file.h"
#include "kernel/child_process.h"
#include "kernel/regular_file.h"

namespace {

constexpr size_t kFingerprintLength = 32;
// Far beyond the body of any real table (a line per key frame); larger files are not trusted.
constexpr int64_t kMaxFileLength = 512LL << 20;

// Writes the fingerprint line and, when the table has entries, its body; false when a write fails.
bool writeTableText(FILE* file, const std::string& fingerprint, const SeekTable& table) {
  if (std::fprintf(file, "%s\n", fingerprint.c_str()) < 0) return false;
  return !table.entries || table.numEntries <= 0 || seek_table_write(file, table) == vsk_success;
}

}  // namespace

SeekTableFileStatus loadSeekTableFile(const std::string& path, const std::string& fingerprint, SeekTable& table,
                                      std::string* why) {
  FileResult opened;
  int64_t size = 0;
  const int fd = openRegularFile(path, &size, &opened);
  if (fd < 0) {
    reportNotRegular(path, opened);
    return SeekTableFileStatus::missing;
  }
  // The fingerprint line first: a file made for another video is not read any further.
  std::string text(kFingerprintLength + 1, '\0');
  text.resize(readFull(fd, &text[0], text.size()));
  bool readError = false;
  const bool matches = fingerprint.size() == kFingerprintLength && text.size() >= kFingerprintLength &&
                       text.compare(0, kFingerprintLength, fingerprint) == 0;
  const bool tooLong = size > kMaxFileLength;
  if (matches && !tooLong && text.size() == kFingerprintLength + 1) {
    // The body, never more than the size the file had when it was opened.
    const size_t start = text.size();
    text.resize(static_cast<size_t>(size));
    const size_t got = start < text.size() ? readFull(fd, &text[start], text.size() - start) : 0;
    readError = start + got < text.size();
    text.resize(start + got);
  }
  close(fd);
  if (readError) return SeekTableFileStatus::missing;
  if (text.size() < kFingerprintLength) return SeekTableFileStatus::shortFingerprint;
  if (!matches) return SeekTableFileStatus::foreign;
  if (tooLong) {
    if (why) *why = "it is larger than any seek table (" + std::to_string(size) + " bytes)";
    return SeekTableFileStatus::malformed;
  }
  if (text.size() <= kFingerprintLength || text[kFingerprintLength] != '\n') {
    if (why) {
      *why = text.size() == kFingerprintLength ? "it holds nothing after the fingerprint"
                                               : "its fingerprint line is longer than 32 characters";
    }
    return SeekTableFileStatus::malformed;
  }
  const size_t bodyStart = kFingerprintLength + 1;
  SeekTable parsed;
  if (seek_table_parse(text.data() + bodyStart, text.size() - bodyStart, parsed, why) != vsk_success) {
    return SeekTableFileStatus::malformed;
  }
  table = parsed;
  return SeekTableFileStatus::valid;
}

bool saveSeekTableFile(const std::string& path, const std::string& fingerprint, const SeekTable& table,
                       std::string* why) {
  AtomicFile f;
  const bool ok =
      atomicOpen(f, path) && (writeTableText(f.file, fingerprint, table) || atomicWriteFailed(f)) && atomicCommit(f);
  if (!ok && why) *why = f.error;
  return ok;
}
