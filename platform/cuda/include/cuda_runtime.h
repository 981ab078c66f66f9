// CPU stand-in for the part of the CUDA runtime that trebmix calls: pitched device memory, 2D copies,
// texture objects over pitched memory (clamp addressing, point filtering, unnormalised coordinates),
// grid launches that run the blocks in parallel on the CPU's cores, device synchronisation and error
// names. "Device" memory is host memory owned by the stand-in, so kernels run as plain functions.
// Test hooks (call failure injection, padding checks) are in cudastub.h.
#pragma once

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

// Result codes of the runtime calls (the subset this stand-in can return).
enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidPitchValue = 12,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidTexture = 18,
  cudaErrorInvalidChannelDescriptor = 20,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidFilterSetting = 26,
  cudaErrorInvalidNormSetting = 27,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorLaunchFailure = 719,
  cudaErrorUnknown = 999,
};
typedef enum cudaError cudaError_t;

// Enumerator name of a result code; "unrecognized error code" for codes it does not know.
const char* cudaGetErrorName(cudaError_t error);

// --- vector types and launch shapes ---

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

struct float2 {
  float x, y;
};
inline float2 make_float2(float x, float y) { return float2{x, y}; }

typedef struct CUstream_st* cudaStream_t;

// Indices of the running thread inside its block and of the block inside the grid, and the launch shape;
// set by cudaLaunchKernel for each CPU thread that runs blocks.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// --- memory ---

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

// Allocates height rows of width bytes; *pitch receives the row distance, aligned and always wider than a row.
cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height);
template <class T>
cudaError_t cudaMallocPitch(T** devPtr, size_t* pitch, size_t width, size_t height) {
  return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}

// Copies height rows of width bytes between pitched buffers; the device side must lie inside one allocation.
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind);

// Waits for all launched work; launches run to their end before returning here, so this only reports.
cudaError_t cudaDeviceSynchronize();

// --- textures ---

enum cudaChannelFormatKind {
  cudaChannelFormatKindSigned = 0,
  cudaChannelFormatKindUnsigned = 1,
  cudaChannelFormatKindFloat = 2,
  cudaChannelFormatKindNone = 3,
};

struct cudaChannelFormatDesc {
  int x, y, z, w;  // bits per channel
  enum cudaChannelFormatKind f;
};

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f);

enum cudaResourceType {
  cudaResourceTypeArray = 0,
  cudaResourceTypeMipmappedArray = 1,
  cudaResourceTypeLinear = 2,
  cudaResourceTypePitch2D = 3,
};

struct cudaResourceDesc {
  enum cudaResourceType resType;
  union {
    struct {
      void* devPtr;
      struct cudaChannelFormatDesc desc;
      size_t width;
      size_t height;
      size_t pitchInBytes;
    } pitch2D;
  } res;
};

enum cudaTextureAddressMode {
  cudaAddressModeWrap = 0,
  cudaAddressModeClamp = 1,
  cudaAddressModeMirror = 2,
  cudaAddressModeBorder = 3,
};

enum cudaTextureFilterMode {
  cudaFilterModePoint = 0,
  cudaFilterModeLinear = 1,
};

enum cudaTextureReadMode {
  cudaReadModeElementType = 0,
  cudaReadModeNormalizedFloat = 1,
};

struct cudaTextureDesc {
  enum cudaTextureAddressMode addressMode[3];
  enum cudaTextureFilterMode filterMode;
  enum cudaTextureReadMode readMode;
  int sRGB;
  float borderColor[4];
  int normalizedCoords;
  unsigned int maxAnisotropy;
};

struct cudaResourceViewDesc;

typedef unsigned long long cudaTextureObject_t;

// Creates a texture over a pitch-2D resource. Only what trebmix uses is supported: clamp addressing,
// point filtering, element reads, unnormalised coordinates and no resource view.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                    const cudaTextureDesc* texDesc, const cudaResourceViewDesc* resViewDesc);

