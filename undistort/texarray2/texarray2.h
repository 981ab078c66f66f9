// TexArray2: a 2-D image in pitched GPU memory read through a texture object, with its creation, uploads
// and download. Device memory and texture objects are never released; the process end frees them.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include "kernel/array2d.h"

// One image layer: rows of width*N*sizeof(T) bytes, pitch bytes apart, read through texObj.
template <class T>
struct TexLayer {
  size_t pitch = 0;
  T* data = nullptr;
  cudaTextureObject_t texObj{};
};

// An image of width x height pixels with N values of type T each; M equals N. A plain value: copies
// share the device memory, and kernels take it by value.
template <int N, class T, int M>
struct TexArray2 {
  int32_t width = 0;
  int32_t height = 0;
  TexLayer<T> texLayers[1];
  size_t tmp_pitch = 0;
  T* tmp_data = nullptr;  // second pitched buffer of the same size, filled by layersToTmp
};

// The two instances: planes of 8-bit samples, and maps of (source x, source y) float pairs.
using TexPlane = TexArray2<1, unsigned char, 1>;
using TexMap = TexArray2<2, float, 2>;

// Launches Kernel on grid x block with the given arguments (by value) and returns the launch's result.
// On a GPU through the runtime; on the CPU stand-in with the kernel body inlined into its thread loop.
template <auto Kernel, class... A>
cudaError_t launchKernel(dim3 grid, dim3 block, A... args) {
#if defined(CUDASTUB)
  return cudastubLaunch<Kernel>(grid, block, args...);
#else
  void* argv[] = {static_cast<void*>(&args)...};
  return cudaLaunchKernel(Kernel, grid, block, argv, 0, 0);
#endif
}

// True for cudaSuccess; otherwise prints "CUDA error at file:line code=...(name) "callText" " and returns false.
bool cudaCallOk(cudaError_t code, const char* file, int line, const char* callText);

// Sets the size, allocates tmp_data and layer 0 and creates layer 0's texture (clamp addressing, point
// filtering, unnormalised coordinates). False after a reported CUDA failure.
template <int N, class T, int M>
bool createTexArray(TexArray2<N, T, M>& a, int32_t width, int32_t height);

// Copies a host map of src.width x src.height elements of N values of type T into layer 0.
template <int N, class T, int M, class E>
bool uploadTexArray(TexArray2<N, T, M>& dst, const Array2D<E>& src);

// Copies dst.height host rows of dst.width*N values, stored without gaps from src_data, into layer 0.
template <int N, class T, int M>
bool uploadTexArray(TexArray2<N, T, M>& dst, const T* src_data);

// Runs layersToTmp on src, then copies layer 0 into dst_data (src.height rows of src.width*N values, no gaps).
bool downloadTexArray(const TexPlane& src, unsigned char* dst_data);
