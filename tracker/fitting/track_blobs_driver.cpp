// The tracking fit's driver, apart from the others: it is linked only into programs that also hold
// the tracking energy.
#include "tracker/fitting/fit_drivers.h"

lbfgsfloatval_t evaluateTrackBlobsEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                         lbfgsfloatval_t step) {
  return evaluateEnergy<TrackingProblem, TrackBlobsEnergy>(instance, x, g, n, step);
}

DynArray<float> minimizeTrackBlobsEnergy(TrackingProblem& problem, const DynArray<float>& start, int iterations) {
  return runLbfgs(&problem, evaluateTrackBlobsEnergy, start, iterations);
}
