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
#include <immintrin.h>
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
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const { return uint3{x, y, z}; }
};

struct float2 {
  float x, y;
};
inline float2 make_float2(float x, float y) { return float2{x, y}; }

typedef struct CUstream_st* cudaStream_t;

// Indices of the running thread inside its block and of the block inside the grid, and the launch shape;
// set by the launch loop for each thread of the grid it runs. Each source file has its own copies (static)
// whose address is never taken, so no access through a pointer (a kernel's writes to device memory, its
// texture reads) can touch them: the compiler keeps them in registers in the launch loop and can vectorise
// it. The launch loop sets the copies of the file it is instantiated in, so a kernel must be launched from
// the file that defines it.
// __thread (plain data, no initialisation code) rather than thread_local: each launch thread has its own.
static __thread uint3 threadIdx;
static __thread uint3 blockIdx;
static __thread uint3 blockDim;
static __thread uint3 gridDim;
// Whether the running launch loop's instruction set shifts each lane of a vector by a count of its own (AVX2
// and wider), set by the loop like the indices above, so that the fetches compiled into it see a constant.
static __thread bool launchShiftsPerLane;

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

namespace cudastub {

// What a texture object refers to.
struct Texture {
  const unsigned char* data;
  size_t pitch;
  int width, height;
  int elementBytes;
  float lastX, lastY;  // width - 1 and height - 1 (exact: a texture is at most 65536 texels wide)
};

}  // namespace cudastub

// A texture object is its record itself, a plain value ({} is no texture): kernels get it with their
// arguments, so its fields are constants of the launch that no write to device memory can change (textures
// are read-only during a launch), and a fetch reads nothing else but the texel.
typedef cudastub::Texture cudaTextureObject_t;

// Creates a texture over a pitch-2D resource. Only what trebmix uses is supported: clamp addressing,
// point filtering, element reads, unnormalised coordinates and no resource view.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                    const cudaTextureDesc* texDesc, const cudaResourceViewDesc* resViewDesc);

