// The plane remapping through the GPU arrays (run on the CUDA stand-in) against a Catmull-Rom reference in
// double: cubic convolution with a = -0.5, taps beyond the plane reading its edge samples.
#ifdef CUDASTUB

#include <cudastub.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/launch_isa.h"
#include "undistort/fisheye_map.h"
#include "undistort/undistortyuv_cuda/gpu_arrays.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

namespace {

using Plane = Array2D<uint8_t>;
using Map = Array2D<Vec2>;

// Keys' cubic convolution kernel with a = -0.5 at distance d.
double keys(double d) {
  d = std::fabs(d);
  if (d < 1) return 1.5 * d * d * d - 2.5 * d * d + 1;
  if (d < 2) return -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
  return 0;
}

// Stored byte of the bicubic sample of src at (x, y) before truncation, clamped to [0, 255].
double referenceValue(const Plane& src, double x, double y) {
  const int bx = static_cast<int>(std::floor(x)), by = static_cast<int>(std::floor(y));
  double v = 0;
  for (int r = by - 1; r <= by + 2; ++r)
    for (int c = bx - 1; c <= bx + 2; ++c) {
      const int cc = std::min(std::max(c, 0), src.width - 1), rr = std::min(std::max(r, 0), src.height - 1);
      v += src(cc, rr) * keys(x - c) * keys(y - r);
    }
  return std::min(std::max(v, 0.0), 255.0);
}

Plane makePlane(int w, int h, uint8_t (*value)(int x, int y)) {
  Plane p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p(x, y) = value(x, y);
  return p;
}

// Chroma map of a luma map: every second element, halved.
Map chromaOf(const Map& luma) {
  Map m(luma.width / 2, luma.height / 2);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) m(x, y) = Vec2(luma(2 * x, 2 * y).e[0] * 0.5f, luma(2 * x, 2 * y).e[1] * 0.5f);
  return m;
}

struct Frame {
  Plane y, u, v;
};

// Sets up the GPU arrays for the frame's sizes and the maps, and remaps the frame; the test fails on an error.
Frame remap(const Frame& src, const Map& luma, const Map& chroma) {
  Frame out{Plane(luma.width, luma.height), Plane(chroma.width, chroma.height), Plane(chroma.width, chroma.height)};
  EXPECT_TRUE(setupGpuBuffers(Vec2i(src.y.width, src.y.height), Vec2i(src.u.width, src.u.height), luma, chroma));
  EXPECT_TRUE(undistortFrameGpu(src.y, src.u, src.v, out.y, out.u, out.v));
  return out;
}

// Remaps one plane as the luma of a frame with small fixed chroma planes.
Plane remapPlane(const Plane& src, const Map& map) {
  Frame f{src, Plane(2, 2), Plane(2, 2)};
  for (int i = 0; i < 4; ++i) f.u[i] = f.v[i] = 128;
  Map chroma(1, 1);
  chroma[0] = Vec2(0.5f, 0.5f);
  return remap(f, map, chroma).y;
}

// Largest difference between out and the truncated reference samples of src at map's positions.
int worstDifference(const Plane& src, const Map& map, const Plane& out) {
  int worst = 0;
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x) {
      const int ref = static_cast<int>(referenceValue(src, map(x, y).e[0], map(x, y).e[1]));
      worst = std::max(worst, std::abs(out(x, y) - ref));
    }
  return worst;
}

uint8_t texture(int x, int y) { return static_cast<uint8_t>((x * 37 + y * 11 + ((x * y) % 7) * 29) % 256); }

uint32_t nextRandom(uint32_t& s) { return s = s * 1664525u + 1013904223u; }

TEST(Remap, MatchesReferenceAtArbitraryPositions) {
  const Plane src = makePlane(67, 45, texture);
  Map map(70, 33);
  uint32_t s = 7;
  // Positions over the plane and up to 3 pixels beyond each edge.
  for (int i = 0; i < map.size(); ++i)
    map[i] = Vec2(-3.0f + (nextRandom(s) >> 8) * (73.0f / 16777216.0f),
                  -3.0f + (nextRandom(s) >> 8) * (51.0f / 16777216.0f));
  EXPECT_LE(worstDifference(src, map, remapPlane(src, map)), 1);
}

