// Index checks of the containers: compiled in only for checked (sanitizer) builds.
#pragma once

#ifdef KERNEL_CHECKED
#include <cstdio>
#include <cstdlib>
// Both sides are cast to long long, so a negative signed index is caught even against an unsigned
// count: i = -1, n = 5 prints "index -1 outside [0, 5)" and aborts. The do-while(0) keeps the
// macro a single statement.
#define KERNEL_CHECK_INDEX(i, n)                                                                  \
  do {                                                                                            \
    if (static_cast<long long>(i) < 0 || static_cast<long long>(i) >= static_cast<long long>(n)) {                                                                  \
      std::fprintf(stderr, "%s:%d: index %lld outside [0, %lld)\n", __FILE__, __LINE__,           \
                   static_cast<long long>(i), static_cast<long long>(n));                         \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
#else
// Unchecked builds evaluate neither argument.
#define KERNEL_CHECK_INDEX(i, n) ((void)0)
#endif
