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
