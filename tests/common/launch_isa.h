// Running the CUDA stand-in's launches on each instruction set its launch loop is built for.
#pragma once

#include <cudastub.h>

#include <vector>

// The instruction sets of the launch loop that this processor runs, the baseline first.
inline std::vector<cudastub::Isa> supportedIsas() {
  std::vector<cudastub::Isa> isas;
  for (cudastub::Isa isa : kCudastubIsas)
    if (cudastub::isaSupported(isa)) isas.push_back(isa);
  return isas;
}

// Launches made while it lives use isa (ok: the processor runs it); the process's own choice is
// restored at its end.
struct LaunchIsaScope {
  explicit LaunchIsaScope(cudastub::Isa isa) : ok(cudastubSetLaunchIsa(isa)) {}
  ~LaunchIsaScope() { cudastubResetLaunchIsa(); }
  LaunchIsaScope(const LaunchIsaScope&) = delete;
  LaunchIsaScope& operator=(const LaunchIsaScope&) = delete;
  bool ok;
};
