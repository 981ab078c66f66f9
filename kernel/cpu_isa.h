// Instruction sets that hot loops are built for besides the x86-64 baseline (SSE2): x86-64-v3 (AVX2,
// FMA) and x86-64-v4 (AVX-512). A loop built for each of them from one source gives the same bytes on
// every one when its file is compiled with -ffp-contract=off (no fused multiply-add) and it uses only
// correctly rounded operations (+, -, *, /, sqrt, comparisons); calls into libm stay the same calls.
#pragma once

enum class CpuIsa { Baseline, Avx2, Avx512 };

inline constexpr CpuIsa kCpuIsas[] = {CpuIsa::Baseline, CpuIsa::Avx2, CpuIsa::Avx512};

// True when the processor can run code built for isa.
bool cpuIsaSupported(CpuIsa isa);

// The widest set the processor can run, found once.
CpuIsa widestCpuIsa();

// Body(a...) built for each instruction set: the clones below inline Body whole (flatten), each
// compiled for its set, and runOnCpuIsa calls the one of isa. Body must have internal linkage (in an
// unnamed namespace), so that every file's clones are its own, built with that file's options.
template <auto Body, class... A>
__attribute__((flatten)) void runBaseline(A&&... a) {
  Body(a...);
}

template <auto Body, class... A>
__attribute__((flatten, target("arch=x86-64-v3"))) void runAvx2(A&&... a) {
  Body(a...);
}

template <auto Body, class... A>
__attribute__((flatten, target("arch=x86-64-v4"))) void runAvx512(A&&... a) {
  Body(a...);
}

template <auto Body, class... A>
void runOnCpuIsa(CpuIsa isa, A&&... a) {
  if (isa == CpuIsa::Avx512)
    runAvx512<Body>(a...);
  else if (isa == CpuIsa::Avx2)
    runAvx2<Body>(a...);
  else
    runBaseline<Body>(a...);
}
