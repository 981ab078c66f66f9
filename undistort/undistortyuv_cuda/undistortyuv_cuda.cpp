// The frame step on the GPU and the bicubic remapping kernel. Compiled by nvcc for a GPU build, and as
// host C++ against the CUDA runtime stand-in otherwise.
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

#include <cstdio>

#include "undistort/undistortyuv_cuda/gpu_arrays.h"

__attribute__((visibility("default"), used)) int32_t NvOptimusEnablementCuda = 1;

TexPlane srcY, srcU, srcV;
TexPlane dstY, dstU, dstV;
TexMap mapY, mapUV;

namespace {

// Source label of the messages of failed calls made here.
const char kFile[] = "undistortyuv_cuda";

// Catmull-Rom cubic convolution weights (a = -0.5) of the taps at -1, 0, 1, 2 for a position t past tap 0.
__device__ inline void cubicWeights(float t, float w[4]) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  w[0] = -0.5f * t + t2 - 0.5f * t3;
  w[1] = 1.0f - 2.5f * t2 + 1.5f * t3;
  w[2] = 0.5f * t + 2.0f * t2 - 1.5f * t3;
  w[3] = -0.5f * t2 + 0.5f * t3;
}

// w . p with the first three products summed in single precision and the last one added in double.
__device__ inline float weightedSum(const float w[4], const float p[4]) {
  const float s = w[0] * p[0] + w[1] * p[1] + w[2] * p[2];
  return static_cast<float>(static_cast<double>(s) + static_cast<double>(w[3]) * static_cast<double>(p[3]));
}

// v limited to [lo, hi]; NaN gives lo, as fmaxf then fminf would (an inline helper: no library call per
// pixel on the CPU). Ties of signed zeros may differ from fmaxf, which the integer conversion after makes moot.
__device__ inline float clampf(float v, float lo, float hi) {
  const float atLeastLo = v > lo ? v : lo;
  return atLeastLo < hi ? atLeastLo : hi;
}

// floorf(v) for |v| below 2^31: the truncation toward zero, one less where that lies above v (v below 0 and
// not whole). Exact, in conversions, a compare and an integer step that a host compiler vectorises also
// without SSE4.1's rounding instructions, and without a branch to convert.
__device__ inline float floorToWhole(float v) {
  const int truncated = static_cast<int>(v);
  return static_cast<float>(truncated - (static_cast<float>(truncated) > v ? 1 : 0));
}

// Sample of a plane's texture at whole-number coordinates, as a float. Through int, which the byte widens to
// exactly: a host compiler then keeps the sample in 32-bit lanes from the fetch to the float, instead of
// narrowing it to bytes and widening it back.
__device__ inline float texel(cudaTextureObject_t tex, float x, float y) {
  return static_cast<float>(static_cast<int>(tex2D<unsigned char>(tex, x, y)));
}

// Weighted sum (by wx) of the four taps of source row `row` at columns bx - 1 .. bx + 2. The tap coordinates
// are whole numbers far below 2^24, so bx - 1.0f and the others are exact.
__device__ inline float rowSum(cudaTextureObject_t tex, float bx, float row, const float wx[4]) {
#if defined(CUDASTUB)
  // The stand-in fetches the four neighbours together, each as tex2D would.
  unsigned char t[4];
  tex2DRowOf4(tex, bx - 1.0f, row, t);
  const float p[4] = {static_cast<float>(static_cast<int>(t[0])), static_cast<float>(static_cast<int>(t[1])),
                      static_cast<float>(static_cast<int>(t[2])), static_cast<float>(static_cast<int>(t[3]))};
#else
  const float p[4] = {texel(tex, bx - 1.0f, row), texel(tex, bx, row), texel(tex, bx + 1.0f, row),
                      texel(tex, bx + 2.0f, row)};
#endif
  return weightedSum(wx, p);
}

// Grid of krnlUndist over an output plane in blocks of 32 x 32 threads: (size + 32) / 32 blocks on each
// axis, so a size that is a multiple of 32 gets one idle column or row of blocks.
dim3 undistGrid(const TexPlane& dst) {
  return dim3((static_cast<unsigned int>(dst.width) + 32u) >> 5, (static_cast<unsigned int>(dst.height) + 32u) >> 5);
}

bool launchUndist(dim3 grid, TexPlane src, TexMap map, TexPlane dst, int line) {
  return cudaCallOk(launchKernel<krnlUndist>(grid, dim3(32, 32), src, map, dst), kFile, line,
                    "krnlUndist<<<grid, block>>>(src, map, dst)");
}

bool sameSize(const Array2D<uint8_t>& plane, const TexPlane& a) {
  return plane.width == a.width && plane.height == a.height && plane.data() != nullptr;
}

}  // namespace

