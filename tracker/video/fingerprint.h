// Fingerprint of a video file: MD5 over the whole file, or over three 16 MiB pieces of a file of
// 48 MiB or more, followed by the file size.
#pragma once

#include <cstdint>
#include <string>

// Files of at least this many bytes are hashed in three pieces.
constexpr int64_t kFingerprintPieceThreshold = 0x3000000;
// Length of each piece.
constexpr int64_t kFingerprintPieceLength = 0x1000000;

// 32 lowercase hexadecimal digits, or "" when the file cannot be opened or sized.
std::string videoFingerprint(const std::string& path);
