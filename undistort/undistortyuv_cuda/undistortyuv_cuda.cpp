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

// The kernel's arithmetic below is written once for a value of one thread (F = float) and, on the CPU
// stand-in, for the values of 16 neighbouring threads as the lanes of a vector (F = cudastub::Floats16; see
// krnlUndistLanes16). Every lane's operations are the scalar ones, in the same order, so both give the
// same bits. These are the conversions they use.
__device__ inline double toDouble(float v) { return static_cast<double>(v); }
__device__ inline float toFloat(double v) { return static_cast<float>(v); }
__device__ inline float toFloat(int v) { return static_cast<float>(v); }
__device__ inline int truncateToInt(float v) { return static_cast<int>(v); }
#if defined(CUDASTUB)
inline cudastub::Doubles16 toDouble(cudastub::Floats16 v) { return __builtin_convertvector(v, cudastub::Doubles16); }
inline cudastub::Floats16 toFloat(cudastub::Doubles16 v) { return __builtin_convertvector(v, cudastub::Floats16); }
inline cudastub::Floats16 toFloat(cudastub::Ints16 v) { return __builtin_convertvector(v, cudastub::Floats16); }
inline cudastub::Ints16 truncateToInt(cudastub::Floats16 v) { return __builtin_convertvector(v, cudastub::Ints16); }
#endif

// Catmull-Rom cubic convolution weights (a = -0.5) of the taps at -1, 0, 1, 2 for a position t past tap 0.
template <class F>
__device__ inline void cubicWeights(F t, F w[4]) {
  const F t2 = t * t;
  const F t3 = t2 * t;
  w[0] = -0.5f * t + t2 - 0.5f * t3;
  w[1] = 1.0f - 2.5f * t2 + 1.5f * t3;
  w[2] = 0.5f * t + 2.0f * t2 - 1.5f * t3;
  w[3] = -0.5f * t2 + 0.5f * t3;
}

// w . p with the first three products summed in single precision and the last one added in double.
template <class F>
__device__ inline F weightedSum(const F w[4], const F p[4]) {
  const F s = w[0] * p[0] + w[1] * p[1] + w[2] * p[2];
  return toFloat(toDouble(s) + toDouble(w[3]) * toDouble(p[3]));
}

// v limited to [lo, hi]; NaN gives lo, as fmaxf then fminf would (an inline helper: no library call per
// pixel on the CPU). Ties of signed zeros may differ from fmaxf, which the integer conversion after makes moot.
template <class F>
__device__ inline F clampf(F v, float lo, float hi) {
  const F atLeastLo = v > lo ? v : lo;
  return atLeastLo < hi ? atLeastLo : hi;
}

// floorf(v) for |v| below 2^31: the truncation toward zero, one less where that lies above v (v below 0 and
// not whole). Exact, in conversions, a compare and an integer step that a host compiler vectorises also
// without SSE4.1's rounding instructions, and without a branch to convert.
template <class F>
__device__ inline F floorToWhole(F v) {
  const auto truncated = truncateToInt(v);
  return toFloat(truncated - (toFloat(truncated) > v ? 1 : 0));
}

// Sample of a plane's texture at whole-number coordinates, as a float. Through int, which the byte widens to
// exactly: a host compiler then keeps the sample in 32-bit lanes from the fetch to the float, instead of
// narrowing it to bytes and widening it back.
__device__ inline float texel(cudaTextureObject_t tex, float x, float y) {
  return static_cast<float>(static_cast<int>(tex2D<unsigned char>(tex, x, y)));
}

// The 4 x 4 taps (x + j, y + k), j and k from 0 to 3, of a plane's texture at whole-number coordinates (far
// below 2^24, so every sum is exact), fetched a row at a time by tapRow.
struct Taps {
  cudaTextureObject_t tex;
  float x, y;
};
__device__ inline Taps tapsAt(cudaTextureObject_t tex, float x, float y) { return Taps{tex, x, y}; }

