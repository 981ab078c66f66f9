// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t count[2];   // number of bits fed, low word first
  uint32_t state[4];   // chaining words A, B, C, D
  uint8_t buffer[64];  // bytes of the block being filled
};

// Starts a computation.
void md5Init(Md5Context& ctx);
// Feeds length bytes.
void md5Update(Md5Context& ctx, const void* data, size_t length);
// Pads, finishes and writes the 16 digest bytes; ctx must be started again before reuse.
void md5Final(Md5Context& ctx, uint8_t digest[16]);
// The 16 digest bytes as 32 lowercase hexadecimal digits.
void md5Hex(const uint8_t digest[16], char hex[33]);
