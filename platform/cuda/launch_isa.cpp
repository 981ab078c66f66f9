// The instruction set that launches run with: the widest the processor has, or the one CUDASTUB_ISA names.
#include <cuda_runtime.h>
#include <cudastub.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/cpu_isa.h"

namespace {

cudastub::Isa widestSupported() {
  return cudastub::isaSupported(cudastub::Isa::Avx512) ? cudastub::Isa::Avx512
         : cudastub::isaSupported(cudastub::Isa::Avx2) ? cudastub::Isa::Avx2
                                                       : cudastub::Isa::Sse2;
}

// The widest supported set, or the one CUDASTUB_ISA names when the processor can run it.
cudastub::Isa isaFromEnvironment() {
  const cudastub::Isa widest = widestSupported();
  const char* text = std::getenv("CUDASTUB_ISA");
  if (!text || !*text) return widest;
  for (cudastub::Isa isa : kCudastubIsas) {
    if (std::strcmp(text, cudastub::isaName(isa)) != 0) continue;
    if (cudastub::isaSupported(isa)) return isa;
    std::fprintf(stderr, "cudastub: this processor cannot run CUDASTUB_ISA=%s; using %s\n", text,
                 cudastub::isaName(widest));
    return widest;
  }
  std::fprintf(stderr, "cudastub: CUDASTUB_ISA=%s is not one of sse2, avx2, avx512; using %s\n", text,
               cudastub::isaName(widest));
  return widest;
}

// The set chosen at the start, read from the environment once.
cudastub::Isa initialIsa() {
  static const cudastub::Isa isa = isaFromEnvironment();
  return isa;
}

// The chosen set; read at every launch, changed only by cudastubSetLaunchIsa and cudastubResetLaunchIsa.
std::atomic<cudastub::Isa>& chosen() {
  static std::atomic<cudastub::Isa> isa{initialIsa()};
  return isa;
}

}  // namespace

namespace cudastub {

bool isaSupported(Isa isa) {
  switch (isa) {
    case Isa::Sse2:
      return cpuIsaSupported(CpuIsa::Baseline);
    case Isa::Avx2:
      return cpuIsaSupported(CpuIsa::Avx2);
    case Isa::Avx512:
      return cpuIsaSupported(CpuIsa::Avx512);
  }
  return false;
}

const char* isaName(Isa isa) {
  switch (isa) {
    case Isa::Sse2:
      return "sse2";
    case Isa::Avx2:
      return "avx2";
    case Isa::Avx512:
      return "avx512";
  }
  return "?";
}

Isa launchIsa() { return chosen().load(std::memory_order_relaxed); }

}  // namespace cudastub

bool cudastubSetLaunchIsa(cudastub::Isa isa) {
  if (!cudastub::isaSupported(isa)) return false;
  chosen().store(isa, std::memory_order_relaxed);
  return true;
}

void cudastubResetLaunchIsa() { chosen().store(initialIsa(), std::memory_order_relaxed); }
