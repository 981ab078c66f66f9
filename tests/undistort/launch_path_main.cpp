// Prints the instruction set that the CUDA stand-in's launches run with in this process, as chosen from
// CUDASTUB_ISA when the first launch asks ("launch path: avx2"); CudaStub.IsaFromTheEnvironment runs it.
#include <cuda_runtime.h>

#include <cstdio>

int main() {
  std::printf("launch path: %s\n", cudastub::isaName(cudastub::launchIsa()));
  return 0;
}