namespace cudastub {

// Texel index of coordinate c on an axis whose last texel is last (as a float): under point filtering and
// clamp addressing texel i covers [i, i+1), and coordinates outside (and NaN) give the nearest edge texel.
// Limiting c to [0, last] before truncating gives the same index as clamping after (the truncation of any
// c in [last, last + 1) is last), without branches: a max, a min and a conversion.
inline int clampTexel(float c, float last) {
  const float atLeast0 = c > 0.0f ? c : 0.0f;  // NaN compares false and becomes 0
  return static_cast<int>(atLeast0 < last ? atLeast0 : last);
}

// Texel i of an array of texels of type T.
template <class T>
inline T texel(const unsigned char* data, unsigned int i) {
  return reinterpret_cast<const T*>(data)[i];
}
#if !defined(__SANITIZE_ADDRESS__)
// A byte texel read as the low byte of the 32-bit word starting at it: GCC vectorises loads of words from
// computed addresses (one per thread) but not of bytes. The word may reach 3 bytes past the texel, into the
// next texels, the row's padding or the slack that cudaMallocPitch leaves after the last row. (Builds with
// AddressSanitizer read the byte alone: the word may touch padding that those builds mark as unreadable.)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the low byte of a word is the one at its address");
template <>
inline unsigned char texel<unsigned char>(const unsigned char* data, unsigned int i) {
  typedef uint32_t Word __attribute__((aligned(1), may_alias));
  return static_cast<unsigned char>(*reinterpret_cast<const Word*>(data + i) & 0xFFu);
}
#endif
// A pair of floats read as two floats, which the compiler can fetch for several threads at once.
template <>
inline float2 texel<float2>(const unsigned char* data, unsigned int i) {
  const float* f = reinterpret_cast<const float*>(data);
  return float2{f[2 * i], f[2 * i + 1]};
}

// Counts a launch and returns the failure injected for it, or cudaSuccess.
cudaError_t beginLaunch(dim3 grid, dim3 block);

// Threads that run a launch: the workers of the stand-in's pool plus the launching thread.
int launchThreads();

// Calls body(context, row) once for every row in [0, rows), spread over the pool's threads and the calling
// thread, and returns when all rows are done. Idle workers sleep; launches from several threads take turns.
// A row that throws ends the process with a message naming the exception, on whichever thread it runs.
void forEachRow(long long rows, void (*body)(void* context, long long row), void* context);

// A launch without a form of its kernel for 16 threads at once.
struct NoLanes16 {};

// One launch as its rows see it: the kernel (a callable), the kernel's arguments and the launch shape, and
// lanes16, the kernel's form for 16 neighbouring threads of a row (a callable, or NoLanes16).
template <class Kernel, class Tuple, class Lanes16 = NoLanes16>
struct Launch {
  Kernel kernel;
  Tuple args;
  dim3 grid, block;
  Lanes16 lanes16;
};

// Instruction sets the launch loop is compiled for: the x86-64 baseline (SSE2), x86-64-v3 (AVX2, FMA) and
// x86-64-v4 (AVX-512). Every one gives the same bytes: the files that launch kernels build with
// -ffp-contract=off, so no path fuses a multiply and an add.
enum class Isa { Sse2, Avx2, Avx512 };

// The instruction set launches run with: the widest the processor has, unless CUDASTUB_ISA (sse2, avx2 or
// avx512) names a narrower one. Chosen at the first call; a value that is unknown or that the processor
// cannot run is reported on standard error and the widest is used.
Isa launchIsa();

// True when the processor can run code built for isa.
bool isaSupported(Isa isa);

// Name of an instruction set as CUDASTUB_ISA spells it.
const char* isaName(Isa isa);

// Runs, for one row of threads of the grid (one threadIdx.y of one blockIdx.y, blockIdx.z), every thread
// of every block along that row as a plain loop over the kernel body. Inlined into one function per
// instruction set below, whose flatten inlines the kernel and what it calls (texture fetches, helpers) into
// the loop, so a thread costs no call. ShiftsPerLane: whether that instruction set has per-lane shift counts.
// A launch with a 16-thread form (only the AVX-512 loop runs those) hands it the threads it takes.
template <bool ShiftsPerLane, class Kernel, class Tuple, class Lanes16, size_t... I>
inline void runRowBody(const Launch<Kernel, Tuple, Lanes16>& launch, long long row) {
  const Kernel kernel = launch.kernel;
  const Tuple args = launch.args;  // the kernel's parameters are copies, as on a GPU
  (void)args;  // a kernel without parameters
  const dim3 grid = launch.grid, block = launch.block;
  const unsigned int ty = static_cast<unsigned int>(row % block.y);
  const long long blockRow = row / block.y;
  const unsigned int by = static_cast<unsigned int>(blockRow % grid.y);
  const unsigned int bz = static_cast<unsigned int>(blockRow / grid.y);
  blockDim = block;
  gridDim = grid;
  launchShiftsPerLane = ShiftsPerLane;
  for (unsigned int bx = 0; bx < grid.x; ++bx) {
    blockIdx = uint3{bx, by, bz};
    // The loop counts the thread's x index in the grid as an int (beginLaunch keeps it in range), which
    // cannot wrap: the compiler then sees that the usual x = blockIdx.x * blockDim.x + threadIdx.x steps by
    // one, so consecutive threads access consecutive elements.
    const int first = static_cast<int>(bx * block.x), end = first + static_cast<int>(block.x);
    if constexpr (!std::is_same_v<Lanes16, NoLanes16>) {
      // 16 threads at a time through the kernel's 16-thread form while it takes them, one at a time after.
      const int y = static_cast<int>(by * block.y + ty);
      int gx = first;
      if (block.z == 1 && bz == 0)
        while (gx + 16 <= end && std::apply([&](const auto&... a) { return launch.lanes16(gx, y, a...); }, args))
          gx += 16;
      for (unsigned int tz = 0; tz < block.z; ++tz)
        for (int tx = tz == 0 ? gx : first; tx < end; ++tx) {
          threadIdx = uint3{static_cast<unsigned int>(tx - first), ty, tz};
          kernel(std::get<I>(args)...);
        }
    } else {
      for (unsigned int tz = 0; tz < block.z; ++tz)
        // The threads of a launch are independent (a kernel that made one thread read what another writes
        // would need a barrier, which the stand-in does not have), so iterations carry no dependence.
#pragma GCC ivdep
        for (int gx = first; gx < end; ++gx) {
          threadIdx = uint3{static_cast<unsigned int>(gx - first), ty, tz};
          kernel(std::get<I>(args)...);
        }
    }
  }
}

// runRowBody compiled for each instruction set: the x86-64 baseline, x86-64-v3 and x86-64-v4.
template <class Kernel, class Tuple, class Lanes16, size_t... I>
__attribute__((flatten)) void runRowSse2(const Launch<Kernel, Tuple, Lanes16>& launch, long long row) {
  runRowBody<false, Kernel, Tuple, Lanes16, I...>(launch, row);
}

template <class Kernel, class Tuple, class Lanes16, size_t... I>
__attribute__((flatten, target("arch=x86-64-v3"))) void runRowAvx2(const Launch<Kernel, Tuple, Lanes16>& launch,
                                                                   long long row) {
  runRowBody<true, Kernel, Tuple, Lanes16, I...>(launch, row);
}

template <class Kernel, class Tuple, class Lanes16, size_t... I>
__attribute__((flatten, target("arch=x86-64-v4"))) void runRowAvx512(const Launch<Kernel, Tuple, Lanes16>& launch,
                                                                     long long row) {
  runRowBody<true, Kernel, Tuple, Lanes16, I...>(launch, row);
}

// forEachRow's body for the launch at context, with the row function Row.
template <class L, void (*Row)(const L&, long long)>
void runRowOf(void* context, long long row) {
  Row(*static_cast<const L*>(context), row);
}

// Runs every thread of a launch whose shape beginLaunch accepted: its rows of threads go to forEachRow,
// each run by the row function of the launch's instruction set (AVX-512 for a launch with a 16-thread form,
// which only that path runs).
template <class Kernel, class Tuple, class Lanes16, size_t... I>
void runGrid(const Launch<Kernel, Tuple, Lanes16>& launch, std::index_sequence<I...>) {
  using L = Launch<Kernel, Tuple, Lanes16>;
  const long long rows = static_cast<long long>(launch.grid.y) * launch.grid.z * launch.block.y;
  void (*body)(void* context, long long row) = runRowOf<L, runRowAvx512<Kernel, Tuple, Lanes16, I...>>;
  if constexpr (std::is_same_v<Lanes16, NoLanes16>) {
    const Isa isa = launchIsa();
    if (isa == Isa::Sse2) body = runRowOf<L, runRowSse2<Kernel, Tuple, Lanes16, I...>>;
    if (isa == Isa::Avx2) body = runRowOf<L, runRowAvx2<Kernel, Tuple, Lanes16, I...>>;
  }
  forEachRow(rows, body, const_cast<L*>(&launch));
}

// A kernel named at compile time, as a callable object whose body runRowBody can inline.
template <auto Function>
struct StaticKernel {
  template <class... A>
  void operator()(const A&... a) const {
    Function(a...);
  }
};

// A kernel's form for 16 threads, named at compile time, as a callable object.
template <auto Function>
struct StaticLanes16 {
  template <class... A>
  bool operator()(int x, int y, const A&... a) const {
    return Function(x, y, a...);
  }
};

// The arguments of cudaLaunchKernel: args[i] points at the i-th one.
template <class Tuple, size_t... I>
Tuple copyArgs(void** args, std::index_sequence<I...>) {
  (void)args;
  return Tuple(*static_cast<std::tuple_element_t<I, Tuple>*>(args[I])...);
}

// A kernel known only at run time (the function pointer of cudaLaunchKernel): one call per thread.
template <class... P>
struct DynamicKernel {
  void (*function)(P...);
  template <class... A>
  void operator()(const A&... a) const {
    function(a...);
  }
};

}  // namespace cudastub

