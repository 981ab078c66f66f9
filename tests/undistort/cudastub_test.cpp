// The CUDA runtime stand-in: pitched memory, checked 2D copies, clamped point-filtered textures, grid
// launches, failure injection and error names.
#ifdef CUDASTUB

#include <cuda_runtime.h>
#include <cudastub.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kernel/child_process.h"
#include "kernel/worker_pool.h"
#include "tests/common/launch_isa.h"
#include "tests/common/throwing_slices.h"

namespace {

// A pitched buffer of height rows of width bytes.
struct Pitched {
  unsigned char* data = nullptr;
  size_t pitch = 0;
};

Pitched allocate(size_t width, size_t height) {
  Pitched p;
  EXPECT_EQ(cudaMallocPitch(&p.data, &p.pitch, width, height), cudaSuccess);
  return p;
}

TEST(CudaStub, PitchIsAlignedAndWiderThanTheRow) {
  for (size_t width : {1, 37, 511, 512, 1920}) {
    const Pitched p = allocate(width, 3);
    EXPECT_GT(p.pitch, width);
    EXPECT_EQ(p.pitch % 512, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data) % 512, 0u);
    EXPECT_TRUE(cudastubPaddingIntact(p.data));
  }
  void* ptr = nullptr;
  size_t pitch = 0;
  EXPECT_EQ(cudaMallocPitch(&ptr, &pitch, 0, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocPitch(&ptr, &pitch, size_t(1) << 40, 4), cudaErrorMemoryAllocation);
}

TEST(CudaStub, Copy2DRoundTripKeepsPadding) {
  const size_t w = 37, h = 5;
  const Pitched d = allocate(w, h);
  std::vector<unsigned char> host(w * h), back(w * h, 0);
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(cudaMemcpy2D(d.data, d.pitch, host.data(), w, w, h, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(d.data[d.pitch * 2 + 4], host[w * 2 + 4]);
  EXPECT_EQ(cudaMemcpy2D(back.data(), w, d.data, d.pitch, w, h, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, host);
  EXPECT_TRUE(cudastubPaddingIntact(d.data));
}

TEST(CudaStub, Copy2DChecksPitchesRangesAndDirection) {
  const size_t w = 40, h = 4;
  const Pitched d = allocate(w, h);
  std::vector<unsigned char> host(w * (h + 1));
  struct Case {
    const char* name;
    void* dst;
    size_t dpitch;
    const void* src;
    size_t spitch, width, height;
    cudaMemcpyKind kind;
    cudaError_t expected;
  };
  const Case cases[] = {
      {"row wider than source pitch", d.data, d.pitch, host.data(), w - 1, w, h, cudaMemcpyHostToDevice,
       cudaErrorInvalidPitchValue},
      {"row wider than device pitch", host.data(), w, d.data, d.pitch, d.pitch + 1, 1, cudaMemcpyDeviceToHost,
       cudaErrorInvalidPitchValue},
      {"rows past the allocation", d.data, d.pitch, host.data(), w, w, h + 1, cudaMemcpyHostToDevice,
       cudaErrorInvalidValue},
      {"host pointer as device", host.data(), w, host.data(), w, w, h, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
      {"device source for an upload", d.data, d.pitch, d.data, d.pitch, w, h, cudaMemcpyHostToDevice,
       cudaErrorInvalidMemcpyDirection},
      {"unsupported kind", d.data, d.pitch, d.data, d.pitch, w, h, cudaMemcpyDeviceToDevice,
       cudaErrorInvalidMemcpyDirection},
      {"null destination", nullptr, w, d.data, d.pitch, w, h, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cudaMemcpy2D(c.dst, c.dpitch, c.src, c.spitch, c.width, c.height, c.kind), c.expected) << c.name;
  EXPECT_TRUE(cudastubPaddingIntact(d.data));
}

cudaResourceDesc pitchResource(void* data, cudaChannelFormatDesc desc, size_t w, size_t h, size_t pitch) {
  cudaResourceDesc r;
  std::memset(&r, 0, sizeof(r));
  r.resType = cudaResourceTypePitch2D;
  r.res.pitch2D.devPtr = data;
  r.res.pitch2D.desc = desc;
  r.res.pitch2D.width = w;
  r.res.pitch2D.height = h;
  r.res.pitch2D.pitchInBytes = pitch;
  return r;
}

cudaTextureDesc clampPointDesc() {
  cudaTextureDesc t;
  std::memset(&t, 0, sizeof(t));
  t.addressMode[0] = cudaAddressModeClamp;
  t.addressMode[1] = cudaAddressModeClamp;
  t.filterMode = cudaFilterModePoint;
  t.readMode = cudaReadModeElementType;
  return t;
}

// Uploads host (w x h bytes without gaps) into d and returns a clamped, point-filtered byte texture over
// it; a texture with no data when the upload or the creation failed.
cudaTextureObject_t byteTexture(const Pitched& d, const std::vector<unsigned char>& host, int w, int h) {
  cudaTextureObject_t obj{};
  if (cudaMemcpy2D(d.data, d.pitch, host.data(), w, w, h, cudaMemcpyHostToDevice) != cudaSuccess) return obj;
  const cudaResourceDesc res =
      pitchResource(d.data, cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned), w, h, d.pitch);
  const cudaTextureDesc tex = clampPointDesc();
  if (cudaCreateTextureObject(&obj, &res, &tex, nullptr) != cudaSuccess) return cudaTextureObject_t{};
  return obj;
}

// w x h bytes without gaps, each unlike its neighbours in the row and the column.
std::vector<unsigned char> patternBytes(int w, int h) {
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  return bytes;
}

TEST(CudaStub, TextureClampsAndPointFilters) {
  const int w = 5, h = 3;
  const Pitched d = allocate(w, h);
  std::vector<unsigned char> host(w * h);
  for (int i = 0; i < w * h; ++i) host[i] = static_cast<unsigned char>(10 * i);
  const cudaTextureObject_t obj = byteTexture(d, host, w, h);
  ASSERT_NE(obj.data, nullptr);
  auto texel = [&](int x, int y) { return host[y * w + x]; };
  struct Fetch {
    float x, y;
    int tx, ty;
  };
  const Fetch fetches[] = {{0, 0, 0, 0},   {2, 1, 2, 1},        {2.99f, 1.5f, 2, 1}, {-0.01f, 0, 0, 0},
                           {-7, -3, 0, 0}, {4.999f, 2, 4, 2},   {5, 3, 4, 2},        {1e9f, 1, 4, 1},
                           {NAN, 1, 0, 1}, {3, -INFINITY, 3, 0}};
  for (const Fetch& f : fetches)
    EXPECT_EQ(tex2D<unsigned char>(obj, f.x, f.y), texel(f.tx, f.ty)) << f.x << ", " << f.y;
}

// w x h float pairs without gaps, pair i being (i + 0.5, -i - 0.25).
std::vector<float2> patternPairs(int w, int h) {
  std::vector<float2> pairs(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = make_float2(i + 0.5f, -static_cast<float>(i) - 0.25f);
  return pairs;
}

// Uploads host (w x h float pairs without gaps) into fresh device memory and returns a clamped,
// point-filtered texture over it; a texture with no data when a step failed.
cudaTextureObject_t floatPairTexture(const std::vector<float2>& host, int w, int h) {
  cudaTextureObject_t obj{};
  const Pitched d = allocate(w * sizeof(float2), h);
  if (cudaMemcpy2D(d.data, d.pitch, host.data(), w * sizeof(float2), w * sizeof(float2), h, cudaMemcpyHostToDevice) !=
      cudaSuccess)
    return obj;
  const cudaResourceDesc res =
      pitchResource(d.data, cudaCreateChannelDesc(32, 32, 0, 0, cudaChannelFormatKindFloat), w, h, d.pitch);
  const cudaTextureDesc tex = clampPointDesc();
  if (cudaCreateTextureObject(&obj, &res, &tex, nullptr) != cudaSuccess) return cudaTextureObject_t{};
  return obj;
}

TEST(CudaStub, TextureOfFloatPairs) {
  const cudaTextureObject_t obj = floatPairTexture(patternPairs(3, 2), 3, 2);
  ASSERT_NE(obj.data, nullptr);
  const float2 v = tex2D<float2>(obj, 2.0f, 1.0f);
  EXPECT_EQ(v.x, 5.5f);
  EXPECT_EQ(v.y, -5.25f);
}

TEST(CudaStub, TextureRefusesWhatItDoesNotSupport) {
  const int w = 8, h = 4;
  const Pitched d = allocate(w, h);
  std::vector<unsigned char> host(64);
  const cudaChannelFormatDesc u8 = cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
  cudaTextureObject_t obj{};
  struct Case {
    const char* name;
    cudaResourceDesc res;
    cudaTextureDesc tex;
    cudaError_t expected;
  };
  std::vector<Case> cases;
  const cudaResourceDesc good = pitchResource(d.data, u8, w, h, d.pitch);
  const cudaTextureDesc goodTex = clampPointDesc();
  cases.push_back({"supported", good, goodTex, cudaSuccess});
  cudaTextureDesc t = goodTex;
  t.filterMode = cudaFilterModeLinear;
  cases.push_back({"linear filtering", good, t, cudaErrorInvalidFilterSetting});
  t = goodTex;
  t.normalizedCoords = 1;
  cases.push_back({"normalised coordinates", good, t, cudaErrorInvalidNormSetting});
  t = goodTex;
  t.addressMode[1] = cudaAddressModeWrap;
  cases.push_back({"wrap addressing", good, t, cudaErrorInvalidValue});
  cudaResourceDesc r = good;
  r.resType = cudaResourceTypeLinear;
  cases.push_back({"linear resource", r, goodTex, cudaErrorInvalidValue});
  r = pitchResource(host.data(), u8, w, h, 32);
  cases.push_back({"host memory", r, goodTex, cudaErrorInvalidValue});
  r = pitchResource(d.data, u8, w, h, d.pitch + 1);
  cases.push_back({"unaligned pitch", r, goodTex, cudaErrorInvalidValue});
  r = pitchResource(d.data, u8, w, h + 1, d.pitch);
  cases.push_back({"rows past the allocation", r, goodTex, cudaErrorInvalidValue});
  r = pitchResource(d.data, cudaCreateChannelDesc(8, 0, 8, 0, cudaChannelFormatKindUnsigned), w, h, d.pitch);
  cases.push_back({"channel gap", r, goodTex, cudaErrorInvalidChannelDescriptor});
  for (const Case& c : cases) EXPECT_EQ(cudaCreateTextureObject(&obj, &c.res, &c.tex, nullptr), c.expected) << c.name;
}

constexpr unsigned kMaxBlocks = 5 * 40 * 2, kMaxThreadsPerBlock = 7 * 4 * 2;
std::atomic<int> visits[kMaxBlocks][kMaxThreadsPerBlock];
std::mutex seenMutex;
std::set<std::thread::id> seenThreads;

// Counts each (block, thread) pair it runs for, checks the shape it sees and notes the CPU thread.
__global__ void countVisits(int tag, dim3 expectedGrid, dim3 expectedBlock) {
  if (tag != 42 || gridDim.x != expectedGrid.x || gridDim.y != expectedGrid.y || gridDim.z != expectedGrid.z ||
      blockDim.x != expectedBlock.x || blockDim.y != expectedBlock.y || blockDim.z != expectedBlock.z)
    return;
  const unsigned int b = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  const unsigned int t = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  visits[b][t]++;
  std::lock_guard<std::mutex> lock(seenMutex);
  seenThreads.insert(std::this_thread::get_id());
}

// Both launch paths (the kernel named at compile time, and cudaLaunchKernel's function pointer), on grids
// small enough to run on the caller and large enough to go to the pool.
TEST(CudaStub, LaunchRunsEveryThreadOfTheGridOnce) {
  struct Shape {
    dim3 grid, block;
  };
  const Shape shapes[] = {{dim3(4, 3, 2), dim3(5, 3, 2)}, {dim3(5, 40, 2), dim3(7, 4, 2)}, {dim3(3, 37), dim3(7, 2)}};
  for (cudastub::Isa isa : supportedIsas()) {
    const LaunchIsaScope scope(isa);
    ASSERT_TRUE(scope.ok) << cudastub::isaName(isa);
    for (bool named : {true, false}) {
      for (const Shape& s : shapes) {
        for (auto& blockVisits : visits)
          for (auto& v : blockVisits) v = 0;
        seenThreads.clear();
        int tag = 42;
        dim3 expectedGrid = s.grid, expectedBlock = s.block;
        void* args[] = {&tag, &expectedGrid, &expectedBlock};
        const cudaError_t status = named
                                       ? cudastubLaunch<countVisits>(s.grid, s.block, tag, expectedGrid, expectedBlock)
                                       : cudaLaunchKernel(countVisits, s.grid, s.block, args, 0, 0);
        ASSERT_EQ(status, cudaSuccess);
        const unsigned blocks = s.grid.x * s.grid.y * s.grid.z, threads = s.block.x * s.block.y * s.block.z;
        for (unsigned b = 0; b < kMaxBlocks; ++b)
          for (unsigned t = 0; t < kMaxThreadsPerBlock; ++t)
            ASSERT_EQ(visits[b][t].load(), b < blocks && t < threads ? 1 : 0)
                << cudastub::isaName(isa) << " " << named << " " << b << " " << t;
        EXPECT_GE(seenThreads.size(), 1u);
        EXPECT_LE(seenThreads.size(), static_cast<size_t>(cudastub::launchThreads()));
      }
    }
  }
}

// Counts a run of each thread of a launch of one-thread-high blocks into counts (one int per thread).
__global__ void countRuns(int* counts) {
  const unsigned int x = blockIdx.x * blockDim.x + threadIdx.x;
  counts[blockIdx.y * gridDim.x * blockDim.x + x] += 1;  // each thread its own element
}

// A launch returns only when every one of its rows has run, however late the pool's workers are
// scheduled, and no row runs after it has returned: back-to-back launches from two CPU threads (which
// take turns) each find every thread run exactly once, in a buffer that the next launch reuses.
TEST(CudaStub, BackToBackLaunchesEndWithAllTheirRows) {
  auto launches = [](unsigned int seed, bool& ok) {
    std::vector<int> counts;
    for (unsigned int i = 0; i < 300; ++i) {
      const dim3 grid(2, 64 + (i + seed) % 7), block(3, 1);
      counts.assign(static_cast<size_t>(grid.x) * block.x * grid.y, 0);
      ok = ok && cudastubLaunch<countRuns>(grid, block, counts.data()) == cudaSuccess;
      ok = ok && std::all_of(counts.begin(), counts.end(), [](int c) { return c == 1; });
    }
  };
  bool mine = true, theirs = true;
  std::thread other(launches, 3u, std::ref(theirs));
  launches(0u, mine);
  other.join();
  EXPECT_TRUE(mine);
  EXPECT_TRUE(theirs);
}

// Notes the CPU thread that runs it.
__global__ void noteThread() {
  std::lock_guard<std::mutex> lock(seenMutex);
  seenThreads.insert(std::this_thread::get_id());
}

// The CPU threads that ran a launch of `rows` one-thread rows of noteThread.
std::set<std::thread::id> threadsOfALaunch(unsigned int rows) {
  seenThreads.clear();
  EXPECT_EQ(cudastubLaunch<noteThread>(dim3(1, rows), dim3(1, 1)), cudaSuccess);
  return seenThreads;
}

// Launches run on the process's worker pool: its thread limit (the processors the process may use, or
// OMP_NUM_THREADS) bounds them, and CUDASTUB_THREADS can only lower that.
TEST(CudaStub, LaunchesStayWithinThePoolsThreadLimit) {
  for (size_t limit : {1, 2, 3}) {
    worker_pool_set_threads(limit);
    EXPECT_EQ(cudastub::launchThreads(), static_cast<int>(limit));
    for (int round = 0; round < 20; ++round) {
      const std::set<std::thread::id> threads = threadsOfALaunch(2000);
      ASSERT_LE(threads.size(), limit) << "limit " << limit;
      if (limit == 1) {
        ASSERT_EQ(*threads.begin(), std::this_thread::get_id());
      }
    }
  }
  worker_pool_set_threads(0);
  struct Row {
    const char* env;
    size_t pool, launch;
  };
  const Row rows[] = {{nullptr, 8, 8}, {"1", 8, 1},  {"3", 8, 3},   {"16", 8, 8}, {"5", 1, 1},
                      {"0", 8, 8},     {"-2", 4, 4}, {"two", 4, 4}, {"3x", 8, 8}, {"", 8, 8}};
  for (const Row& r : rows)
    EXPECT_EQ(cudastubLaunchThreadLimit(r.env, r.pool), r.launch) << (r.env ? r.env : "(unset)") << ", " << r.pool;
}

size_t threadsOfThisProcess() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Under an affinity of one processor (taskset -c N) a launch runs on the launching thread and the
// process starts no thread for it. 0 when that holds.
int launchOnOneProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 2;
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) return 2;
  const std::set<std::thread::id> threads = threadsOfALaunch(2000);
  if (cudastub::launchThreads() != 1) return 3;
  if (threads.size() != 1 || *threads.begin() != std::this_thread::get_id()) return 4;
  if (threadsOfThisProcess() != 1) return 5;
  return 0;
}

TEST(CudaStub, LaunchesOnOneProcessorStartNoThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(launchOnOneProcessor()), ::testing::ExitedWithCode(0), "");
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

TEST(CudaStub, IdleLaunchThreadsUseNoProcessorTime) {
  worker_pool_set_threads(8);
  for (int round = 0; round < 20; ++round) threadsOfALaunch(2000);
  worker_pool_set_threads(0);
  // Spinning launch threads would burn up to 7 processors' worth of this half second.
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(processCpuSeconds() - before, 0.05);
}

// Rows of one launch that meet: the first `expected` rows each wait until all of them run at once.
struct Meeting {
  std::mutex mutex;
  std::condition_variable arrived;
  unsigned int count = 0, expected = 0;
  bool missed = false;
};

__global__ void meet(Meeting* m) {
  if (blockIdx.y >= m->expected) return;
  std::unique_lock<std::mutex> lock(m->mutex);
  ++m->count;
  m->arrived.notify_all();
  if (!m->arrived.wait_for(lock, std::chrono::seconds(20), [m] { return m->count == m->expected; })) m->missed = true;
}

// Two threads that launch at the same time take turns on the pool: each launch gets its threads,
// none runs alone on its launching thread.
TEST(CudaStub, ConcurrentLaunchesEachRunOnThePool) {
  worker_pool_set_threads(3);
  auto launches = [](bool& ok) {
    for (int i = 0; i < 20; ++i) {
      Meeting m;
      m.expected = 3;
      ok = ok && cudastubLaunch<meet>(dim3(1, 64), dim3(1, 1), &m) == cudaSuccess && !m.missed;
    }
  };
  bool mine = true, theirs = true;
  std::thread other(launches, std::ref(theirs));
  launches(mine);
  other.join();
  worker_pool_set_threads(0);
  EXPECT_TRUE(mine);
  EXPECT_TRUE(theirs);
}

// A row of a launch of `rows` rows: see tests/common/throwing_slices.h.
__global__ void throwingRow(int* written) { throwing::slice(blockIdx.y, written); }

__attribute__((noinline)) void launchWithAThrowingRow(unsigned int rows) {
  int written[64] = {};
  cudastubLaunch<throwingRow>(dim3(1, rows), dim3(1, 1), &written[0]);
}

// A row that throws ends the process naming the exception, on the launching thread, on a worker and in
// a launch too small for the pool: no launch returns or unwinds while other rows still run.
TEST(CudaStub, AThrowingRowEndsTheProcessNamingTheException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    unsigned int rows;
    bool workerThrows;
  };
  const Row rows[] = {
      {"the launcher throws", 64, false},
      {"a worker throws", 64, true},
      {"a small launch on the launcher alone", 8, false},
  };
  for (const Row& r : rows) {
    EXPECT_DEATH(
        {
          worker_pool_set_threads(4);
          throwing::runLoop(r.workerThrows, r.rows < 64, [&] { launchWithAThrowingRow(r.rows); });
        },
        "bad_alloc")
        << r.name;
  }
}

__global__ void doNothing() {}

TEST(CudaStub, LaunchRefusesBadShapes) {
  EXPECT_EQ(cudaLaunchKernel(doNothing, dim3(1), dim3(33, 32), nullptr), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaLaunchKernel(doNothing, dim3(0, 1), dim3(32, 32), nullptr), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaLaunchKernel(doNothing, dim3(1u << 26), dim3(32), nullptr), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaLaunchKernel(doNothing, dim3(2, 2), dim3(32, 32), nullptr), cudaSuccess);
}

// Copies texel (x - 1, y - 1) of tex to out at (x, y), for the threads inside out's width and height.
__global__ void copyShifted(cudaTextureObject_t tex, unsigned char* out, size_t outPitch, int width, int height) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  const unsigned char v = tex2D<unsigned char>(tex, static_cast<float>(x) - 1.0f, static_cast<float>(y) - 1.0f);
  if (x < width && y < height) out[static_cast<size_t>(y) * outPitch + static_cast<size_t>(x)] = v;
}

// A launch fetching every texel of byte textures (rows ending just before, at and past a pitch boundary)
// and one beyond each edge gets exactly the host's bytes, clamped at the edges, and writes only its pixels.
TEST(CudaStub, LaunchedByteFetchesGiveTheTexelsAndNothingElse) {
  for (cudastub::Isa isa : supportedIsas())
    for (int w : {1, 3, 31, 33, 510, 511, 513}) {
      const LaunchIsaScope scope(isa);
      ASSERT_TRUE(scope.ok) << cudastub::isaName(isa);
      const int h = 3, outW = w + 2, outH = h + 2;
      const Pitched src = allocate(w, h), out = allocate(outW, outH);
      const std::vector<unsigned char> host = patternBytes(w, h);
      const cudaTextureObject_t obj = byteTexture(src, host, w, h);
      ASSERT_NE(obj.data, nullptr);
      const dim3 block(32, 4);
      const dim3 grid((outW + 31) / 32, (outH + 3) / 4);
      ASSERT_EQ(cudastubLaunch<copyShifted>(grid, block, obj, out.data, out.pitch, outW, outH), cudaSuccess);
      std::vector<unsigned char> back(static_cast<size_t>(outW) * outH);
      ASSERT_EQ(cudaMemcpy2D(back.data(), outW, out.data, out.pitch, outW, outH, cudaMemcpyDeviceToHost), cudaSuccess);
      for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
          const int sx = std::min(std::max(x - 1, 0), w - 1), sy = std::min(std::max(y - 1, 0), h - 1);
          ASSERT_EQ(back[static_cast<size_t>(y) * outW + x], host[static_cast<size_t>(sy) * w + sx])
              << cudastub::isaName(isa) << ", width " << w << " at " << x << ", " << y;
        }
      EXPECT_TRUE(cudastubPaddingIntact(out.data)) << cudastub::isaName(isa) << ", width " << w;
    }
}

// Fetches the four texels of tex from (x - 5, y - 1) on, for each thread inside out's width and height, into
// out's bytes 4x .. 4x + 3 of row y.
__global__ void fetchRowsOf4(cudaTextureObject_t tex, unsigned char* out, size_t outPitch, int width, int height) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  unsigned char t[4];
  tex2DRowOf4(tex, static_cast<float>(x) - 5.0f, static_cast<float>(y) - 1.0f, t);
  if (x >= width || y >= height) return;
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(y) * outPitch + 4 * static_cast<size_t>(x) + i] = t[i];
}

