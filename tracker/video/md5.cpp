/*
 * Implements the MD5 digest: md5Init sets the chaining words and zeroes the bit count, md5Update
 * appends bytes to a 64-byte buffer and runs transform on each full block while keeping a 64-bit
 * running bit count, and md5Final pads, appends that count, writes the digest and wipes the
 * context. md5Hex turns a digest into 32 lowercase hex digits. The required order is md5Init, any
 * number of md5Update calls, then md5Final once. Final zeroes the context rather than
 * reinitialising it, so md5Init must run again before the context is reused.
 */
#include "tracker/video/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// n must lie in 1 .. 31, since a shift by 32 is undefined; every kShift entry is within 4 .. 23.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and the constants floor(abs(sin(i + 1)) * 2^32).
// clang-format off
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// clang-format on

// Mixes one 64-byte block into the chaining words.
void transform(uint32_t state[4], const uint8_t block[64]) {
  // The block is read as sixteen little-endian 32-bit words.
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each quarter of the 64 steps uses its own boolean function and message-word order. The first
  // step of each quarter reads word 0, (5*16+1)%16 = 1, (3*32+5)%16 = 5 and (7*48)%16 = 0.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t rotated = b + rotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    // The four registers rotate one place per step, with b taking the new value.
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  // The block's result is added into the chaining words, wrapping modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5Init(Md5Context& ctx) {
  ctx.count[0] = 0;
  ctx.count[1] = 0;
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void md5Update(Md5Context& ctx, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Bytes already waiting in the buffer, read from the bit count before this call's length is
  // added.
  size_t used = (ctx.count[0] >> 3) & 63;
  // The bit count is 64 bits wide, kept as two words.
  const uint64_t bits =
      ((static_cast<uint64_t>(ctx.count[1]) << 32) | ctx.count[0]) + (static_cast<uint64_t>(length) << 3);
  // E.g. 3 bytes fed to a fresh context give bits = 24, so count[0] = 24 and count[1] = 0.
  ctx.count[0] = static_cast<uint32_t>(bits);
  ctx.count[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    const size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(ctx.buffer + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    if (used == 64) {
      transform(ctx.state, ctx.buffer);
      used = 0;
    }
  }
}

// The length bytes are taken before padding, because the padding's own md5Update calls advance the
// count.
void md5Final(Md5Context& ctx, uint8_t digest[16]) {
  uint8_t lengthBytes[8];
  for (int i = 0; i < 4; ++i) {
    lengthBytes[i] = static_cast<uint8_t>(ctx.count[0] >> (8 * i));
    lengthBytes[4 + i] = static_cast<uint8_t>(ctx.count[1] >> (8 * i));
  }
  // Pad with 0x80 and zeros to 56 bytes modulo 64, then append the bit count.
  static const uint8_t padding[64] = {0x80};
  const size_t used = (ctx.count[0] >> 3) & 63;
  // The padding brings the total to 56 modulo 64: used 55 adds 1 byte, used 56 adds 64, giving 120
  // and then 128 after the 8 length bytes.
  md5Update(ctx, padding, used < 56 ? 56 - used : 120 - used);
  md5Update(ctx, lengthBytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(ctx.state[i] >> (8 * k));
  }
  std::memset(&ctx, 0, sizeof ctx);
}

void md5Hex(const uint8_t digest[16], char hex[33]) {
  // Each snprintf writes two digits and a NUL that the next pair overwrites; the final NUL is set
  // explicitly afterwards.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  hex[32] = '\0';
}
