// The CUDA runtime stand-in: device memory is host memory in pitched blocks recorded here, textures are
// records over that memory; launches, fills and copies run on the worker pool through launch_pool.cpp.
#include <cuda_runtime.h>
#include <cudastub.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "kernel/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CUDASTUB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CUDASTUB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define CUDASTUB_POISON(p, n) ((void)(p), (void)(n))
#define CUDASTUB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kPitchAlignment = 512;  // row starts, and so the pitch, are multiples of this
constexpr size_t kTexturePitchAlignment = 32;
constexpr size_t kMaxAllocationBytes = size_t(1) << 34;
constexpr size_t kHugePageBytes = size_t(1) << 21;
constexpr size_t kMaxTextureBytes = (size_t(1) << 31) - 1;  // texel indices of a fetch are ints
constexpr unsigned char kPaddingFill = 0xA5;                // bytes between the end of a row and the next row
constexpr unsigned char kDataFill = 0xCD;                   // fresh rows: device memory starts with no defined value
constexpr size_t kCopyBandRows = 4;  // rows per band of a fill or copy: enough bands for a plane to go parallel
                                     // (launch_pool.cpp: 64 rows and more)

struct Allocation {
  unsigned char* base;
  size_t rowBytes;
  size_t pitch;
  size_t height;
  size_t bytes() const { return pitch * height; }
};

struct Device {
  std::mutex mutex;
  std::map<uintptr_t, Allocation> allocations;  // by base address
  size_t allocatedBytes = 0;
  long calls = 0;
  long failAt = 0;  // number of the counted call that fails; 0 for none
  cudaError_t failCode = cudaSuccess;
  std::atomic<void (*)(void*)> copyHook{nullptr};
  std::atomic<void*> copyHookContext{nullptr};
};

Device& device() {
  static Device* d = new Device;  // lives to the process end, like device memory
  return *d;
}

// Counts one call and returns the failure injected for it, or cudaSuccess. Caller holds the mutex.
cudaError_t countCall(Device& d) {
  ++d.calls;
  if (d.failAt != 0 && d.calls == d.failAt) {
    d.failAt = 0;
    return d.failCode;
  }
  return cudaSuccess;
}

// The allocation holding all bytes [p, p + n), or null. Caller holds the mutex.
const Allocation* findAllocation(Device& d, const void* p, size_t n) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  auto it = d.allocations.upper_bound(a);
  if (it == d.allocations.begin()) return nullptr;
  --it;
  const Allocation& al = it->second;
  const uintptr_t end = it->first + al.bytes();
  if (a < it->first || a >= end || n > end - a) return nullptr;
  return &al;
}

// Bytes spanned by height rows of width bytes at pitch distance (width <= pitch, height >= 1).
size_t span(size_t pitch, size_t width, size_t height) { return (height - 1) * pitch + width; }

// Bytes per texel of a channel format with 8-, 16- or 32-bit channels filled from x on; 0 when unsupported.
int texelBytes(const cudaChannelFormatDesc& c) {
  const int bits[4] = {c.x, c.y, c.z, c.w};
  if (c.f != cudaChannelFormatKindSigned && c.f != cudaChannelFormatKindUnsigned && c.f != cudaChannelFormatKindFloat)
    return 0;
  int total = 0;
  bool ended = false;
  for (int b : bits) {
    if (b == 0) {
      ended = true;
      continue;
    }
    if (ended || (b != 8 && b != 16 && b != 32)) return 0;
    if (c.f == cudaChannelFormatKindFloat && b != 32) return 0;
    total += b;
  }
  return total / 8;
}

}  // namespace

const char* cudaGetErrorName(cudaError_t error) {
  switch (error) {
    case cudaSuccess:
      return "cudaSuccess";
    case cudaErrorInvalidValue:
      return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation:
      return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError:
      return "cudaErrorInitializationError";
    case cudaErrorInvalidConfiguration:
      return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidPitchValue:
      return "cudaErrorInvalidPitchValue";
    case cudaErrorInvalidDevicePointer:
      return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidTexture:
      return "cudaErrorInvalidTexture";
    case cudaErrorInvalidChannelDescriptor:
      return "cudaErrorInvalidChannelDescriptor";
    case cudaErrorInvalidMemcpyDirection:
      return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInvalidFilterSetting:
      return "cudaErrorInvalidFilterSetting";
    case cudaErrorInvalidNormSetting:
      return "cudaErrorInvalidNormSetting";
    case cudaErrorNoDevice:
      return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice:
      return "cudaErrorInvalidDevice";
    case cudaErrorInvalidResourceHandle:
      return "cudaErrorInvalidResourceHandle";
    case cudaErrorLaunchFailure:
      return "cudaErrorLaunchFailure";
    case cudaErrorUnknown:
      return "cudaErrorUnknown";
  }
  return "unrecognized error code";
}