// Rows of four texels, on every launch path, are the four texels that tex2D fetches (the host's bytes, clamped
// at the edges): starting before, inside and past rows of 1 to 4 texels (narrower than the 32-bit load) and
// of rows that end just before, at and past a pitch boundary.
TEST(CudaStub, RowsOfFourTexelsAreFourTexelFetches) {
  for (cudastub::Isa isa : supportedIsas())
    for (int w : {1, 2, 3, 4, 5, 7, 31, 33, 511, 512, 513}) {
      const LaunchIsaScope scope(isa);
      ASSERT_TRUE(scope.ok) << cudastub::isaName(isa);
      const int h = 3, outW = w + 7, outH = h + 2;
      const Pitched src = allocate(w, h), out = allocate(4 * outW, outH);
      const std::vector<unsigned char> host = patternBytes(w, h);
      const cudaTextureObject_t obj = byteTexture(src, host, w, h);
      ASSERT_NE(obj.data, nullptr);
      const dim3 block(32, 4);
      const dim3 grid((outW + 31) / 32, (outH + 3) / 4);
      ASSERT_EQ(cudastubLaunch<fetchRowsOf4>(grid, block, obj, out.data, out.pitch, outW, outH), cudaSuccess);
      std::vector<unsigned char> back(static_cast<size_t>(4 * outW) * outH);
      ASSERT_EQ(cudaMemcpy2D(back.data(), 4 * outW, out.data, out.pitch, 4 * outW, outH, cudaMemcpyDeviceToHost),
                cudaSuccess);
      for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
          for (int i = 0; i < 4; ++i) {
            const int sx = std::min(std::max(x - 5 + i, 0), w - 1), sy = std::min(std::max(y - 1, 0), h - 1);
            ASSERT_EQ(back[static_cast<size_t>(y) * 4 * outW + 4 * x + i], host[static_cast<size_t>(sy) * w + sx])
                << cudastub::isaName(isa) << ", width " << w << ", row of four from " << x - 5 << ", " << y - 1
                << ", texel " << i;
          }
    }
}