// Launches the kernel Function on grid x block with the given arguments (copied at launch), with the kernel
// body inlined into the stand-in's loop over the threads. The launch has finished when this returns.
template <auto Function, class... A>
cudaError_t cudastubLaunch(dim3 grid, dim3 block, const A&... args) {
  const cudaError_t status = cudastub::beginLaunch(grid, block);
  if (status != cudaSuccess) return status;
  using Tuple = std::tuple<A...>;
  using Kernel = cudastub::StaticKernel<Function>;
  const cudastub::Launch<Kernel, Tuple> launch{Kernel{}, Tuple(args...), grid, block, {}};
  cudastub::runGrid(launch, std::index_sequence_for<A...>{});
  return cudaSuccess;
}

// cudastubLaunch with, in the AVX-512 launch loop, the kernel's form for 16 threads at once: Lanes16(x, y,
// args...) runs the threads (x .. x + 15, y) of a row exactly as 16 runs of Function would and returns true,
// or does nothing and returns false (the loop then runs those threads and the rest of the block one by one).
// It is given the threads of a block along x, 16 at a time from the block's first, for launches of one
// layer of threads (block.z and grid.z 1).
template <auto Function, auto Lanes16, class... A>
cudaError_t cudastubLaunchLanes16(dim3 grid, dim3 block, const A&... args) {
  // The other paths run the plain launch (with the launch loop built for them).
  if (cudastub::launchIsa() != cudastub::Isa::Avx512) return cudastubLaunch<Function>(grid, block, args...);
  const cudaError_t status = cudastub::beginLaunch(grid, block);
  if (status != cudaSuccess) return status;
  using Tuple = std::tuple<A...>;
  using Kernel = cudastub::StaticKernel<Function>;
  using Wide = cudastub::StaticLanes16<Lanes16>;
  const cudastub::Launch<Kernel, Tuple, Wide> launch{Kernel{}, Tuple(args...), grid, block, Wide{}};
  cudastub::runGrid(launch, std::index_sequence_for<A...>{});
  return cudaSuccess;
}