TEST(Remap, UndistortsAFrameLikeTheReference) {
  const int w = 96, h = 64;
  const Map luma = buildCroppedUndistortMap(w, h, 90, 45.0f, 45.0f, 47.5f, 31.5f, 0.03f, -0.004f, 0.0f, 0.0f);
  ASSERT_GT(luma.width, 0);
  const Map chroma = chromaOf(luma);
  const Frame src{makePlane(w, h, texture), makePlane(w / 2, h / 2, [](int x, int y) { return uint8_t(x * 5 + y); }),
                  makePlane(w / 2, h / 2, [](int x, int y) { return uint8_t(255 - x * 3 - y * 2); })};
  const Frame out = remap(src, luma, chroma);
  EXPECT_LE(worstDifference(src.y, luma, out.y), 1);
  EXPECT_LE(worstDifference(src.u, chroma, out.u), 1);
  EXPECT_LE(worstDifference(src.v, chroma, out.v), 1);
}

TEST(Remap, IdentityMapIsExact) {
  const Plane src = makePlane(41, 23, texture);
  Map map(41, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 41; ++x) map(x, y) = Vec2(x, y);
  const Plane out = remapPlane(src, map);
  for (int i = 0; i < src.size(); ++i) ASSERT_EQ(out[i], src[i]) << i;
}

struct EdgeCase {
  const char* name;
  std::vector<uint8_t> row;  // every row of the source plane (3 rows)
  float x;
  int expected;
  int slack;  // 1 where the weights, summed in single precision, may leave the value just below an integer
};

// One row repeated, so the vertical weights sum to 1 and the value is the horizontal interpolation.
TEST(Remap, EdgesClampingAndTruncation) {
  const std::vector<uint8_t> step = {200, 50, 50, 50, 50, 50};
  const std::vector<uint8_t> ramp = {251, 252, 253, 254, 255};
  const std::vector<uint8_t> flatEnd = {20, 20, 20, 200, 200, 200};
  const EdgeCase cases[] = {
      // Column -1 reads column 0: (0.5 * 200) + (0.5 * 50) = 125 (a zero border would give 137).
      {"left edge tap", step, 0.5f, 125, 0},
      {"left edge exact", step, 0.0f, 200, 0},
      // 255 + 2 * 0.5 * 0.99 * 0.01^2 - w1(0.99) = 254.9949...: truncated, not rounded.
      {"254.99 stored as 254", ramp, 3.99f, 254, 0},
      // Taps 0, 255, 255, 255 at t = 0.5 overshoot to 270.9 and are clamped.
      {"overshoot clamped", {0, 0, 255, 255, 255}, 2.5f, 255, 0},
      {"undershoot clamped", {255, 255, 0, 0, 0}, 2.5f, 0, 0},
      // Between the last two columns the taps are 200, 200, 200 and the edge again: 200, where a cubic
      // extrapolated from the third-last column would give 233 at 4.5.
      {"right edge between last samples", flatEnd, 4.5f, 200, 0},
      {"right edge near last sample", flatEnd, 4.97f, 200, 1},
      {"right edge at last sample", flatEnd, 5.0f, 200, 0},
      {"beyond right edge", flatEnd, 7.25f, 200, 0},
  };
  for (const EdgeCase& c : cases) {
    const int w = static_cast<int>(c.row.size());
    Plane src(w, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) src(x, y) = c.row[x];
    Map map(1, 1);
    map[0] = Vec2(c.x, 1.0f);
    const int value = remapPlane(src, map)[0];
    EXPECT_LE(value, c.expected) << c.name;
    EXPECT_GE(value, c.expected - c.slack) << c.name;
    EXPECT_EQ(static_cast<int>(referenceValue(src, c.x, 1.0)), c.expected) << c.name << " (reference)";
  }
}

