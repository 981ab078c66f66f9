// TexArray2 operations and the layersToTmp kernel. Compiled by nvcc for a GPU build, and as host C++
// against the CUDA runtime stand-in otherwise.
#include "undistort/texarray2/texarray2.h"

#include <cstdio>
#include <cstring>

#include "kernel/vec.h"

namespace {

// Source label of the messages of failed calls made here.
const char kFile[] = "undistort/texarray2";

template <class T>
cudaChannelFormatKind channelKind();
template <>
cudaChannelFormatKind channelKind<unsigned char>() {
  return cudaChannelFormatKindUnsigned;
}
template <>
cudaChannelFormatKind channelKind<float>() {
  return cudaChannelFormatKindFloat;
}

// N channels of sizeof(T) bytes each: (8, 0, 0, 0, unsigned) for a plane, (32, 32, 0, 0, float) for a map.
template <int N, class T>
cudaChannelFormatDesc channelFormat() {
  const int bits = 8 * static_cast<int>(sizeof(T));
  return cudaCreateChannelDesc(N > 0 ? bits : 0, N > 1 ? bits : 0, N > 2 ? bits : 0, N > 3 ? bits : 0,
                               channelKind<T>());
}

// Allocates a layer of a.width x a.height pixels and creates its texture.
template <int N, class T, int M>
bool createTexLayer(TexArray2<N, T, M>& a, TexLayer<T>& layer) {
  const size_t rowBytes = static_cast<size_t>(a.width) * N * sizeof(T);
  if (!cudaCallOk(cudaMallocPitch(&layer.data, &layer.pitch, rowBytes, static_cast<size_t>(a.height)), kFile, __LINE__,
                  "cudaMallocPitch(&data, &pitch, width*N*sizeof(T), height)"))
    return false;
  cudaResourceDesc resDesc;
  std::memset(&resDesc, 0, sizeof(resDesc));
  resDesc.resType = cudaResourceTypePitch2D;
  resDesc.res.pitch2D.devPtr = layer.data;
  resDesc.res.pitch2D.desc = channelFormat<N, T>();
  resDesc.res.pitch2D.width = static_cast<size_t>(a.width);
  resDesc.res.pitch2D.height = static_cast<size_t>(a.height);
  resDesc.res.pitch2D.pitchInBytes = layer.pitch;
  cudaTextureDesc texDesc;
  std::memset(&texDesc, 0, sizeof(texDesc));
  texDesc.addressMode[0] = cudaAddressModeClamp;
  texDesc.addressMode[1] = cudaAddressModeClamp;
  texDesc.filterMode = cudaFilterModePoint;
  texDesc.readMode = cudaReadModeElementType;
  texDesc.normalizedCoords = 0;
  return cudaCallOk(cudaCreateTextureObject(&layer.texObj, &resDesc, &texDesc, NULL), kFile, __LINE__,
                    "cudaCreateTextureObject(&texObj, &resDesc, &texDesc, NULL)");
}

}  // namespace

// Copies texel (x, y) of layer 0, read through its texture, into tmp_data.
template <int N, class T, int M>
__global__ void layersToTmp(TexArray2<N, T, M> a) {
  static_assert(N == 1, "layersToTmp copies one value per pixel");
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  // x against a bound fixed for the row (the width on the array's rows, 0 below them): a host compiler
  // running a row of threads as a loop splits it there and vectorises the copy (see krnlUndist).
  const int rowEnd = y < a.height ? a.width : 0;
  if (x >= rowEnd) return;
  const T v = tex2D<T>(a.texLayers[0].texObj, static_cast<float>(x), static_cast<float>(y));
  reinterpret_cast<T*>(reinterpret_cast<char*>(a.tmp_data) + static_cast<size_t>(y) * a.tmp_pitch)[x] = v;
}

bool cudaCallOk(cudaError_t code, const char* file, int line, const char* callText) {
  if (code == cudaSuccess) return true;
  std::printf("CUDA error at %s:%d code=%d(%s) \"%s\" \n", file, line, static_cast<int>(code), cudaGetErrorName(code),
              callText);
  return false;
}

