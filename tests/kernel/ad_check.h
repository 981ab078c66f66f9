// Test helper: checks a SparseDual computation against the same computation in double, with the
// gradient compared to central differences.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/dense_dual.h"
#include "kernel/sparse_dual.h"

namespace adcheck {

// f maps a parameter vector (of SparseDual or of double) to one scalar of the same type. The
// parameters are floats so that both computations start from the same point.
template <class F>
void expectGradientMatches(const std::string& what, F f, const std::vector<float>& x, double tolerance = 2e-4) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<SparseDual> vars;
  std::vector<double> xd;
  for (int32_t i = 0; i < n; ++i) {
    vars.push_back(sparseVariable(x[i], i));
    xd.push_back(x[i]);
  }
  const SparseDual r = f(vars);
  const double value = f(xd);
  EXPECT_NEAR(r.value, value, tolerance * (1.0 + std::fabs(value))) << what << ": value";

  for (int32_t k = 1; k < r.gradient.count; ++k) ASSERT_LT(r.gradient.indices[k - 1], r.gradient.indices[k]) << what;
  DenseDual dense(n);
  dense += r;
  for (int32_t i = 0; i < n; ++i) {
    const double h = 1e-6 * (1.0 + std::fabs(xd[i]));
    std::vector<double> xp = xd, xm = xd;
    xp[i] += h;
    xm[i] -= h;
    const double derivative = (f(xp) - f(xm)) / (2.0 * h);
    EXPECT_NEAR(dense.gradient[i], derivative, tolerance * (1.0 + std::fabs(derivative))) << what << ": d/dx" << i;
  }
}

}  // namespace adcheck

inline double square(double x) { return x * x; }