TEST(Remap, NoOvershootAtTheBottomEdge) {
  // Rows 0..2 hold 20, rows 3..5 hold 200: below row 4 every tap reads 200.
  const Plane src = makePlane(4, 6, [](int, int y) { return uint8_t(y < 3 ? 20 : 200); });
  Map map(3, 1);
  map[0] = Vec2(1.0f, 4.5f);
  map[1] = Vec2(2.0f, 4.99f);
  map[2] = Vec2(0.5f, 5.0f);
  const Plane out = remapPlane(src, map);
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(out[i], 200) << i;
    EXPECT_GE(out[i], 199) << i;
  }
}

TEST(Remap, IdleBlocksWriteNothing) {
  // 64 x 32 output: the grid has one idle column and row of 32 x 32 blocks; chroma 32 x 16 likewise.
  const Plane src = makePlane(80, 40, texture);
  Map luma(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) luma(x, y) = Vec2(x * 1.1f + 0.3f, y * 1.05f + 0.2f);
  const Map chroma = chromaOf(luma);
  const Frame src3{src, makePlane(40, 20, texture), makePlane(40, 20, texture)};
  const Frame out = remap(src3, luma, chroma);
  EXPECT_LE(worstDifference(src, luma, out.y), 1);
  for (const TexPlane* a : {&dstY, &dstU, &dstV, &srcY, &srcU, &srcV}) {
    EXPECT_TRUE(cudastubPaddingIntact(a->texLayers[0].data));
    EXPECT_TRUE(cudastubPaddingIntact(a->tmp_data));
  }
  EXPECT_TRUE(cudastubPaddingIntact(mapY.texLayers[0].data));
  EXPECT_TRUE(cudastubPaddingIntact(mapUV.texLayers[0].data));
}

TEST(Remap, RefusesPlanesOfOtherSizes) {
  const Plane src = makePlane(16, 8, texture);
  Map map(8, 4);
  for (int i = 0; i < map.size(); ++i) map[i] = Vec2(i % 8, i / 8);
  Map chroma(4, 2);
  for (int i = 0; i < chroma.size(); ++i) chroma[i] = Vec2(i % 4, i / 4);
  ASSERT_TRUE(setupGpuBuffers(Vec2i(16, 8), Vec2i(8, 4), map, chroma));
  Plane u(8, 4), v(8, 4), oy(8, 4), ou(4, 2), ov(4, 2), small(8, 3);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(undistortFrameGpu(src, small, v, oy, ou, ov));
  EXPECT_FALSE(undistortFrameGpu(src, u, v, oy, ou, small));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("error: "), std::string::npos);
}

