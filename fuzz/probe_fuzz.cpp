// Fuzz target: the parser of ffprobe's flat output and the frame-rate check.
#include <cstdlib>

#include "undistort/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ProbeResult result;
  if (parseProbeOutput(text, result)) {
    if (result.rate.size() > 255) std::abort();
    isValidFrameRate(result.rate);
  }
  isValidFrameRate(text);
  return 0;
}