// The 4 x 4 blocks of texels from (x[i], y[i]) on, 16 threads at once, into blocks[i][k][j] (row k, column j).
__attribute__((target("arch=x86-64-v4"))) void fetchBlocks16(cudaTextureObject_t tex, const float x[16],
                                                            const float y[16], float blocks[16][4][4]) {
  cudastub::Floats16 vx, vy;
  std::memcpy(&vx, x, sizeof(vx));
  std::memcpy(&vy, y, sizeof(vy));
  const cudastub::Block16 b = tex2DBlock16(tex, vx, vy);
  for (int k = 0; k < 4; ++k) {
    cudastub::Floats16 row[4];
    tex2DBlockRow16(b, k, row);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 16; ++i) blocks[i][k][j] = row[j][i];
  }
}

// Blocks of 4 x 4 texels for 16 threads at once are the texels tex2D fetches (the host's bytes, clamped at
// the edges, as floats), for the blocks of 16 threads spread over rows and columns as a remap's are, fewer
// and more than the window of rows and columns that is loaded whole, starting at every place of planes
// narrower than the window and of planes whose rows end just before, at and past a pitch boundary.
TEST(CudaStub, BlocksOf16ThreadsAreTexelFetches) {
  if (!cudastub::isaSupported(cudastub::Isa::Avx512)) GTEST_SKIP() << "no AVX-512";
  struct Spread {
    const char* name;
    int dx[16], dy[16];  // each thread's block from the first one's
  };
  const Spread spreads[] = {
      {"one row", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}},
      {"two rows", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1}},
      {"three rows upwards", {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12}, {2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0}},
      {"four rows", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 3, 3}},
      {"five rows", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4}},
      {"columns to the window's edge", {60, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {0, 1}},
      {"columns past the window's edge", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 61}, {1, 0}},
      {"one block", {}, {}},
  };
  for (int w : {3, 4, 40, 100, 445, 446, 447, 448, 449, 509}) {
    const int h = 9;
    const Pitched src = allocate(w, h);
    const std::vector<unsigned char> host = patternBytes(w, h);
    const cudaTextureObject_t obj = byteTexture(src, host, w, h);
    ASSERT_NE(obj.data, nullptr);
    for (const Spread& s : spreads)
      for (int y0 = -2; y0 <= h; ++y0)
        for (int x0 = -2; x0 <= w; ++x0) {
          float x[16], y[16], blocks[16][4][4];
          for (int i = 0; i < 16; ++i) {
            // Positions past the plane are limited to [-2, size] as the remap kernel limits them.
            x[i] = static_cast<float>(std::min(x0 + s.dx[i], w));
            y[i] = static_cast<float>(std::min(y0 + s.dy[i], h));
          }
          fetchBlocks16(obj, x, y, blocks);
          for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 4; ++k)
              for (int j = 0; j < 4; ++j) {
                const int sx = std::min(std::max(static_cast<int>(x[i]) + j, 0), w - 1);
                const int sy = std::min(std::max(static_cast<int>(y[i]) + k, 0), h - 1);
                ASSERT_EQ(blocks[i][k][j], static_cast<float>(host[static_cast<size_t>(sy) * w + sx]))
                    << s.name << ", width " << w << ", thread " << i << " at " << x[i] << ", " << y[i]
                    << ", texel " << j << ", " << k;
              }
        }
  }
}

