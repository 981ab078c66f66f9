// The pair loop of the tracking energy for a run of consecutive image blobs of one camera: every
// pair of an image blob of the run and a model blob that can reach it, the image blobs side by side
// in the lanes of one loop, so that the compiler computes a whole run with vector instructions.
#pragma once

#include <vector>

#include "kernel/cpu_isa.h"
#include "tracker/imaging/image_blob.h"

// Image blobs are taken in runs of this many consecutive ones (a piece of a cell row, as the
// extraction makes them); each run first picks the model blobs that can reach its bounding box.
constexpr int kRunLanes = 16;

// The overlap constant: the single-precision 6.2832, not 2 pi to full precision.
constexpr float kOverlapConstant = 6.2832f;

// A run of image blobs, one per lane; lanes from `count` on hold no blob.
struct ImageBlobRun {
  int count = 0;
  float x[kRunLanes], y[kRunLanes];
  float sigma[kRunLanes], sigma2[kRunLanes];
  float c4[kRunLanes];  // 6.2832 sigma^4
  float hueCos[kRunLanes], value[kRunLanes], hueSin[kRunLanes];
  float cap[kRunLanes];  // twice the blob's overlap with itself
};

// The run of image blobs blobs[0 .. count) (count at most kRunLanes).
void loadImageBlobRun(const ImageBlob* blobs, int count, ImageBlobRun& run);

// The model blobs one camera sees (in front of it, with finite projections), in increasing blob
// order: the blob's index, its projected centre and sigma, and its colour feature.
struct SeenBlobs {
  std::vector<int> blob;
  std::vector<float> u, v, sigma;
  std::vector<float> hueCos, value, hueSin;
};

// Scratch of addRunShare, reused from run to run by one thread.
struct RunScratch {
  std::vector<int> near;          // per seen blob: 1 when it can reach the run
  std::vector<int> candidates;    // positions in SeenBlobs of those that can
  std::vector<float> gu, gv, gs;  // kRunLanes per candidate
};

// For every image blob i of the run that some model blob j reaches (within twice the sigma sum, with
// colour features closer than 1): adds min(sum_j W_ij O_ij, cap_i) to total, in lane order, and,
// when the sum is below the cap, the derivatives of W_ij O_ij with respect to u_j, v_j and sigma_j
// to su, sv and ss (indexed by model blob), in lane order for each blob. The same floats on every
// instruction set.
void addRunShare(CpuIsa isa, const ImageBlobRun& run, const SeenBlobs& seen, RunScratch& scratch, float* su, float* sv,
                 float* ss, float& total);
