#include "tracker/fitting/lbfgs_driver.h"

#include <cmath>

#include "kernel/worker_pool.h"

DynArray<SparseDual> makeParameterVariables(const lbfgsfloatval_t* x, int n) {
  DynArray<SparseDual> params(n);
  for (int i = 0; i < n; ++i) params.ptr[i] = sparseVariable(static_cast<float>(x[i]), i);
  return params;
}

DynArray<float> runLbfgs(void* instance, lbfgs_evaluate_t evaluate, const DynArray<float>& start, int iterations) {
  const int n = start.count;
  lbfgsfloatval_t* x = lbfgs_malloc(n);
  for (int i = 0; i < n; ++i) x[i] = start.ptr[i];

  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.m = 5;
  param.max_iterations = iterations;

  // Convergence, the iteration limit and a failed line search all end the fit the same way: the
  // library leaves x at the last accepted point, which is what the caller gets.
  // The evaluations' parallel loops follow each other closely: the pool's workers spin between them.
  lbfgsfloatval_t finalValue = 0.0;
  worker_pool_fit_begins();
  lbfgs(n, x, &finalValue, evaluate, nullptr, instance, &param);
  worker_pool_fit_ends();

  DynArray<float> result(n);
  bool finite = true;
  for (int i = 0; i < n; ++i) {
    result.ptr[i] = static_cast<float>(x[i]);
    finite = finite && std::isfinite(result.ptr[i]);
  }
  lbfgs_free(x);
  if (!finite) return start;
  return result;
}
