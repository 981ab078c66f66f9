// Fuzz target: the animation file reader.
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "tracker/animation/animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceStdout();
  static const std::string path = fuzz::scratchPath("animation.txt");
  if (!fuzz::writeBytes(path, data, size)) return 0;
  Animation animation(1);
  animation[0].angles.resize(kJointCount);
  if (loadAnimation(animation, path)) {
    // An accepted file gives poses of the skeleton's joint count with finite numbers only.
    for (const Pose<float>& pose : animation) {
      if (pose.angles.size() != static_cast<size_t>(kJointCount) || !std::isfinite(pose.scale)) std::abort();
      for (int k = 0; k < 3; ++k)
        if (!std::isfinite(pose.translation[k])) std::abort();
    }
  } else if (animation.size() != 1) {
    std::abort();  // a failed load leaves the animation unchanged
  }
  return 0;
}
