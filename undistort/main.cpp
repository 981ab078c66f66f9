// trebmix: removes fisheye distortion from a video between an ffmpeg decoder and an ffmpeg encoder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/array2d.h"
#include "kernel/child_process.h"
#include "kernel/huge_pages.h"
#include "kernel/line_buffered.h"
#include "kernel/vec.h"
#include "kernel/worker_pool.h"
#include "undistort/cmdline.h"
#include "undistort/dist_coefs.h"
#include "undistort/fisheye_map.h"
#include "undistort/frame_io.h"
#include "undistort/frame_pipeline.h"
#include "undistort/output_files.h"
#include "undistort/output_paths.h"
#include "undistort/probe.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

namespace {

// The chroma map: element (i, j) is the luma map's element (2i, 2j) at half scale (rows in parallel).
Array2D<Vec2> makeChromaMap(const Array2D<Vec2>& luma) {
  Array2D<Vec2> chroma(luma.width / 2, luma.height / 2);
  adviseHugePages(chroma);
  parallel_for(chroma.height, 16, [&](int32_t j) {
    for (int32_t i = 0; i < chroma.width; ++i) {
      const Vec2& p = luma(2 * i, 2 * j);
      chroma(i, j) = Vec2(p.e[0] * 0.5f, p.e[1] * 0.5f);
    }
  });
  return chroma;
}

// Checks that no output overwrites an input or an earlier output, that the inputs are regular files,
// that every output may be written, and that the input opens; reads the coefficients and probes the
// video; false after a message.
bool prepareInput(const TrebmixSettings& s, OutputSet& outputs, DistCoefs& coefs, ProbeResult& probe) {
  for (const std::string& problem : {outputClash(s), nonRegularInput(s.inputPath, "input video"),
                                     nonRegularInput(s.coefsPath, "distortion coefficients")}) {
    if (problem.empty()) continue;
    std::printf("%s", problem.c_str());
    return false;
  }
  if (!planOutputs(s, outputs)) return false;
  FILE* input = std::fopen(s.inputPath.c_str(), "rb");
  if (!input) {
    std::printf("error: failed to open the input video file %s\n", s.inputPath.c_str());
    return false;
  }
  std::fclose(input);
  switch (readDistCoefs(s.coefsPath, coefs)) {
    case DistCoefsStatus::Ok:
      break;
    case DistCoefsStatus::OpenFailed:
      std::printf("error: failed to open distortion coefficients file %s\n", s.coefsPath.c_str());
      return false;
    case DistCoefsStatus::ParseFailed:
      std::printf("error: failed to parse distortion coefficients from %s\n", s.coefsPath.c_str());
      return false;
    case DistCoefsStatus::BadValues:
      std::printf("error: bad distortion coefficients in %s (not finite, or fx or fy not above 0)\n",
                  s.coefsPath.c_str());
      return false;
  }
  std::fflush(stdout);
  return probeVideo(s.inputPath, probe, stdout) == ProbeStatus::Ok;
}

// The whole run; every output stays a temporary in outputs until the run has succeeded.
int run(int argc, char** argv, OutputSet& outputs) {
  TrebmixSettings s;
  const int code = parseCommandLine(argc, argv, s, stdout);
  if (code >= 0) return code;
  printSettings(s, stdout);

  DistCoefs c;
  ProbeResult probe;
  if (!prepareInput(s, outputs, c, probe)) return 1;
  const Array2D<Vec2> lumaMap =
      buildCroppedUndistortMap(probe.width, probe.height, s.crop, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4);
  if (lumaMap.width <= 0 || lumaMap.height <= 0) return 1;  // the map builder printed why
  const Array2D<Vec2> chromaMap = makeChromaMap(lumaMap);
  if (!createTemporaries(outputs)) return 1;

  ChildProcess decoder;
  std::fflush(stdout);
  if (!startChild(decoderArgs(s.inputPath), PipeDirection::FromChild, decoder)) {
    std::printf("error: failed to open the input video stream\n");
    return 1;
  }
  ChildProcess encoder;
  size_t current = 0;
  if (!startEncoder(probe.rate, Vec2i(lumaMap.width, lumaMap.height), outputs, current, encoder)) {
    std::printf("error: failed to open the output video stream\n");
    finishChild(decoder);
    return 1;
  }

  const Vec2i sourceSize(probe.width, probe.height), outputSize(lumaMap.width, lumaMap.height);
  LoopEnd end = LoopEnd::Failed;
  if (setupGpuBuffers(sourceSize, Vec2i(chromaSize(probe.width), chromaSize(probe.height)), lumaMap, chromaMap)) {
    end = runFrameLoop(s, probe.rate, decoder, encoder, outputs, current, sourceSize, outputSize);
  } else {
    std::printf("error: setting up the GPU buffers failed\n");
  }

  // The encoder finishes its file first; a decoder stopped early by a final split ends on its closed pipe.
  bool ok = end != LoopEnd::Failed;
  if (encoder.pid > 0) ok = finishEncoder(encoder, outputs, current) && ok;
  const int decoderStatus = finishChild(decoder);
  if (end == LoopEnd::EndOfInput && !exitedCleanly(decoderStatus)) {
    if (!endingSignalCame(outputs))
      std::printf("error: decoding %s failed (%s)\n", s.inputPath.c_str(), describeStatus(decoderStatus).c_str());
    ok = false;
  }
  return ok && commitOutputs(outputs) ? 0 : 1;
}

// ffmpeg's raw video reader (the encoder's input) takes each frame into a new buffer of the frame's size,
// which glibc's allocator would map and unmap again for every frame: a page fault for every 4 KiB of every
// frame, which cost the encoder more than half of its processor time. With the allocator's mmap threshold
// at its largest (32 MiB) the children reuse that memory. A user's own GLIBC_TUNABLES stay as they are.
void letChildrenReuseFrameMemory() { setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=33554432", 0); }

}  // namespace

int main(int argc, char** argv) {
  lineBufferStandardOutput();
  letChildrenReuseFrameMemory();
  // A child that ends early must turn our writes into errors, not end this process.
  ignoreBrokenPipes();
  OutputSet outputs;
  if (!startSignalWatch(outputs)) {
    std::printf("error: failed to start the thread that watches for signals\n");
    return 1;
  }
  const int code = run(argc, argv, outputs);
  discardOutputs(outputs);  // what a failed run left
  stopSignalWatch(outputs);
  std::fflush(stdout);
  return code;
}
