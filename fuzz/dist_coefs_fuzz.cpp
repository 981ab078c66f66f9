// Fuzz target: the distortion-coefficient file reader.
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "undistort/dist_coefs.h"

// Writes the input to the scratch file; when the reader reports Ok, aborts unless all eight values
// are finite and both focal lengths are positive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchPath("distcoefs.txt");
  if (!fuzz::writeBytes(path, data, size)) return 0;
  DistCoefs coefs;
  if (readDistCoefs(path, coefs) == DistCoefsStatus::Ok) {
    for (float v : {coefs.fx, coefs.fy, coefs.cx, coefs.cy, coefs.k1, coefs.k2, coefs.k3, coefs.k4})
      if (!std::isfinite(v)) std::abort();
    // The test is written as !(x > 0) so that a NaN would fail it too.
    if (!(coefs.fx > 0) || !(coefs.fy > 0)) std::abort();
  }
  return 0;
}
