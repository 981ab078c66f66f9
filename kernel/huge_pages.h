// Huge-page advice for large fresh blocks of memory.
#pragma once

#include <cstddef>

#include "kernel/array2d.h"

// Asks for the 2 MiB-aligned inside of [p, p + bytes) to be backed by huge pages (a hint the system may
// ignore; call it before the first write): the first writes then cost a page fault per 2 MiB instead of
// one per 4 KiB, which matters on machines where faults are slow.
void adviseHugePages(void* p, size_t bytes);

// The same advice for the elements of a fresh Array2D.
template <class T>
void adviseHugePages(Array2D<T>& a) {
  adviseHugePages(a.data(), static_cast<size_t>(a.width) * a.height * sizeof(T));
}
