#include "tracker/video/seek_table_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kFingerprintLength = 32;
// Far beyond the body of any real table (a line per key frame); larger files are not trusted.
constexpr long kMaxFileLength = 512L << 20;

std::atomic<unsigned> gTemporaryCounter{0};

// Creates a new temporary file beside path, open for writing; null on failure.
FILE* createTemporary(const std::string& path, std::string& temporaryPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(getpid()), gTemporaryCounter.fetch_add(1));
    temporaryPath = path + suffix;
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
      close(fd);
      unlink(temporaryPath.c_str());
    }
    return file;
  }
  return nullptr;
}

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
  std::string temporaryPath;
  FILE* file = createTemporary(path, temporaryPath);
  if (!file) return false;
  bool ok = std::fprintf(file, "%s\n", fingerprint.c_str()) >= 0;
  if (ok && table.entries && table.numEntries > 0) ok = seek_table_write(file, table) == vsk_success;
  ok = ok && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  ok = (std::fclose(file) == 0) && ok;
  ok = ok && std::rename(temporaryPath.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporaryPath.c_str());
  return ok;
}