// Texel of a texture object at unnormalised coordinates (x, y); T must match the texel size.
template <class T>
T tex2D(cudaTextureObject_t texObject, float x, float y) {
  assert(texObject.data != nullptr);
  assert(texObject.elementBytes == static_cast<int>(sizeof(T)));
  const int ix = cudastub::clampTexel(x, texObject.lastX);
  const int iy = cudastub::clampTexel(y, texObject.lastY);
  // The pitch is a multiple of 32 bytes, so it holds a whole number of texels. A 32-bit index is enough (a
  // texture spans less than 2^31 bytes) and lets the compiler compute it for a vector of threads at once;
  // unsigned, it becomes an address without a sign extension per thread (writing a 32-bit register clears
  // the upper half).
  const unsigned int index = static_cast<unsigned int>(iy) * static_cast<unsigned int>(texObject.pitch / sizeof(T)) +
                             static_cast<unsigned int>(ix);
  return cudastub::texel<T>(texObject.data, index);
}

// The stand-in's own addition: the texels at (x, y), (x + 1, y), (x + 2, y) and (x + 3, y) of a texture of
// bytes, each exactly as tex2D<unsigned char> fetches it, into out[0..3]. Four neighbours of one row cost one
// 32-bit load instead of four byte loads (a host compiler vectorising across threads emulates those per lane).
inline void tex2DRowOf4(cudaTextureObject_t texObject, float x, float y, unsigned char out[4]) {
  assert(texObject.data != nullptr);
  assert(texObject.elementBytes == 1);
#if defined(__SANITIZE_ADDRESS__)
  // The word below may reach past the row into padding that these builds mark as unreadable.
  for (int i = 0; i < 4; ++i) out[i] = tex2D<unsigned char>(texObject, x + static_cast<float>(i), y);
#else
  const int iy = cudastub::clampTexel(y, texObject.lastY);
  // The word starting at the first column limited to [0, last - 3] holds every clamped column of the four:
  // inside the row they are first .. first + 3, and towards an edge the clamped ones move no farther than
  // that (a row narrower than 4 texels starts at 0, and the word reaches into its padding, which no byte
  // taken from it comes from). Each texel is the byte of the word at its column's distance from first.
  const float lastFirst = texObject.lastX >= 3.0f ? texObject.lastX - 3.0f : 0.0f;
  const int first = cudastub::clampTexel(x, lastFirst);
  // One index from the start of the data, as in tex2D: the compiler then fetches it for a vector of threads.
  const unsigned int index =
      static_cast<unsigned int>(iy) * static_cast<unsigned int>(texObject.pitch) + static_cast<unsigned int>(first);
  typedef uint32_t Word __attribute__((aligned(1), may_alias));
  const uint32_t word = *reinterpret_cast<const Word*>(texObject.data + index);
  for (int i = 0; i < 4; ++i) {
    const int column = cudastub::clampTexel(x + static_cast<float>(i), texObject.lastX);
    const int shift = column - first;  // in bytes, 0 to 3
    uint32_t w = word;
    if (launchShiftsPerLane) {
      w >>= 8 * shift;
    } else {
      // The same shift in two steps by fixed counts, which the x86-64 baseline can choose per lane.
      w = (shift & 2) ? w >> 16 : w;
      w = (shift & 1) ? w >> 8 : w;
    }
    out[i] = static_cast<unsigned char>(w & 0xFFu);
  }
#endif
}

// --- 16 threads at once ---
// The stand-in's own additions for a kernel's 16-thread form (see cudastubLaunchLanes16): the values of 16
// neighbouring threads as the lanes of a vector, and texture fetches for 16 threads at once, each lane
// exactly as tex2D fetches it. Called only from functions built for x86-64-v4.

