// Built with -O3 -fno-math-errno -fno-trapping-math -ffp-contract=off (tracker/CMakeLists.txt): the
// lane loops become vector code (sqrt an instruction, the selects of masked lanes computed for every
// lane), and no multiply and add are fused, so every instruction set rounds exactly as the scalar
// arithmetic written here does.
#include "tracker/fitting/blob_pair_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tracker/fitting/tracking_energy.h"

namespace {

// Twice gaussianOverlap(b, b). Its exponential is exp(-0 / q) = 1 wherever the centre is finite, and
// 1 times the rest is the rest, so only a blob at a non-finite place needs the function itself.
float overlapCap(const ImageBlob& b) {
  if (!std::isfinite(b.x) || !std::isfinite(b.y)) return 2.0f * gaussianOverlap(b, b);
  const float a2 = b.sigma * b.sigma;
  const float q = a2 + a2;
  return 2.0f * ((a2 * a2 / q) * kOverlapConstant);
}

// Positions in `seen` of the model blobs whose centre lies within reach of the run's bounding box:
// only these can pass the pair cut-off of any lane. The reach carries a margin so that rounding never
// drops a pair that the exact test keeps.
inline void pickCandidates(const ImageBlobRun& run, const SeenBlobs& seen, std::vector<int>& near,
                           std::vector<int>& candidates) {
  float x0 = run.x[0], x1 = x0, y0 = run.y[0], y1 = y0, sMax = 0.0f;
  for (int l = 0; l < run.count; ++l) {
    x0 = std::min(x0, run.x[l]);
    x1 = std::max(x1, run.x[l]);
    y0 = std::min(y0, run.y[l]);
    y1 = std::max(y1, run.y[l]);
    sMax = std::max(sMax, run.sigma[l]);
  }
  // The test as one vector loop into `near`, then the positions that passed.
  const int n = static_cast<int>(seen.blob.size());
  near.resize(n);
  const float* us = seen.u.data();
  const float* vs = seen.v.data();
  const float* sigmas = seen.sigma.data();
  int* is = near.data();
  for (int k = 0; k < n; ++k) {
    // The distance to the box along x: x0 - u left of it, u - x1 right of it, else 0 (also where a
    // bound is NaN); one of the two terms is always 0.
    const float u = us[k], v = vs[k];
    const float dx = std::max(0.0f, x0 - u) + std::max(0.0f, u - x1);
    const float dy = std::max(0.0f, y0 - v) + std::max(0.0f, v - y1);
    const float reach = 2.0f * (sMax + sigmas[k]) * 1.001f + 0.01f;
    is[k] = dx * dx + dy * dy <= reach * reach;
  }
  candidates.resize(n);
  int* out = candidates.data();
  int kept = 0;
  for (int k = 0; k < n; ++k) {
    out[kept] = k;
    kept += is[k];
  }
  candidates.resize(kept);
}

// addRunShare, built for each instruction set by runOnCpuIsa. Every lane does, for each candidate in
// blob order, the pair arithmetic of its image blob with that model blob: the cut-off at twice the
// sigma sum, the colour weight, the overlap O = G E with G = c si^2 sigma^2 / q, E = exp(-d^2 / q),
// q = si^2 + sigma^2, and its derivatives dO/du = 2 O (x_i - u) / q, dO/dv = 2 O (y_i - v) / q,
// dO/dsigma = 2 sigma (O d^2 + E c si^4) / q^2. A lane whose running sum is already above its cap is
// capped whatever follows (the terms are not negative), so it computes no more exponentials.
inline void runShare(const ImageBlobRun& run, const SeenBlobs& seen, RunScratch& scratch, float* su, float* sv,
                     float* ss, float& total) {
  pickCandidates(run, seen, scratch.near, scratch.candidates);
  const int n = static_cast<int>(scratch.candidates.size());
  if (n == 0) return;
  scratch.gu.resize(static_cast<size_t>(n) * kRunLanes);
  scratch.gv.resize(static_cast<size_t>(n) * kRunLanes);
  scratch.gs.resize(static_cast<size_t>(n) * kRunLanes);

  float sum[kRunLanes];
  int reached[kRunLanes];  // some pair of the lane passed the cut-off and the colour test
  for (int l = 0; l < kRunLanes; ++l) sum[l] = 0.0f, reached[l] = 0;
  for (int k = 0; k < n; ++k) {
    const int at = scratch.candidates[k];
    const float u = seen.u[at], v = seen.v[at], sigma = seen.sigma[at], sigma2 = sigma * sigma;
    const float h = seen.hueCos[at], val = seen.value[at], hs = seen.hueSin[at];
    float dx[kRunLanes], dy[kRunLanes], d2[kRunLanes], weight[kRunLanes], invQ[kRunLanes], e[kRunLanes];  // e: -d^2 / q
    int live[kRunLanes];
    for (int l = 0; l < kRunLanes; ++l) {
      dx[l] = run.x[l] - u;
      dy[l] = run.y[l] - v;
      d2[l] = dx[l] * dx[l] + dy[l] * dy[l];
      const float cut = 2.0f * (run.sigma[l] + sigma);
      // Colour weight: the Wendland kernel of the feature distance, a constant for the derivatives;
      // (1 - r)^4 as two squarings.
      const float f0 = run.hueCos[l] - h, f1 = run.value[l] - val, f2 = run.hueSin[l] - hs;
      const float r = std::sqrt(f0 * f0 + f1 * f1 + f2 * f2);
      const float t = 1.0f - r, t2 = t * t;
      weight[l] = (4.0f * r + 1.0f) * (t2 * t2);
      const int pass = (l < run.count) & (d2[l] <= cut * cut) & (r < 1.0f) & (weight[l] > 0.0f);
      reached[l] |= pass;
      live[l] = pass & !(sum[l] > run.cap[l]);
      invQ[l] = 1.0f / (run.sigma2[l] + sigma2);
      e[l] = -d2[l] * invQ[l];
    }
    // The exponentials of the live lanes only, one call each (lowest set bit first); the others' stay 0.
    unsigned liveMask = 0;
    for (int l = 0; l < kRunLanes; ++l) liveMask |= static_cast<unsigned>(live[l]) << l;
    float exps[kRunLanes] = {};
    for (unsigned m = liveMask; m != 0; m &= m - 1) {
      const int l = __builtin_ctz(m);
      exps[l] = std::exp(e[l]);
    }
    float gu[kRunLanes], gv[kRunLanes], gs[kRunLanes];  // local, so that the loop needs no alias checks
    for (int l = 0; l < kRunLanes; ++l) {
      const float overlap = kOverlapConstant * run.sigma2[l] * sigma2 * invQ[l] * exps[l];
      const float a = 2.0f * overlap * invQ[l];
      const float b = 2.0f * sigma * invQ[l] * invQ[l] * (overlap * d2[l] + exps[l] * run.c4[l]);
      sum[l] += live[l] ? weight[l] * overlap : 0.0f;
      gu[l] = live[l] ? weight[l] * a * dx[l] : 0.0f;
      gv[l] = live[l] ? weight[l] * a * dy[l] : 0.0f;
      gs[l] = live[l] ? weight[l] * b : 0.0f;
    }
    std::memcpy(&scratch.gu[static_cast<size_t>(k) * kRunLanes], gu, sizeof gu);
    std::memcpy(&scratch.gv[static_cast<size_t>(k) * kRunLanes], gv, sizeof gv);
    std::memcpy(&scratch.gs[static_cast<size_t>(k) * kRunLanes], gs, sizeof gs);
  }

  // Clamp at twice the blob's self-overlap: a capped blob no longer pulls on the pose.
  int open[kRunLanes];
  int openCount = 0;
  for (int l = 0; l < kRunLanes; ++l) {
    if (!reached[l]) continue;
    if (!(run.cap[l] >= sum[l])) {
      total += run.cap[l];
      continue;
    }
    total += sum[l];
    open[openCount++] = l;
  }
  // Each model blob's derivatives from the lanes under their cap, in lane order. Adding the +0 of a
  // lane without the pair leaves the sum as it is: it starts at +0 and, summing floats, never becomes -0.
  for (int k = 0; k < n; ++k) {
    const int j = seen.blob[scratch.candidates[k]];
    const float* gu = &scratch.gu[static_cast<size_t>(k) * kRunLanes];
    const float* gv = &scratch.gv[static_cast<size_t>(k) * kRunLanes];
    const float* gs = &scratch.gs[static_cast<size_t>(k) * kRunLanes];
    float au = su[j], av = sv[j], as = ss[j];
    for (int o = 0; o < openCount; ++o) {
      const int l = open[o];
      au += gu[l];
      av += gv[l];
      as += gs[l];
    }
    su[j] = au, sv[j] = av, ss[j] = as;
  }
}

}  // namespace

void loadImageBlobRun(const ImageBlob* blobs, int count, ImageBlobRun& run) {
  run.count = count;
  for (int l = 0; l < kRunLanes; ++l) {
    // Lanes past the run repeat its first blob; they are masked off.
    const ImageBlob& b = blobs[l < count ? l : 0];
    run.x[l] = b.x;
    run.y[l] = b.y;
    run.sigma[l] = b.sigma;
    run.sigma2[l] = b.sigma * b.sigma;
    run.c4[l] = kOverlapConstant * run.sigma2[l] * run.sigma2[l];
    run.hueCos[l] = b.hueCos;
    run.value[l] = b.value;
    run.hueSin[l] = b.hueSin;
    run.cap[l] = overlapCap(b);
  }
}

void addRunShare(CpuIsa isa, const ImageBlobRun& run, const SeenBlobs& seen, RunScratch& scratch, float* su, float* sv,
                 float* ss, float& total) {
  runOnCpuIsa<runShare>(isa, run, seen, scratch, su, sv, ss, total);
}