// The texels (x + i, y) of a texture of float pairs, 16 at once, into pairs[i].
__attribute__((target("arch=x86-64-v4"))) void fetchRowOf16(cudaTextureObject_t tex, int x, int y, float2 pairs[16]) {
  cudastub::Floats16 first, second;
  tex2DRowOf16(tex, x, y, first, second);
  for (int i = 0; i < 16; ++i) pairs[i] = make_float2(first[i], second[i]);
}

// Rows of 16 float pairs are the pairs tex2D fetches (clamped at the edges), from before the plane's first
// column to past its last, on rows of planes narrower and wider than 16.
TEST(CudaStub, RowsOf16FloatPairsAreTexelFetches) {
  if (!cudastub::isaSupported(cudastub::Isa::Avx512)) GTEST_SKIP() << "no AVX-512";
  for (int w : {1, 15, 16, 17, 40}) {
    const int h = 3;
    const std::vector<float2> host = patternPairs(w, h);
    const cudaTextureObject_t obj = floatPairTexture(host, w, h);
    ASSERT_NE(obj.data, nullptr);
    for (int y = -1; y <= h; ++y)
      for (int x = -17; x <= w; ++x) {
        float2 pairs[16];
        fetchRowOf16(obj, x, y, pairs);
        for (int i = 0; i < 16; ++i) {
          const int sx = std::min(std::max(x + i, 0), w - 1), sy = std::min(std::max(y, 0), h - 1);
          const float2 expected = host[static_cast<size_t>(sy) * w + sx];
          ASSERT_EQ(pairs[i].x, expected.x) << "width " << w << " at " << x + i << ", " << y;
          ASSERT_EQ(pairs[i].y, expected.y) << "width " << w << " at " << x + i << ", " << y;
        }
      }
  }
}