namespace cudastub {

// What a texture object refers to; the object handle is the address of this record.
struct Texture {
  const unsigned char* data;
  size_t pitch;
  int width, height;
  int elementBytes;
};

// Texel index of coordinate c on an axis of n texels under point filtering and clamp addressing:
// texel i covers [i, i+1), coordinates outside (and NaN) give the nearest edge texel.
inline int clampTexel(float c, int n) {
  if (!(c >= 0.0f)) return 0;
  if (c >= static_cast<float>(n)) return n - 1;
  return static_cast<int>(c);  // truncation is the floor for c >= 0
}

// Counts a launch and returns the failure injected for it, or cudaSuccess.
cudaError_t beginLaunch(dim3 grid, dim3 block);

// Runs body(blockX, blockY, blockZ) once per block of the grid, blocks in parallel on the CPU's cores.
void forEachBlock(dim3 grid, void (*body)(void* context, unsigned int bx, unsigned int by, unsigned int bz),
                  void* context);

template <class Tuple, class Func>
struct LaunchContext {
  Func func;
  Tuple args;
  dim3 grid, block;
};

template <class Tuple, class Func, class Seq>
struct BlockRunner;

template <class Tuple, class Func, size_t... I>
struct BlockRunner<Tuple, Func, std::index_sequence<I...>> {
  // Runs the threads of one block one after the other (the kernels need no block-wide synchronisation).
  static void run(void* context, unsigned int bx, unsigned int by, unsigned int bz) {
    auto* c = static_cast<LaunchContext<Tuple, Func>*>(context);
    blockIdx = uint3{bx, by, bz};
    blockDim = c->block;
    gridDim = c->grid;
    for (unsigned int tz = 0; tz < c->block.z; ++tz)
      for (unsigned int ty = 0; ty < c->block.y; ++ty)
        for (unsigned int tx = 0; tx < c->block.x; ++tx) {
          threadIdx = uint3{tx, ty, tz};
          c->func(std::get<I>(c->args)...);
        }
  }

  static Tuple copyArgs(void** args) {
    (void)args;
    return Tuple(*static_cast<std::tuple_element_t<I, Tuple>*>(args[I])...);
  }
};

}  // namespace cudastub

// Texel of a texture object at unnormalised coordinates (x, y); T must match the texel size.
template <class T>
T tex2D(cudaTextureObject_t texObject, float x, float y) {
  const auto* t = reinterpret_cast<const cudastub::Texture*>(static_cast<uintptr_t>(texObject));
  assert(t != nullptr);
  const int ix = cudastub::clampTexel(x, t->width);
  const int iy = cudastub::clampTexel(y, t->height);
  assert(t->elementBytes == static_cast<int>(sizeof(T)));
  T v;
  std::memcpy(&v, t->data + static_cast<size_t>(iy) * t->pitch + static_cast<size_t>(ix) * sizeof(T), sizeof(T));
  return v;
}

// Runs func on every thread of the grid: args[i] points at the i-th argument, which is copied at launch.
// The launch has finished when this returns.
template <class... P>
cudaError_t cudaLaunchKernel(void (*func)(P...), dim3 grid, dim3 block, void** args, size_t sharedMem = 0,
                             cudaStream_t stream = 0) {
  (void)sharedMem;
  (void)stream;
  const cudaError_t status = cudastub::beginLaunch(grid, block);
  if (status != cudaSuccess) return status;
  using Tuple = std::tuple<std::decay_t<P>...>;
  using Func = void (*)(P...);
  using Runner = cudastub::BlockRunner<Tuple, Func, std::index_sequence_for<P...>>;
  cudastub::LaunchContext<Tuple, Func> context{func, Runner::copyArgs(args), grid, block};
  cudastub::forEachBlock(grid, &Runner::run, &context);
  return cudaSuccess;
}
