/*
 * Tests `runLbfgs` on a separable quadratic with curvatures 1 + 0.7i and minima 0.25i − 1,
 * counting each energy evaluation. `evaluateEnergy` adapts `quadraticEnergy` to the driver, which
 * receives the `Quadratic` by pointer. The tests check that sizes 1 to 38 converge to the minima
 * and that the first iteration moves along −g, unlike the second. They also check that a NaN
 * energy returns the start unchanged, as does a start that is already at the minimum.
 */
#include "tracker/fitting/lbfgs_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// f(x) = sum a_i (x_i - c_i)^2 with distinct curvatures, and a count of evaluations.
struct Quadratic {
  std::vector<float> a;
  std::vector<float> c;
  int evaluations = 0;
  bool poisoned = false;  // every value and gradient NaN
};

void quadraticEnergy(Quadratic& q, const DynArray<SparseDual>& params, EnergyResult& result) {
  ++q.evaluations;
  for (size_t i = 0; i < q.a.size(); ++i) {
    const SparseDual d = params.ptr[i] - q.c[i];
    // Each term a·d² adds its value and its derivative 2a·d for parameter i into the result.
    result += SparseDual(q.a[i]) * square(d);
  }
  // Poisoning follows the accumulation, so both the value and every gradient entry end up NaN.
  if (q.poisoned) {
    result.value = std::numeric_limits<float>::quiet_NaN();
    for (int32_t i = 0; i < result.gradient.count; ++i) result.gradient.ptr[i] = result.value;
  }
}

DynArray<float> minimize(Quadratic& q, const DynArray<float>& start, int iterations) {
  return runLbfgs(&q, evaluateEnergy<Quadratic, quadraticEnergy>, start, iterations);
}

Quadratic makeQuadratic(int n) {
  Quadratic q;
  for (int i = 0; i < n; ++i) {
    q.a.push_back(1.0f + 0.7f * static_cast<float>(i));
    q.c.push_back(0.25f * static_cast<float>(i) - 1.0f);
  }
  return q;
}

DynArray<float> startVector(int n) {
  DynArray<float> x(n);
  // Starts away from the minima; for example entry 0 starts at 2 with its minimum at -1.
  for (int i = 0; i < n; ++i) x.ptr[i] = 2.0f - 0.3f * static_cast<float>(i);
  return x;
}

TEST(LbfgsDriver, QuadraticConverges) {
  for (int n : {1, 3, 7, 38}) {
    Quadratic q = makeQuadratic(n);
    const DynArray<float> x = minimize(q, startVector(n), 1000);
    ASSERT_EQ(x.count, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x.ptr[i], q.c[i], 1e-4f) << "n " << n << " entry " << i;
  }
}

TEST(LbfgsDriver, OneIterationIsOneSteepestDescentStep) {
  // The first L-BFGS iteration searches along -g(x0): after one iteration the move is parallel to
  // the start gradient; a second iteration leaves that line.
  const int n = 5;
  Quadratic q = makeQuadratic(n);
  const DynArray<float> x0 = startVector(n);
  const DynArray<float> x1 = minimize(q, x0, 1);
  ASSERT_EQ(x1.count, n);
  std::vector<double> g(n), d1(n);
  double gg = 0, dg = 0, dd = 0;
  for (int i = 0; i < n; ++i) {
    // The analytic gradient at the start, 2a_i(x_i − c_i), computed in double.
    g[i] = 2.0 * q.a[i] * (double(x0.ptr[i]) - q.c[i]);
    d1[i] = double(x1.ptr[i]) - x0.ptr[i];
    gg += g[i] * g[i];
    dg += d1[i] * g[i];
    dd += d1[i] * d1[i];
  }
  EXPECT_GT(dd, 1e-6);
  EXPECT_LT(dg, 0.0);  // downhill
  // The cosine between the move and the gradient is -1 within 1e-5, meaning the move points
  // straight down the gradient.
  EXPECT_NEAR(std::fabs(dg) / std::sqrt(gg * dd), 1.0, 1e-5);

  Quadratic q2 = makeQuadratic(n);
  const DynArray<float> x2 = minimize(q2, x0, 2);
  double dg2 = 0, dd2 = 0;
  for (int i = 0; i < n; ++i) {
    const double d = double(x2.ptr[i]) - x0.ptr[i];
    dg2 += d * g[i];
    dd2 += d * d;
  }
  // Because the curvatures differ, the second step bends away from −g, and the cosine of the total
  // move drops below 0.999.
  EXPECT_LT(std::fabs(dg2) / std::sqrt(gg * dd2), 0.999);
  EXPECT_GT(q2.evaluations, q.evaluations);
}

TEST(LbfgsDriver, NonFiniteEnergyKeepsTheStart) {
  const int n = 4;
  Quadratic q = makeQuadratic(n);
  q.poisoned = true;
  const DynArray<float> x0 = startVector(n);
  const DynArray<float> x = minimize(q, x0, 100);
  ASSERT_EQ(x.count, n);
  // Bitwise equality: no non-finite step may change even one entry of the start.
  for (int i = 0; i < n; ++i) EXPECT_EQ(x.ptr[i], x0.ptr[i]);
  EXPECT_GE(q.evaluations, 1);
}

TEST(LbfgsDriver, StartAtTheMinimumStaysThere) {
  const int n = 3;
  Quadratic q = makeQuadratic(n);
  DynArray<float> x0(n);
  // At x = c, each d is exactly zero in float, so the value and the gradient are both zero and no
  // step is taken.
  for (int i = 0; i < n; ++i) x0.ptr[i] = q.c[i];
  const DynArray<float> x = minimize(q, x0, 10);
  ASSERT_EQ(x.count, n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(x.ptr[i], x0.ptr[i]);
}

}  // namespace
