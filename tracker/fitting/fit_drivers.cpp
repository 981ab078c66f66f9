/*
 * Binds the align and blob-fit energies to the shared L-BFGS driver: each callback instantiates
 * evaluateEnergy with its problem type and energy, and each minimiser hands runLbfgs the problem's
 * address as the instance, together with its matching callback.
 */
#include "tracker/fitting/fit_drivers.h"

#include "tracker/fitting/align_energy.h"
#include "tracker/fitting/blob_fit_energy.h"

lbfgsfloatval_t evaluateAlignEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                    lbfgsfloatval_t step) {
  return evaluateEnergy<AlignProblem, AlignEnergy>(instance, x, g, n, step);
}

lbfgsfloatval_t evaluateBlobFitEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                      lbfgsfloatval_t step) {
  return evaluateEnergy<BlobFitProblem, BlobFitEnergy>(instance, x, g, n, step);
}

// The callback casts the instance back to AlignProblem, so problem and callback must match.
DynArray<float> minimizeAlignEnergy(AlignProblem& problem, const DynArray<float>& start, int iterations) {
  return runLbfgs(&problem, evaluateAlignEnergy, start, iterations);
}

DynArray<float> minimizeBlobFitEnergy(BlobFitProblem& problem, const DynArray<float>& start, int iterations) {
  return runLbfgs(&problem, evaluateBlobFitEnergy, start, iterations);
}