// Threads run by the 16-thread form of countLanes: 1 for each, in the same layout as countRuns's.
std::vector<int> lanesRun;

// Runs (adds 1 for) the threads x .. x + 15 of row y of a launch of grid.x blocks of 32 x 1 threads when x
// is a multiple of 64 (the first half of every other block); declines (false) otherwise.
__attribute__((target("arch=x86-64-v4"))) bool countLanes16(int x, int y, int* counts) {
  if (x % 64 != 0) return false;
  const int rowThreads = static_cast<int>(lanesRun.size()) / 5;
  for (int i = 0; i < 16; ++i) {
    counts[y * rowThreads + x + i] += 1;
    lanesRun[static_cast<size_t>(y * rowThreads + x + i)] += 1;
  }
  return true;
}

// A launch with a 16-thread form runs every thread once on every launch path: on AVX-512 the threads the
// form takes through it and the rest one by one (those of a block after one it declined too), elsewhere
// every thread one by one.
TEST(CudaStub, LaunchesWithA16ThreadFormRunEveryThreadOnce) {
  for (cudastub::Isa isa : supportedIsas()) {
    const LaunchIsaScope scope(isa);
    ASSERT_TRUE(scope.ok) << cudastub::isaName(isa);
    const dim3 grid(5, 5), block(32, 1);
    std::vector<int> counts(static_cast<size_t>(grid.x) * block.x * grid.y, 0);
    lanesRun.assign(counts.size(), 0);
    ASSERT_EQ((cudastubLaunchLanes16<countRuns, countLanes16>(grid, block, counts.data())), cudaSuccess);
    for (size_t t = 0; t < counts.size(); ++t) {
      ASSERT_EQ(counts[t], 1) << cudastub::isaName(isa) << ", thread " << t;
      const bool byTheForm = isa == cudastub::Isa::Avx512 && (t % 160) % 64 < 16;
      ASSERT_EQ(lanesRun[t], byTheForm ? 1 : 0) << cudastub::isaName(isa) << ", thread " << t;
    }
  }
}

