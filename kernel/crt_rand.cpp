#include "kernel/crt_rand.h"

#include <atomic>
#include <cstdint>

namespace {
// Draws happen on the main thread; the atomic only keeps a stray concurrent draw well defined.
std::atomic<uint32_t> crtState{1};
}  // namespace

int crtRand() {
  const uint32_t next = crtState.load(std::memory_order_relaxed) * 214013u + 2531011u;
  crtState.store(next, std::memory_order_relaxed);
  return static_cast<int>((next >> 16) & 0x7FFFu);
}

void crtSrand(unsigned int seed) { crtState.store(seed, std::memory_order_relaxed); }
