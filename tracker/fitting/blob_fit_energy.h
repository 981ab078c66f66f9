// The blob fit energy: every vertex of one body part is assigned to its nearest blob centre and
// asks that its distance to that centre equal the blob's sigma. Minimised over centres and sigmas
// in the rest pose while the blob model is built.
#pragma once

#include <vector>

#include "kernel/dense_dual.h"
#include "kernel/dual_vec.h"
#include "kernel/dynarray.h"
#include "tracker/blobs/blob.h"
#include "tracker/model/skinned_model.h"

// A blob whose centre and sigma are differentiable.
struct DualBlob {
  SparseDual x, y, z;
  SparseDual sigma;
};

struct BlobFitProblem {
  const SkinnedModel* model;     // rest vertices and skin weights, read only
  int joint;                     // the part: vertices whose weight for this joint exceeds 0.5
  int blobCount;                 // B, the number of blobs being fitted
  std::vector<int> nearestBlob;  // per model vertex: the assigned blob, -1 for none

  // Fits the blobs to joint's vertices of model; every vertex starts unassigned.
  BlobFitProblem(const SkinnedModel* m, int j, const std::vector<Blob>& blobs);
};

// A vertex belongs to the part when its weight is above 0.5 (a weight that compares unordered too).
inline bool isPartVertex(float weight) { return !(weight <= 0.5f); }

// x, y, z, sigma of every blob in order: 4B floats.
DynArray<float> packBlobParameters(const std::vector<Blob>& blobs);
// Four floats of params into each blob of blobs, as many blobs as the vector holds.
void unpackBlobParameters(const DynArray<float>& params, std::vector<Blob>& blobs);
// Four SparseDual values (with their gradients) into each blob of out, as many as out holds.
void unpackDualBlobParameters(const DynArray<SparseDual>& params, std::vector<DualBlob>& out);

// Adds sum over the part's vertices v of w_v^2 (|c_n(v) - p_v|^2 - sigma_n(v)^2)^2 to result,
// n(v) the blob whose centre is nearest (recomputed here into problem.nearestBlob, without
// derivative). Terms are added in vertex order, so the result does not depend on the threads.
void BlobFitEnergy(BlobFitProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result);