namespace cudastub {
typedef float Floats16 __attribute__((vector_size(64)));
typedef int Ints16 __attribute__((vector_size(64)));
typedef double Doubles16 __attribute__((vector_size(128)));
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
}  // namespace cudastub

// The texels (x + i, y), i = 0 .. 15, of a texture of float pairs, as tex2D<float2> fetches them at whole
// coordinates: their first values into fx, their second values into fy.
__attribute__((target("arch=x86-64-v4"))) inline void tex2DRowOf16(cudaTextureObject_t texObject, int x, int y,
                                                                  cudastub::Floats16& fx, cudastub::Floats16& fy) {
  assert(texObject.data != nullptr);
  assert(texObject.elementBytes == static_cast<int>(sizeof(float2)));
  if (x >= 0 && y >= 0 && x + 15 <= static_cast<int>(texObject.lastX) && y <= static_cast<int>(texObject.lastY)) {
    // All 16 inside: the clamp changes nothing, so they are the 32 floats from (x, y) on.
    const float* f = reinterpret_cast<const float*>(texObject.data + static_cast<size_t>(y) * texObject.pitch) + 2 * x;
    cudastub::Floats16 a, b;
    std::memcpy(&a, f, sizeof(a));
    std::memcpy(&b, f + 16, sizeof(b));
    fx = __builtin_shuffle(a, b, cudastub::Ints16{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
    fy = __builtin_shuffle(a, b, cudastub::Ints16{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31});
    return;
  }
  for (int i = 0; i < 16; ++i) {
    const float2 t = tex2D<float2>(texObject, static_cast<float>(x + i), static_cast<float>(y));
    fx[i] = t.x;
    fy[i] = t.y;
  }
}

namespace cudastub {

// The lesser of a and b in each lane.
__attribute__((target("arch=x86-64-v4"))) inline Ints16 lesserLanes(Ints16 a, Ints16 b) { return a < b ? a : b; }

// The least and the greatest lane of v: lanes against lanes 8, 4, 2 and 1 places on.
__attribute__((target("arch=x86-64-v4"))) inline int minLane(Ints16 v) {
  v = lesserLanes(v, __builtin_shuffle(v, Ints16{8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7}));
  v = lesserLanes(v, __builtin_shuffle(v, Ints16{4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11}));
  v = lesserLanes(v, __builtin_shuffle(v, Ints16{2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13}));
  v = lesserLanes(v, __builtin_shuffle(v, Ints16{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}));
  return v[0];
}
__attribute__((target("arch=x86-64-v4"))) inline int maxLane(Ints16 v) { return -minLane(-v); }

// The 4 x 4 texels from (x, y) on of a texture of bytes for 16 threads (see tex2DBlockRow16): where every
// block lies inside the plane the clamp changes nothing, and where the blocks also lie within a window of 64
// columns and 7 rows, each of a block's rows is taken from its row of the window, loaded whole: a byte is
// the 32-bit word that holds it (a permute of the row's words), shifted. Otherwise each texel is fetched on
// its own.
struct Block16 {
  cudaTextureObject_t texObject;
  Floats16 x, y;
  bool inWindow;
  const unsigned char* windowTop;  // the window's top left byte
  int rowsBelowTop;                // the blocks' first rows lie from the window's top row to this many below
  Ints16 rowInWindow;              // each block's first row, from the window's top
  Ints16 word[4], shift[4];        // block column j: its word in a window row, the byte's shift in it
};

}  // namespace cudastub

// The 4 x 4 blocks of texels (x + j, y + k), j and k from 0 to 3, of a texture of bytes for 16 threads
// whose (x, y), whole numbers in [-2, size], are the lanes of x and y; tex2DBlockRow16 fetches their rows.
__attribute__((target("arch=x86-64-v4"))) inline cudastub::Block16 tex2DBlock16(cudaTextureObject_t texObject,
                                                                              cudastub::Floats16 x,
                                                                              cudastub::Floats16 y) {
  using cudastub::Ints16;
  assert(texObject.data != nullptr);
  assert(texObject.elementBytes == 1);
  cudastub::Block16 b{};
  b.texObject = texObject;
  b.x = x;
  b.y = y;
#if !defined(__SANITIZE_ADDRESS__)  // the window reads row padding, which those builds mark unreadable
  const Ints16 ix = __builtin_convertvector(x, Ints16);  // exact: whole numbers
  const Ints16 iy = __builtin_convertvector(y, Ints16);
  const Ints16 inside = (ix >= 0) & (iy >= 0) & (ix <= static_cast<int>(texObject.lastX) - 3) &
                        (iy <= static_cast<int>(texObject.lastY) - 3);
  if (cudastub::maxLane(inside) != -1) return b;  // not true (-1) in every lane
  const int left = cudastub::minLane(ix);
  const int top = cudastub::minLane(iy);
  const Ints16 column = ix - left;  // from the window's left
  b.rowsBelowTop = cudastub::maxLane(iy) - top;
  // The 64 bytes from `left` on stay inside the row and its padding.
  b.inWindow = b.rowsBelowTop <= 3 && cudastub::maxLane(column) <= 60 &&
               static_cast<size_t>(left) + 64 <= texObject.pitch;
  b.windowTop = texObject.data + static_cast<size_t>(top) * texObject.pitch + left;
  b.rowInWindow = iy - top;
  for (int j = 0; j < 4; ++j) {
    b.word[j] = (column + j) >> 2;
    b.shift[j] = ((column + j) & 3) << 3;
  }
#endif
  return b;
}

// Row k (0 to 3) of the blocks of b: texel (x + j, y + k) of each lane, as tex2D<unsigned char> fetches it,
// as a float into p[j].
__attribute__((target("arch=x86-64-v4"))) inline void tex2DBlockRow16(const cudastub::Block16& b, int k,
                                                                     cudastub::Floats16 p[4]) {
  using cudastub::Ints16;
  if (b.inWindow) {
    // A lane's row k is window row k + d, d its rowInWindow (0 to 3): each permute takes words from two
    // window rows, k and k + 1 or k + 2 and k + 3 (rows past k + rowsBelowTop, which no lane takes, are
    // replaced by that one, which lies inside the plane).
    const __m512i* rows[4];
    for (int r = 0; r < 4; ++r)
      rows[r] = reinterpret_cast<const __m512i*>(
          b.windowTop + static_cast<size_t>(k + (r < b.rowsBelowTop ? r : b.rowsBelowTop)) * b.texObject.pitch);
    const __m512i row0 = _mm512_loadu_si512(rows[0]), row1 = _mm512_loadu_si512(rows[1]);
    const Ints16 secondRow = (b.rowInWindow & 1) << 4;  // the permutes' index of the same word in the second row
    __m512i taken[4];
    for (int j = 0; j < 4; ++j)
      taken[j] = _mm512_permutex2var_epi32(row0, reinterpret_cast<__m512i>(b.word[j] | secondRow), row1);
    if (b.rowsBelowTop >= 2) {
      const __m512i row2 = _mm512_loadu_si512(rows[2]), row3 = _mm512_loadu_si512(rows[3]);
      const __mmask16 lower = _mm512_cmpge_epi32_mask(reinterpret_cast<__m512i>(b.rowInWindow), _mm512_set1_epi32(2));
      for (int j = 0; j < 4; ++j)
        taken[j] = _mm512_mask_mov_epi32(
            taken[j], lower,
            _mm512_permutex2var_epi32(row2, reinterpret_cast<__m512i>(b.word[j] | secondRow), row3));
    }
    for (int j = 0; j < 4; ++j)
      p[j] = __builtin_convertvector((reinterpret_cast<Ints16>(taken[j]) >> b.shift[j]) & 0xFF, cudastub::Floats16);
    return;
  }
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j)
      p[j][i] = static_cast<float>(tex2D<unsigned char>(b.texObject, b.x[i] + static_cast<float>(j),
                                                         b.y[i] + static_cast<float>(k)));
}

// Stores the 16 lanes of v, each converted to a byte (they lie in [0, 255]), to out[0..15].
__attribute__((target("arch=x86-64-v4"))) inline void storeBytes16(cudastub::Ints16 v, unsigned char* out) {
  const cudastub::Bytes16 bytes = __builtin_convertvector(v, cudastub::Bytes16);
  std::memcpy(out, &bytes, sizeof(bytes));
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
  using Kernel = cudastub::DynamicKernel<P...>;
  const cudastub::Launch<Kernel, Tuple> launch{Kernel{func}, cudastub::copyArgs<Tuple>(args, std::index_sequence_for<P...>{}), grid, block, {}};
  cudastub::runGrid(launch, std::index_sequence_for<P...>{});
  return cudaSuccess;
}
