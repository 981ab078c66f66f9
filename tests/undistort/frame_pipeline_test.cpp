// trebmix's frame loop on pipes of its own, through the GPU arrays on the CUDA stand-in with maps that
// reproduce their source exactly: every decoded frame must reach the encoder whole and in order.
#ifdef CUDASTUB

#include "undistort/frame_pipeline.h"

#include <cudastub.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/child_process.h"
#include "undistort/frame_io.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

namespace {

constexpr int kWidth = 64, kHeight = 32, kFrames = 8;
constexpr int kChromaWidth = kWidth / 2, kChromaHeight = kHeight / 2;
constexpr size_t kFrameBytes = kWidth * kHeight + 2 * kChromaWidth * kChromaHeight;

// Map element (x, y) = (x, y): the bicubic weights at whole-number positions are exactly (0, 1, 0, 0),
// so the remap returns its source byte for byte.
Array2D<Vec2> identityMap(int w, int h) {
  Array2D<Vec2> m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m(x, y) = Vec2(static_cast<float>(x), static_cast<float>(y));
  return m;
}

// Raw yuv420 frame f: bytes that differ from frame to frame at every position.
std::string frameBytes(int f) {
  std::string bytes;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bytes += static_cast<char>(f * 41 + x + 7 * y);
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < kChromaHeight; ++y)
      for (int x = 0; x < kChromaWidth; ++x) bytes += static_cast<char>(f * 13 + plane * 100 + 3 * x + y);
  return bytes;
}

// Holds the first upload (frame 0's Y plane, read from its source slot) for up to a second, or until the
// decoder pipe shows that a fourth frame was read while frame 0 is still being remapped: a loop that
// gave frame 0's slot back too early has then had it refilled before the remap reads it.
struct FirstUploadHold {
  int decoderFd = -1;
  int uploads = 0;
};

void holdFirstUpload(void* context) {
  FirstUploadHold& hold = *static_cast<FirstUploadHold*>(context);
  if (hold.uploads++ != 0) return;
  for (int waited = 0; waited < 1000; ++waited) {
    int pending = 0;
    if (ioctl(hold.decoderFd, FIONREAD, &pending) != 0 || pending <= static_cast<int>((kFrames - 4) * kFrameBytes)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(FramePipeline, EveryFrameReachesTheEncoderWholeAndInOrder) {
  ASSERT_TRUE(setupGpuBuffers(Vec2i(kWidth, kHeight), Vec2i(kChromaWidth, kChromaHeight), identityMap(kWidth, kHeight),
                              identityMap(kChromaWidth, kChromaHeight)));
  // The decoder's whole output waits in its pipe, so the reading stage is as far ahead as the loop lets it.
  int decoderPipe[2], encoderPipe[2];
  ASSERT_EQ(pipe2(decoderPipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(encoderPipe, O_CLOEXEC), 0);
  std::string input;
  for (int f = 0; f < kFrames; ++f) input += frameBytes(f);
  ASSERT_TRUE(writeFull(decoderPipe[1], input.data(), input.size()));
  close(decoderPipe[1]);
  std::string output;
  std::thread drain([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(encoderPipe[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, static_cast<size_t>(n));
  });

  FirstUploadHold hold;
  hold.decoderFd = decoderPipe[0];
  cudastubSetCopyHook(holdFirstUpload, &hold);
  TrebmixSettings s;
  ChildProcess decoder, encoder;
  decoder.fd = decoderPipe[0];
  encoder.fd = encoderPipe[1];
  OutputSet outputs;
  outputs.files.resize(1);
  outputs.files[0].path = "out.mp4";
  size_t current = 0;
  const LoopEnd end =
      runFrameLoop(s, "25/1", decoder, encoder, outputs, current, Vec2i(kWidth, kHeight), Vec2i(kWidth, kHeight));
  cudastubSetCopyHook(nullptr, nullptr);
  close(encoderPipe[1]);
  drain.join();
  close(decoderPipe[0]);
  close(encoderPipe[0]);

  EXPECT_EQ(end, LoopEnd::EndOfInput);
  ASSERT_EQ(output.size(), input.size());
  for (int f = 0; f < kFrames; ++f)
    EXPECT_TRUE(output.compare(f * kFrameBytes, kFrameBytes, input, f * kFrameBytes, kFrameBytes) == 0) << "frame " << f;
}

}  // namespace

#endif  // CUDASTUB
