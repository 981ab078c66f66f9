// Fuzz target: the calibration file reader.
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "tracker/camera/camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchPath("calibration.txt");
  if (!fuzz::writeBytes(path, data, size)) return 0;
  Camera camera{};
  if (readCalibration(path, &camera)) {
    // A file that is accepted holds twelve finite numbers.
    for (float v : camera.P.e)
      if (!std::isfinite(v)) std::abort();
    decomposeCamera(camera);
  }
  return 0;
}