// Every instruction set the launch loop is built for gives the same bytes as the baseline, close to the
// reference, and writes nothing past a plane's width: frames through fisheye maps (whole and cropped),
// positions beyond every edge, and widths around the block width (32) and the vector widths, so that the
// bound between threads that store and threads that do not falls anywhere in a block, and rows of idle
// threads below the plane.
TEST(Remap, EveryLaunchPathGivesTheBaselineBytes) {
  struct Case {
    const char* name;
    int srcW, srcH;
    Map luma;
  };
  std::vector<Case> cases;
  cases.push_back({"fisheye crop 100", 160, 120,
                   buildCroppedUndistortMap(160, 120, 100, 70.0f, 70.0f, 79.5f, 59.5f, -0.02f, 0.003f, 0.0f, 0.0f)});
  cases.push_back({"fisheye crop 37", 161, 121,
                   buildCroppedUndistortMap(161, 121, 37, 71.0f, 69.0f, 80.0f, 60.25f, 0.01f, -0.002f, 0.0004f, 0.0f)});
  uint32_t seed = 11;
  for (int w : {1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97}) {
    Map m(w, 2 + w % 5);
    // Positions over a 40 x 30 plane and up to 3 pixels beyond each edge.
    for (int i = 0; i < m.size(); ++i)
      m[i] = Vec2(-3.0f + (nextRandom(seed) >> 8) * (46.0f / 16777216.0f),
                  -3.0f + (nextRandom(seed) >> 8) * (36.0f / 16777216.0f));
    cases.push_back({"random positions", 40, 30, m});
  }
  std::string ran;
  for (cudastub::Isa isa : supportedIsas()) ran += std::string(" ") + cudastub::isaName(isa);
  RecordProperty("launch_paths", ran);
  for (const Case& c : cases) {
    ASSERT_GT(c.luma.width, 0) << c.name;
    Map chroma = chromaOf(c.luma);
    if (chroma.width == 0 || chroma.height == 0) {
      chroma = Map(1, 1);
      chroma[0] = Vec2(0.5f, 0.5f);
    }
    const Frame src{
        makePlane(c.srcW, c.srcH, texture),
        makePlane((c.srcW + 1) / 2, (c.srcH + 1) / 2, [](int x, int y) { return uint8_t(x * 5 + y * 3); }),
        makePlane((c.srcW + 1) / 2, (c.srcH + 1) / 2, [](int x, int y) { return uint8_t(255 - x * 3 - y); })};
    ASSERT_TRUE(setupGpuBuffers(Vec2i(src.y.width, src.y.height), Vec2i(src.u.width, src.u.height), c.luma, chroma));
    Frame baseline;
    for (cudastub::Isa isa : supportedIsas()) {
      const std::string what =
          std::string(c.name) + ", width " + std::to_string(c.luma.width) + ", " + cudastub::isaName(isa);
      const LaunchIsaScope scope(isa);
      ASSERT_TRUE(scope.ok) << what;
      Frame out{Plane(c.luma.width, c.luma.height), Plane(chroma.width, chroma.height),
                Plane(chroma.width, chroma.height)};
      ASSERT_TRUE(undistortFrameGpu(src.y, src.u, src.v, out.y, out.u, out.v)) << what;
      for (const TexPlane* a : {&dstY, &dstU, &dstV}) {
        EXPECT_TRUE(cudastubPaddingIntact(a->texLayers[0].data)) << what;
        EXPECT_TRUE(cudastubPaddingIntact(a->tmp_data)) << what;
      }
      if (isa == cudastub::Isa::Sse2) {
        EXPECT_LE(worstDifference(src.y, c.luma, out.y), 1) << what;
        EXPECT_LE(worstDifference(src.u, chroma, out.u), 1) << what;
        baseline = out;
        continue;
      }
      for (int i = 0; i < out.y.size(); ++i) ASSERT_EQ(out.y[i], baseline.y[i]) << what << ", Y pixel " << i;
      for (int i = 0; i < out.u.size(); ++i) ASSERT_EQ(out.u[i], baseline.u[i]) << what << ", U pixel " << i;
      for (int i = 0; i < out.v.size(); ++i) ASSERT_EQ(out.v[i], baseline.v[i]) << what << ", V pixel " << i;
    }
  }
}

struct InjectedFailure {
  long call;         // counted call of the operation that fails
  const char* file;  // source label in the message
  const char* text;  // call text in the message
};

// Runs op with its n-th CUDA call failing; expects false and exactly one message naming the call.
void expectReportedFailure(const InjectedFailure& f, bool (*op)()) {
  cudastubFailCall(f.call, cudaErrorMemoryAllocation);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(op()) << f.text;
  const std::string printed = ::testing::internal::GetCapturedStdout();
  cudastubFailCall(0, cudaSuccess);
  // The whole message: "CUDA error at <file>:<line> code=<code>(<name>) "<call>" " and a line break.
  const std::string prefix = std::string("CUDA error at ") + f.file + ":";
  const std::string suffix = " code=2(cudaErrorMemoryAllocation) \"" + std::string(f.text) + "\" \n";
  ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
  size_t end = prefix.size();
  while (end < printed.size() && std::isdigit(static_cast<unsigned char>(printed[end]))) ++end;
  EXPECT_GT(end, prefix.size()) << printed;
  EXPECT_EQ(printed.substr(end), suffix) << printed;
}

Frame gFrame;
Frame gOut;

