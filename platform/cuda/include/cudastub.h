// Test hooks of the CUDA runtime stand-in: failure injection, checks of device memory, a hook on copies,
// the launches' thread limit and the choice of the launch loop's instruction set.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>

// Counted calls: cudaMallocPitch, cudaMemcpy2D, cudaCreateTextureObject, cudaDeviceSynchronize,
// cudaLaunchKernel. Each counted call made since the process started adds 1.
long cudastubCallCount();

// Makes the n-th counted call from now (1 = the next one) return code and do nothing; n <= 0 clears it.
void cudastubFailCall(long n, cudaError_t code);

// True when the padding between the rows of the pitched allocation holding devPtr (the bytes from the
// end of each row to the next pitch boundary) and the slack after its last row still hold the fill
// pattern they got at allocation.
bool cudastubPaddingIntact(const void* devPtr);

// Bytes held by all allocations made so far (device memory is never released).
size_t cudastubAllocatedBytes();

// Makes every cudaMemcpy2D that passed its checks call hook(context) on the calling thread before it
// moves a byte; a null hook clears it.
void cudastubSetCopyHook(void (*hook)(void* context), void* context);

// The threads a launch runs on, the launching one included, for a CUDASTUB_THREADS value (null when
// unset) and the worker pool's thread limit: that limit, lowered to CUDASTUB_THREADS when it holds a
// smaller positive number, never raised.
size_t cudastubLaunchThreadLimit(const char* cudastubThreads, size_t poolThreads);

// The instruction sets the launch loop is built for, the x86-64 baseline first and the widest last.
inline constexpr cudastub::Isa kCudastubIsas[] = {cudastub::Isa::Sse2, cudastub::Isa::Avx2, cudastub::Isa::Avx512};

// Makes later launches run the loop built for isa; false, and nothing changes, when the processor cannot
// run it. Overrides CUDASTUB_ISA; call it while no launch runs.
bool cudastubSetLaunchIsa(cudastub::Isa isa);

// Makes later launches run with the instruction set the process chose at the start (CUDASTUB_ISA's, or
// the widest the processor runs) again; call it while no launch runs.
void cudastubResetLaunchIsa();
