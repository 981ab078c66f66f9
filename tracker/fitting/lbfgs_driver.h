// The one L-BFGS driver behind every fit, and the evaluate callback that turns the library's
// variables into differentiable parameters and an energy's result back into value and gradient.
//
// Debian's liblbfgs works in double precision: the parameters cross the library boundary as
// doubles and are rounded to float on the way back, so results differ from a single-precision
// build in rounding only.
#pragma once

#include <lbfgs.h>

#include "kernel/dense_dual.h"
#include "kernel/dynarray.h"
#include "kernel/sparse_dual.h"

// Minimises with liblbfgs (m = 5, at most `iterations` iterations, every other parameter the
// library's default), starting at start; instance goes to evaluate unchanged. Returns the final
// parameters with start's count whatever the library reports; a result holding a non-finite entry
// is replaced by start. iterations must be at least 1 (the library reads 0 as "no limit").
DynArray<float> runLbfgs(void* instance, lbfgs_evaluate_t evaluate, const DynArray<float>& start, int iterations);

// The energy's parameters as variables: entry i has value x[i] (rounded to float) and the unit
// gradient of parameter i.
DynArray<SparseDual> makeParameterVariables(const lbfgsfloatval_t* x, int n);

// The library's evaluate callback for Energy(problem, params, result): variables from x, a zero
// result of n entries, the energy, then g from the result's gradient; returns the value. The step
// is not used.
template <class Problem, void (*Energy)(Problem&, const DynArray<SparseDual>&, EnergyResult&)>
lbfgsfloatval_t evaluateEnergy(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, const int n,
                               const lbfgsfloatval_t /*step*/) {
  const DynArray<SparseDual> params = makeParameterVariables(x, n);
  EnergyResult result(n);
  Energy(*static_cast<Problem*>(instance), params, result);
  for (int i = 0; i < n; ++i) g[i] = result.gradient.ptr[i];
  return result.value;
}
