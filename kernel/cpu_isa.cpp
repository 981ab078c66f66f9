/*
 * Tells whether the processor can run code built for each instruction set, and picks the widest
 * such set once, keeping it in a function-local static.
 */
#include "kernel/cpu_isa.h"

bool cpuIsaSupported(CpuIsa isa) {
  switch (isa) {
    case CpuIsa::Baseline:
      return true;  // part of x86-64
    case CpuIsa::Avx2:
      return __builtin_cpu_supports("x86-64-v3");
    case CpuIsa::Avx512:
      return __builtin_cpu_supports("x86-64-v4");
  }
  return false;
}

CpuIsa widestCpuIsa() {
  static const CpuIsa widest = cpuIsaSupported(CpuIsa::Avx512) ? CpuIsa::Avx512
                               : cpuIsaSupported(CpuIsa::Avx2) ? CpuIsa::Avx2
                                                               : CpuIsa::Baseline;
  return widest;
}
