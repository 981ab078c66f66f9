#include "tracker/video/fingerprint.h"

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <new>

#include "kernel/regular_file.h"
#include "tracker/video/md5.h"

namespace {

constexpr size_t kChunk = 1 << 20;

// Feeds up to length bytes from offset; stops at the end of the file or at a failed read.
void hashPiece(FILE* file, int64_t offset, int64_t length, Md5Context& md5, uint8_t* buffer) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return;
  while (length > 0) {
    const size_t want = length < static_cast<int64_t>(kChunk) ? static_cast<size_t>(length) : kChunk;
    const size_t got = std::fread(buffer, 1, want, file);
    md5Update(md5, buffer, got);
    if (got < want) return;
    length -= static_cast<int64_t>(got);
  }
}

}  // namespace

std::string videoFingerprint(const std::string& path) {
  // Only a regular file has a fingerprint: a FIFO or device would block or never end.
  int64_t size = 0;
  FILE* file = openRegularStream(path, nullptr, &size);
  if (!file) return "";
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunk]);
  if (!buffer) {
    std::fclose(file);
    return "";
  }
  Md5Context md5;
  md5Init(md5);
  if (size >= kFingerprintPieceThreshold) {
    // The third piece ends one byte before the end: the last byte is never hashed, and stored
    // seek-table files depend on exactly these offsets.
    hashPiece(file, 0, kFingerprintPieceLength, md5, buffer.get());
    hashPiece(file, size / 2, kFingerprintPieceLength, md5, buffer.get());
    hashPiece(file, size - kFingerprintPieceLength - 1, kFingerprintPieceLength, md5, buffer.get());
  } else {
    hashPiece(file, 0, size, md5, buffer.get());
  }
  std::fclose(file);
  uint8_t sizeBytes[8];
  for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
  md5Update(md5, sizeBytes, sizeof sizeBytes);
  uint8_t digest[16];
  md5Final(md5, digest);
  char hex[33];
  md5Hex(digest, hex);
  return hex;
}
