// Huge-page advice for large fresh blocks of memory.
#pragma once

#include <cstddef>

// Asks for the 2 MiB-aligned inside of [p, p + bytes) to be backed by huge pages (a hint the system may
// ignore; call it before the first write): the first writes then cost a page fault per 2 MiB instead of
// one per 4 KiB, which matters on machines where faults are slow.
void adviseHugePages(void* p, size_t bytes);
