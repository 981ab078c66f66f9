// The three fits of the tracker, each an L-BFGS minimisation of one energy over a flat float
// vector (a pose parameter vector, or four floats per blob), and their evaluate callbacks.
#pragma once

#include "kernel/dense_dual.h"
#include "kernel/dynarray.h"
#include "kernel/sparse_dual.h"
#include "tracker/fitting/lbfgs_driver.h"

struct AlignProblem;
struct BlobFitProblem;
struct TrackingProblem;

// The energies the callbacks evaluate (align_energy.h, blob_fit_energy.h and the tracking energy).
void AlignEnergy(AlignProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result);
void BlobFitEnergy(BlobFitProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result);
void TrackBlobsEnergy(TrackingProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result);

// Each driver minimises its energy from start with at most `iterations` (>= 1) iterations and
// returns the final parameters, start's count; start itself when the result is not finite.
DynArray<float> minimizeAlignEnergy(AlignProblem& problem, const DynArray<float>& start, int iterations);
DynArray<float> minimizeBlobFitEnergy(BlobFitProblem& problem, const DynArray<float>& start, int iterations);
DynArray<float> minimizeTrackBlobsEnergy(TrackingProblem& problem, const DynArray<float>& start, int iterations);

// The library's evaluate callbacks: instance is the problem; returns the value and fills g.
lbfgsfloatval_t evaluateAlignEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                    lbfgsfloatval_t step);
lbfgsfloatval_t evaluateBlobFitEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                      lbfgsfloatval_t step);
lbfgsfloatval_t evaluateTrackBlobsEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                         lbfgsfloatval_t step);