// Row k of the taps, as floats, into p[0..3].
__device__ inline void tapRow(const Taps& t, int k, float p[4]) {
  const float row = t.y + static_cast<float>(k);
#if defined(CUDASTUB)
  // The stand-in fetches the four neighbours together, each as tex2D would.
  unsigned char b[4];
  tex2DRowOf4(t.tex, t.x, row, b);
  for (int j = 0; j < 4; ++j) p[j] = static_cast<float>(static_cast<int>(b[j]));
#else
  for (int j = 0; j < 4; ++j) p[j] = texel(t.tex, t.x + static_cast<float>(j), row);
#endif
}
#if defined(CUDASTUB)
// The same for 16 threads at once, each lane as above.
inline cudastub::Block16 tapsAt(cudaTextureObject_t tex, cudastub::Floats16 x, cudastub::Floats16 y) {
  return tex2DBlock16(tex, x, y);
}
inline void tapRow(const cudastub::Block16& t, int k, cudastub::Floats16 p[4]) { tex2DBlockRow16(t, k, p); }
#endif

// Weighted sum (by wx) of row k of the taps.
template <class F, class T>
__device__ inline F rowSum(const T& taps, int k, const F wx[4]) {
  F p[4];
  tapRow(taps, k, p);
  return weightedSum(wx, p);
}

// The value, in [0, 255], that krnlUndist writes for the map position (mapX, mapY) in src.
template <class F>
__device__ inline F remapValue(const TexPlane& src, F mapX, F mapY) {
  // Positions beyond the plane read edge texels only, so limiting them to [-1, size] changes no result;
  // it keeps the conversion to an integer defined (also for NaN, which becomes -1).
  const F mx = clampf(mapX, -1.0f, static_cast<float>(src.width));
  const F my = clampf(mapY, -1.0f, static_cast<float>(src.height));
  // Base tap at the sample left of and above the position, so t lies in [0, 1): the cubic is only ever
  // evaluated inside its interval, and taps past the edge read the edge texel through the clamped texture.
  const F bx = floorToWhole(mx);
  const F by = floorToWhole(my);
  F wx[4], wy[4];
  cubicWeights(mx - bx, wx);
  cubicWeights(my - by, wy);
  // The four rows written out rather than looped over, so that a host compiler sees one straight body.
  const auto taps = tapsAt(src.texLayers[0].texObj, bx - 1.0f, by - 1.0f);
  const F rows[4] = {rowSum(taps, 0, wx), rowSum(taps, 1, wx), rowSum(taps, 2, wx), rowSum(taps, 3, wx)};
  return clampf(weightedSum(wy, rows), 0.0f, 255.0f);
}

#if defined(CUDASTUB)
// krnlUndist's threads (x .. x + 15, y) at once, for the stand-in's AVX-512 launch loop; false, and nothing
// done, unless all 16 lie inside dst (threads past its edge do nothing).
__attribute__((target("arch=x86-64-v4"))) bool krnlUndistLanes16(int x, int y, const TexPlane& src,
                                                                       const TexMap& map, const TexPlane& dst) {
  if (y >= dst.height || x + 16 > dst.width) return false;
  cudastub::Floats16 mapX, mapY;
  tex2DRowOf16(map.texLayers[0].texObj, x, y, mapX, mapY);
  const cudastub::Floats16 value = remapValue(src, mapX, mapY);
  storeBytes16(truncateToInt(value),
               dst.texLayers[0].data + static_cast<size_t>(y) * dst.texLayers[0].pitch + static_cast<size_t>(x));
  return true;
}
#endif

// Grid of krnlUndist over an output plane in blocks of 32 x 32 threads: (size + 32) / 32 blocks on each
// axis, so a size that is a multiple of 32 gets one idle column or row of blocks.
dim3 undistGrid(const TexPlane& dst) {
  return dim3((static_cast<unsigned int>(dst.width) + 32u) >> 5, (static_cast<unsigned int>(dst.height) + 32u) >> 5);
}

bool launchUndist(dim3 grid, TexPlane src, TexMap map, TexPlane dst, int line) {
#if defined(CUDASTUB)
  const cudaError_t status = cudastubLaunchLanes16<krnlUndist, krnlUndistLanes16>(grid, dim3(32, 32), src, map, dst);
#else
  const cudaError_t status = launchKernel<krnlUndist>(grid, dim3(32, 32), src, map, dst);
#endif
  return cudaCallOk(status, kFile, line, "krnlUndist<<<grid, block>>>(src, map, dst)");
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
  const float value = remapValue(src, m.x, m.y);
  // Truncation toward zero: 254.99 is stored as 254.
  dst.texLayers[0].data[static_cast<size_t>(y) * dst.texLayers[0].pitch + static_cast<size_t>(x)] =
      static_cast<unsigned char>(truncateToInt(value));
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