bool setupSmall() {
  Map luma(6, 4), chroma(3, 2);
  for (int i = 0; i < luma.size(); ++i) luma[i] = Vec2(i % 6, i / 6);
  for (int i = 0; i < chroma.size(); ++i) chroma[i] = Vec2(i % 3, i / 3);
  return setupGpuBuffers(Vec2i(8, 6), Vec2i(4, 3), luma, chroma);
}

bool frameSmall() { return undistortFrameGpu(gFrame.y, gFrame.u, gFrame.v, gOut.y, gOut.u, gOut.v); }

TEST(Remap, CudaFailuresAreReportedAndReturned) {
  const char* mallocLayer = "cudaMallocPitch(&data, &pitch, width*N*sizeof(T), height)";
  const char* mallocTmp = "cudaMallocPitch(&tmp_data, &tmp_pitch, width*N*sizeof(T), height)";
  const char* textureCall = "cudaCreateTextureObject(&texObj, &resDesc, &texDesc, NULL)";
  const char* mapUpload =
      "cudaMemcpy2D(dst.texLayers[0].data, dst.texLayers[0].pitch, src.data(), srcPitchInBytes, srcWidthInBytes, "
      "src.height(), cudaMemcpyHostToDevice)";
  const char* frameUpload =
      "cudaMemcpy2D(dst.texLayers[0].data, dst.texLayers[0].pitch, src_data, srcPitchInBytes, srcWidthInBytes, "
      "dst.height, cudaMemcpyHostToDevice)";
  const char* download =
      "cudaMemcpy2D((void*)*out_dst_data, dstPitchInBytes, src.texLayers[0].data, src.texLayers[0].pitch, "
      "src.width*N*sizeof(T), src.height, cudaMemcpyDeviceToHost)";
  const char* sync = "cudaDeviceSynchronize()";
  // Per array: tmp allocation, layer allocation, texture; eight arrays, then the two map uploads.
  const InjectedFailure setup[] = {{1, "undistort/texarray2", mallocTmp},    {2, "undistort/texarray2", mallocLayer},
                                   {3, "undistort/texarray2", textureCall},  {22, "undistort/texarray2", mallocTmp},
                                   {24, "undistort/texarray2", textureCall}, {25, "undistort/texarray2", mapUpload},
                                   {26, "undistort/texarray2", mapUpload}};
  for (const InjectedFailure& f : setup) expectReportedFailure(f, setupSmall);
  cudastubFailCall(27, cudaErrorUnknown);  // the setup makes 26 calls, so this one is not reached
  EXPECT_TRUE(setupSmall());
  cudastubFailCall(0, cudaSuccess);

  gFrame = Frame{makePlane(8, 6, texture), makePlane(4, 3, texture), makePlane(4, 3, texture)};
  gOut = Frame{Plane(6, 4), Plane(3, 2), Plane(3, 2)};
  // Three uploads, a synchronisation, three launches, a synchronisation, three downloads (on the stand-in
  // without the copy kernel, whose result nothing reads) and a last synchronisation.
  const InjectedFailure frame[] = {{1, "undistort/texarray2", frameUpload}, {3, "undistort/texarray2", frameUpload},
                                   {4, "undistortyuv_cuda", sync},          {8, "undistortyuv_cuda", sync},
                                   {9, "undistort/texarray2", download},    {11, "undistort/texarray2", download},
                                   {12, "undistortyuv_cuda", sync}};
  for (const InjectedFailure& f : frame) expectReportedFailure(f, frameSmall);
  for (long n : {5L, 7L}) {
    cudastubFailCall(n, cudaErrorLaunchFailure);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(frameSmall()) << n;
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("code=719(cudaErrorLaunchFailure)"), std::string::npos);
  }
  cudastubFailCall(0, cudaSuccess);
  EXPECT_TRUE(frameSmall());
}

TEST(Remap, OptimusSymbolIsExported) {
  EXPECT_EQ(NvOptimusEnablementCuda, 1);
  const void* sym = dlsym(RTLD_DEFAULT, "NvOptimusEnablementCuda");
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>(sym), 1);
}

}  // namespace

#endif  // CUDASTUB