namespace {

// cudaMallocPitch but for the fill: checks, allocates and records a block whose bytes are still unset.
cudaError_t allocatePitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  const cudaError_t injected = countCall(d);
  if (injected != cudaSuccess) return injected;
  if (!devPtr || !pitch || width == 0 || height == 0) return cudaErrorInvalidValue;
  if (width >= kMaxAllocationBytes || height >= kMaxAllocationBytes) return cudaErrorMemoryAllocation;
  // Always wider than the row, so that code which confuses row bytes and pitch shows up.
  const size_t p = (width / kPitchAlignment + 1) * kPitchAlignment;
  if (height > kMaxAllocationBytes / p) return cudaErrorMemoryAllocation;
  // One more alignment unit after the last row: a texture fetch of a byte reads the 32-bit word that
  // starts at it (see cudastub::texel), which may reach 3 bytes past the allocation's last row.
  const size_t bytes = p * height + kPitchAlignment;
  // Blocks of 2 MiB and more are aligned to 2 MiB and asked to be backed by huge pages (a hint that may
  // be ignored): their first touch, cudaMallocPitch's fill, then costs a page fault per 2 MiB instead of per 4 KiB.
  const size_t alignment = bytes >= kHugePageBytes ? kHugePageBytes : kPitchAlignment;
  const size_t blockBytes = (bytes + alignment - 1) / alignment * alignment;
  auto* base = static_cast<unsigned char*>(std::aligned_alloc(alignment, blockBytes));
  if (!base) return cudaErrorMemoryAllocation;
  adviseHugePages(base, blockBytes);
  d.allocations[reinterpret_cast<uintptr_t>(base)] = Allocation{base, width, p, height};
  d.allocatedBytes += p * height;
  *devPtr = base;
  *pitch = p;
  return cudaSuccess;
}

// Fills the rows of one band of the fresh Allocation at context: data bytes, then the row's padding.
void fillBand(void* context, long long band) {
  const Allocation& a = *static_cast<const Allocation*>(context);
  const size_t first = static_cast<size_t>(band) * kCopyBandRows;
  const size_t end = std::min(first + kCopyBandRows, a.height);
  for (size_t r = first; r < end; ++r) {
    std::memset(a.base + r * a.pitch, kDataFill, a.rowBytes);
    std::memset(a.base + r * a.pitch + a.rowBytes, kPaddingFill, a.pitch - a.rowBytes);
    CUDASTUB_POISON(a.base + r * a.pitch + a.rowBytes, a.pitch - a.rowBytes);
  }
}

}  // namespace

cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
  const cudaError_t status = allocatePitch(devPtr, pitch, width, height);
  if (status != cudaSuccess) return status;
  // The first writes to fresh memory are its page faults: bands of rows on the launch threads share them.
  // No other thread knows the block before this returns, so the fill runs outside the device lock.
  Allocation a{static_cast<unsigned char*>(*devPtr), width, *pitch, height};
  cudastub::forEachRow(static_cast<long long>((height + kCopyBandRows - 1) / kCopyBandRows), fillBand, &a);
  std::memset(a.base + a.bytes(), kPaddingFill, kPitchAlignment);
  CUDASTUB_POISON(a.base + a.bytes(), kPitchAlignment);
  return cudaSuccess;
}

namespace {

// Checks a 2D copy against the allocations (see cudaMemcpy2D); counts it as a call.
cudaError_t checkCopy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                        cudaMemcpyKind kind) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  const cudaError_t injected = countCall(d);
  if (injected != cudaSuccess) return injected;
  if (width == 0 || height == 0) return cudaSuccess;
  if (!dst || !src) return cudaErrorInvalidValue;
  if (width > dpitch || width > spitch) return cudaErrorInvalidPitchValue;
  const size_t dstSpan = span(dpitch, width, height);
  const size_t srcSpan = span(spitch, width, height);
  if (dpitch != 0 && height - 1 > (SIZE_MAX - width) / dpitch) return cudaErrorInvalidValue;
  if (spitch != 0 && height - 1 > (SIZE_MAX - width) / spitch) return cudaErrorInvalidValue;
  switch (kind) {
    case cudaMemcpyHostToDevice:
      if (findAllocation(d, src, 1)) return cudaErrorInvalidMemcpyDirection;
      if (!findAllocation(d, dst, dstSpan)) return cudaErrorInvalidValue;
      break;
    case cudaMemcpyDeviceToHost:
      if (findAllocation(d, dst, 1)) return cudaErrorInvalidMemcpyDirection;
      if (!findAllocation(d, src, srcSpan)) return cudaErrorInvalidValue;
      break;
    default:
      return cudaErrorInvalidMemcpyDirection;
  }
  return cudaSuccess;
}

// A checked 2D copy, in bands of rows that the launch threads share.
struct Copy2D {
  unsigned char* to;
  const unsigned char* from;
  size_t dpitch, spitch, width, height;
};

