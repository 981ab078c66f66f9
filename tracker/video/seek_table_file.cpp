#include "tracker/video/seek_table_file.h"

#include <cstdio>

#include "kernel/atomic_file.h"

namespace {

constexpr size_t kFingerprintLength = 32;
// Far beyond the body of any real table (a line per key frame); larger files are not trusted.
constexpr long kMaxFileLength = 512L << 20;

}  // namespace

SeekTableFileStatus loadSeekTableFile(const std::string& path, const std::string& fingerprint, SeekTable& table) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return SeekTableFileStatus::missing;
  std::string text;
  char buffer[65536];
  size_t n = 0;
  bool tooLong = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
    if (text.size() > static_cast<size_t>(kMaxFileLength)) {
      tooLong = true;
      break;
    }
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) return SeekTableFileStatus::missing;
  if (text.size() < kFingerprintLength) return SeekTableFileStatus::shortFingerprint;
  if (fingerprint.size() != kFingerprintLength || text.compare(0, kFingerprintLength, fingerprint) != 0) {
    return SeekTableFileStatus::foreign;
  }
  if (tooLong || text.size() <= kFingerprintLength || text[kFingerprintLength] != '\n') {
    return SeekTableFileStatus::malformed;
  }
  const size_t bodyStart = kFingerprintLength + 1;
  SeekTable parsed;
  if (seek_table_parse(text.data() + bodyStart, text.size() - bodyStart, parsed) != vsk_success) {
    return SeekTableFileStatus::malformed;
  }
  table = parsed;
  return SeekTableFileStatus::valid;
}

bool saveSeekTableFile(const std::string& path, const std::string& fingerprint, const SeekTable& table) {
  AtomicFile file;
  if (!atomicOpen(file, path)) return false;
  bool ok = std::fprintf(file.file, "%s\n", fingerprint.c_str()) >= 0;
  if (ok && table.entries && table.numEntries > 0) ok = seek_table_write(file.file, table) == vsk_success;
  if (!ok) {
    atomicAbort(file);
    return false;
  }
  return atomicCommit(file);
}