__global__ void krnlUndist(TexPlane src, TexMap map, TexPlane dst) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  // Threads past the plane's edge do nothing. The bound is written as one for x alone, fixed for the row (the
  // plane's width on its rows, 0 below them): a host compiler running a row of threads as a loop then splits
  // that loop at it into a part that does all the work and a part that does none, and vectorises the first.
  const int rowEnd = y < dst.height ? dst.width : 0;
  if (x >= rowEnd) return;
  const float2 m = tex2D<float2>(map.texLayers[0].texObj, static_cast<float>(x), static_cast<float>(y));
  // Positions beyond the plane read edge texels only, so limiting them to [-1, size] changes no result;
  // it keeps the conversion to an integer defined (also for NaN, which becomes -1).
  const float mx = clampf(m.x, -1.0f, static_cast<float>(src.width));
  const float my = clampf(m.y, -1.0f, static_cast<float>(src.height));
  // Base tap at the sample left of and above the position, so t lies in [0, 1): the cubic is only ever
  // evaluated inside its interval, and taps past the edge read the edge texel through the clamped texture.
  const float bx = floorToWhole(mx);
  const float by = floorToWhole(my);
  float wx[4], wy[4];
  cubicWeights(mx - bx, wx);
  cubicWeights(my - by, wy);
  // The four rows written out rather than looped over, so that a host compiler sees one straight body.
  const cudaTextureObject_t tex = src.texLayers[0].texObj;
  const float rows[4] = {rowSum(tex, bx, by - 1.0f, wx), rowSum(tex, bx, by, wx), rowSum(tex, bx, by + 1.0f, wx),
                         rowSum(tex, bx, by + 2.0f, wx)};
  const float value = clampf(weightedSum(wy, rows), 0.0f, 255.0f);
  // Truncation toward zero: 254.99 is stored as 254.
  dst.texLayers[0].data[static_cast<size_t>(y) * dst.texLayers[0].pitch + static_cast<size_t>(x)] =
      static_cast<unsigned char>(static_cast<int>(value));
}

bool setupGpuBuffers(Vec2i srcLumaSize, Vec2i srcChromaSize, const Array2D<Vec2>& lumaMap,
                     const Array2D<Vec2>& chromaMap) {
  return createTexArray(srcY, srcLumaSize.e[0], srcLumaSize.e[1]) &&
         createTexArray(srcU, srcChromaSize.e[0], srcChromaSize.e[1]) &&
         createTexArray(srcV, srcChromaSize.e[0], srcChromaSize.e[1]) &&
         createTexArray(dstY, lumaMap.width, lumaMap.height) &&
         createTexArray(dstU, chromaMap.width, chromaMap.height) &&
         createTexArray(dstV, chromaMap.width, chromaMap.height) &&
         createTexArray(mapY, lumaMap.width, lumaMap.height) &&
         createTexArray(mapUV, chromaMap.width, chromaMap.height) && uploadTexArray(mapY, lumaMap) &&
         uploadTexArray(mapUV, chromaMap);
}

bool undistortFrameGpu(const Array2D<uint8_t>& hostSrcY, const Array2D<uint8_t>& hostSrcU,
                       const Array2D<uint8_t>& hostSrcV, Array2D<uint8_t>& hostDstY, Array2D<uint8_t>& hostDstU,
                       Array2D<uint8_t>& hostDstV) {
  // The copies take their sizes from the GPU arrays; a host plane of another size would be overrun.
  if (!sameSize(hostSrcY, srcY) || !sameSize(hostSrcU, srcU) || !sameSize(hostSrcV, srcV) ||
      !sameSize(hostDstY, dstY) || !sameSize(hostDstU, dstU) || !sameSize(hostDstV, dstV)) {
    std::printf("error: frame planes do not match the GPU buffers\n");
    return false;
  }
  if (!uploadTexArray(srcY, hostSrcY.data()) || !uploadTexArray(srcU, hostSrcU.data()) ||
      !uploadTexArray(srcV, hostSrcV.data()))
    return false;
  const dim3 lumaGrid = undistGrid(dstY);
  const dim3 chromaGrid = undistGrid(dstU);
  if (!cudaCallOk(cudaDeviceSynchronize(), kFile, __LINE__, "cudaDeviceSynchronize()")) return false;
  if (!launchUndist(lumaGrid, srcY, mapY, dstY, __LINE__) || !launchUndist(chromaGrid, srcU, mapUV, dstU, __LINE__) ||
      !launchUndist(chromaGrid, srcV, mapUV, dstV, __LINE__))
    return false;
  if (!cudaCallOk(cudaDeviceSynchronize(), kFile, __LINE__, "cudaDeviceSynchronize()")) return false;
  if (!downloadTexArray(dstY, hostDstY.data()) || !downloadTexArray(dstU, hostDstU.data()) ||
      !downloadTexArray(dstV, hostDstV.data()))
    return false;
  return cudaCallOk(cudaDeviceSynchronize(), kFile, __LINE__, "cudaDeviceSynchronize()");
}
