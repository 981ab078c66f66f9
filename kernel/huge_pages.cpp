/*
 * Advises huge pages only for the whole 2 MiB-aligned pages inside a block.
 */
#include "kernel/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void adviseHugePages(void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(1) << 21;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  // For example, p = 0x1FF000 with 4 MiB gives begin 0x200000 and end 0x400000: one huge page.
  const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