// Copies the rows of one band of the Copy2D at context.
void copyBand(void* context, long long band) {
  const Copy2D& c = *static_cast<const Copy2D*>(context);
  const size_t first = static_cast<size_t>(band) * kCopyBandRows;
  const size_t end = std::min(first + kCopyBandRows, c.height);
  for (size_t r = first; r < end; ++r) std::memcpy(c.to + r * c.dpitch, c.from + r * c.spitch, c.width);
}

}  // namespace

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind) {
  const cudaError_t status = checkCopy2D(dst, dpitch, src, spitch, width, height, kind);
  if (status != cudaSuccess || width == 0 || height == 0) return status;
  if (void (*hook)(void*) = device().copyHook.load()) hook(device().copyHookContext.load());
  Copy2D copy{static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), dpitch, spitch, width, height};
  cudastub::forEachRow(static_cast<long long>((height + kCopyBandRows - 1) / kCopyBandRows), copyBand, &copy);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return countCall(d);
}

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
  return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resDesc,
                                    const cudaTextureDesc* texDesc, const cudaResourceViewDesc* resViewDesc) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  const cudaError_t injected = countCall(d);
  if (injected != cudaSuccess) return injected;
  if (!texObject || !resDesc || !texDesc || resViewDesc) return cudaErrorInvalidValue;
  if (resDesc->resType != cudaResourceTypePitch2D) return cudaErrorInvalidValue;
  if (texDesc->addressMode[0] != cudaAddressModeClamp || texDesc->addressMode[1] != cudaAddressModeClamp)
    return cudaErrorInvalidValue;
  if (texDesc->filterMode != cudaFilterModePoint) return cudaErrorInvalidFilterSetting;
  if (texDesc->normalizedCoords != 0) return cudaErrorInvalidNormSetting;
  if (texDesc->readMode != cudaReadModeElementType || texDesc->sRGB != 0) return cudaErrorInvalidValue;
  const auto& r = resDesc->res.pitch2D;
  const int bytes = texelBytes(r.desc);
  if (bytes == 0) return cudaErrorInvalidChannelDescriptor;
  if (r.width == 0 || r.height == 0 || r.width > 65536 || r.height > 65536) return cudaErrorInvalidValue;
  if (r.pitchInBytes % kTexturePitchAlignment != 0 || r.width * bytes > r.pitchInBytes) return cudaErrorInvalidValue;
  if (r.pitchInBytes > kMaxTextureBytes / r.height) return cudaErrorInvalidValue;
  if (!findAllocation(d, r.devPtr, span(r.pitchInBytes, r.width * bytes, r.height))) return cudaErrorInvalidValue;
  cudastub::Texture& t = *texObject;
  t.data = static_cast<const unsigned char*>(r.devPtr);
  t.pitch = r.pitchInBytes;
  t.width = static_cast<int>(r.width);
  t.height = static_cast<int>(r.height);
  t.elementBytes = bytes;
  t.lastX = static_cast<float>(r.width - 1);
  t.lastY = static_cast<float>(r.height - 1);
  return cudaSuccess;
}

namespace cudastub {

cudaError_t beginLaunch(dim3 grid, dim3 block) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  const cudaError_t injected = countCall(d);
  if (injected != cudaSuccess) return injected;
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0)
    return cudaErrorInvalidConfiguration;
  if (block.x > 1024 || block.y > 1024 || block.z > 64 || block.x * block.y * block.z > 1024)
    return cudaErrorInvalidConfiguration;
  if (grid.y > 65535 || grid.z > 65535) return cudaErrorInvalidConfiguration;
  // The launch loop counts threads along x as ints.
  if (grid.x > static_cast<unsigned int>(std::numeric_limits<int>::max()) / block.x)
    return cudaErrorInvalidConfiguration;
  return cudaSuccess;
}

}  // namespace cudastub

long cudastubCallCount() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.calls;
}

void cudastubFailCall(long n, cudaError_t code) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.failAt = n > 0 ? d.calls + n : 0;
  d.failCode = code;
}

bool cudastubPaddingIntact(const void* devPtr) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  const Allocation* a = findAllocation(d, devPtr, 1);
  if (!a) return false;
  bool intact = true;
  for (size_t r = 0; r < a->height; ++r) {
    unsigned char* pad = a->base + r * a->pitch + a->rowBytes;
    const size_t n = a->pitch - a->rowBytes;
    CUDASTUB_UNPOISON(pad, n);
    for (size_t i = 0; i < n; ++i) intact = intact && pad[i] == kPaddingFill;
    CUDASTUB_POISON(pad, n);
  }
  unsigned char* slack = a->base + a->bytes();
  CUDASTUB_UNPOISON(slack, kPitchAlignment);
  for (size_t i = 0; i < kPitchAlignment; ++i) intact = intact && slack[i] == kPaddingFill;
  CUDASTUB_POISON(slack, kPitchAlignment);
  return intact;
}

void cudastubSetCopyHook(void (*hook)(void* context), void* context) {
  Device& d = device();
  d.copyHookContext.store(context);
  d.copyHook.store(hook);
}

size_t cudastubAllocatedBytes() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.allocatedBytes;
}