template <int N, class T, int M>
bool createTexArray(TexArray2<N, T, M>& a, int32_t width, int32_t height) {
  a.width = width;
  a.height = height;
  const size_t rowBytes = static_cast<size_t>(width) * N * sizeof(T);
  if (!cudaCallOk(cudaMallocPitch(&a.tmp_data, &a.tmp_pitch, rowBytes, static_cast<size_t>(height)), kFile, __LINE__,
                  "cudaMallocPitch(&tmp_data, &tmp_pitch, width*N*sizeof(T), height)"))
    return false;
  return createTexLayer(a, a.texLayers[0]);
}

template <int N, class T, int M, class E>
bool uploadTexArray(TexArray2<N, T, M>& dst, const Array2D<E>& src) {
  static_assert(sizeof(E) == N * sizeof(T), "a map element holds the N values of a texel");
  const size_t srcWidthInBytes = static_cast<size_t>(src.width) * N * sizeof(T);
  const size_t srcPitchInBytes = srcWidthInBytes;
  return cudaCallOk(cudaMemcpy2D(dst.texLayers[0].data, dst.texLayers[0].pitch, src.data(), srcPitchInBytes,
                                 srcWidthInBytes, static_cast<size_t>(src.height), cudaMemcpyHostToDevice),
                    kFile, __LINE__,
                    "cudaMemcpy2D(dst.texLayers[0].data, dst.texLayers[0].pitch, src.data(), srcPitchInBytes, "
                    "srcWidthInBytes, src.height(), cudaMemcpyHostToDevice)");
}

template <int N, class T, int M>
bool uploadTexArray(TexArray2<N, T, M>& dst, const T* src_data) {
  const size_t srcWidthInBytes = static_cast<size_t>(dst.width) * N * sizeof(T);
  const size_t srcPitchInBytes = srcWidthInBytes;
  return cudaCallOk(cudaMemcpy2D(dst.texLayers[0].data, dst.texLayers[0].pitch, src_data, srcPitchInBytes,
                                 srcWidthInBytes, static_cast<size_t>(dst.height), cudaMemcpyHostToDevice),
                    kFile, __LINE__,
                    "cudaMemcpy2D(dst.texLayers[0].data, dst.texLayers[0].pitch, src_data, srcPitchInBytes, "
                    "srcWidthInBytes, dst.height, cudaMemcpyHostToDevice)");
}

bool downloadTexArray(const TexPlane& src, unsigned char* dst_data) {
#if !defined(CUDASTUB)
  // Nothing reads tmp_data, so on the CPU stand-in, where this copy would cost a tenth of the tool's
  // processor time, it is left out; every output stays the same. A GPU runs it, as the download step has it.
  const dim3 block(16, 16);
  const dim3 grid(static_cast<unsigned int>((src.width + 16) / 16), static_cast<unsigned int>((src.height + 16) / 16));
  if (!cudaCallOk(launchKernel<layersToTmp<1, unsigned char, 1>>(grid, block, src), kFile, __LINE__,
                  "layersToTmp<<<grid, block>>>(src)"))
    return false;
#endif
  const size_t dstPitchInBytes = static_cast<size_t>(src.width) * sizeof(unsigned char);
  return cudaCallOk(cudaMemcpy2D(dst_data, dstPitchInBytes, src.texLayers[0].data, src.texLayers[0].pitch,
                                 dstPitchInBytes, static_cast<size_t>(src.height), cudaMemcpyDeviceToHost),
                    kFile, __LINE__,
                    "cudaMemcpy2D((void*)*out_dst_data, dstPitchInBytes, src.texLayers[0].data, "
                    "src.texLayers[0].pitch, src.width*N*sizeof(T), src.height, cudaMemcpyDeviceToHost)");
}

template bool createTexArray(TexPlane& a, int32_t width, int32_t height);
template bool createTexArray(TexMap& a, int32_t width, int32_t height);
template bool uploadTexArray(TexMap& dst, const Array2D<Vec2>& src);
template bool uploadTexArray(TexPlane& dst, const unsigned char* src_data);