// CUDASTUB_ISA picks the launch path; a value that names no path, or one the processor cannot run, is
// reported and the widest path the processor runs is taken.
TEST(CudaStub, IsaFromTheEnvironment) {
  const std::string widest = cudastub::isaName(supportedIsas().back());
  auto runs = [&](cudastub::Isa isa) { return cudastub::isaSupported(isa) ? cudastub::isaName(isa) : widest; };
  struct Case {
    const char* value;  // null: unset
    std::string path;
    bool reported;
  };
  const Case cases[] = {
      {nullptr, widest, false},
      {"", widest, false},
      {"sse2", "sse2", false},
      {"avx2", runs(cudastub::Isa::Avx2), !cudastub::isaSupported(cudastub::Isa::Avx2)},
      {"avx512", runs(cudastub::Isa::Avx512), !cudastub::isaSupported(cudastub::Isa::Avx512)},
      {"AVX2", widest, true},
      {"avx", widest, true},
  };
  const char* before = std::getenv("CUDASTUB_ISA");
  const std::string saved = before ? before : "";
  for (const Case& c : cases) {
    if (c.value)
      setenv("CUDASTUB_ISA", c.value, 1);
    else
      unsetenv("CUDASTUB_ISA");
    std::string output;
    EXPECT_TRUE(runAndCollect({"sh", "-c", "exec \"$0\" 2>&1", LAUNCH_PATH_PROGRAM}, &output));
    const std::string name = c.value ? c.value : "(unset)";
    EXPECT_NE(output.find("launch path: " + c.path + "\n"), std::string::npos) << name << ": " << output;
    EXPECT_EQ(output.find("cudastub: ") != std::string::npos, c.reported) << name << ": " << output;
    if (c.reported) {
      EXPECT_NE(output.find("CUDASTUB_ISA=" + name + " "), std::string::npos) << name << ": " << output;
    }
  }
  if (before)
    setenv("CUDASTUB_ISA", saved.c_str(), 1);
  else
    unsetenv("CUDASTUB_ISA");
}

TEST(CudaStub, NthCallFails) {
  const long before = cudastubCallCount();
  cudastubFailCall(2, cudaErrorLaunchFailure);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudastubCallCount(), before + 3);
  // A failing allocation does nothing.
  cudastubFailCall(1, cudaErrorMemoryAllocation);
  void* ptr = nullptr;
  size_t pitch = 0;
  const size_t held = cudastubAllocatedBytes();
  EXPECT_EQ(cudaMallocPitch(&ptr, &pitch, 16, 16), cudaErrorMemoryAllocation);
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(cudastubAllocatedBytes(), held);
  cudastubFailCall(1, cudaErrorUnknown);
  cudastubFailCall(0, cudaErrorUnknown);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST(CudaStub, ErrorNames) {
  EXPECT_STREQ(cudaGetErrorName(cudaSuccess), "cudaSuccess");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorMemoryAllocation), "cudaErrorMemoryAllocation");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidPitchValue), "cudaErrorInvalidPitchValue");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorNoDevice), "cudaErrorNoDevice");
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

}  // namespace

#endif  // CUDASTUB
