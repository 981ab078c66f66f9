// DenseDual and Dual3: worked values, and every Dual3 operation against central differences.
#include "kernel/dense_dual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kernel/dual3.h"

namespace {

// Builds a DenseDual whose gradient count is the list's length, with the entries filled in list
// order.
DenseDual makeDense(float value, std::initializer_list<float> gradient) {
  DenseDual d(static_cast<int32_t>(gradient.size()));
  d.value = value;
  int32_t i = 0;
  for (float g : gradient) d.gradient[i++] = g;
  return d;
}

// Values are compared exactly, and an expected NaN is matched with isnan because NaN never equals
// itself. The count is asserted before the loop so that entries are only indexed within range.
void expectDense(const DenseDual& d, float value, std::initializer_list<float> gradient) {
  if (std::isnan(value)) {
    EXPECT_TRUE(std::isnan(d.value));
  } else {
    EXPECT_EQ(d.value, value);
  }
  ASSERT_EQ(d.gradient.count, static_cast<int32_t>(gradient.size()));
  int32_t i = 0;
  for (float g : gradient) {
    EXPECT_EQ(d.gradient[i], g) << "entry " << i;
    ++i;
  }
}

}  // namespace

TEST(DenseDual, SizedConstructorZeroFills) {
  const DenseDual d(37);
  EXPECT_EQ(d.value, 0.0f);
  ASSERT_EQ(d.gradient.count, 37);
  for (int32_t i = 0; i < 37; ++i) EXPECT_EQ(d.gradient[i], 0.0f);
  const DenseDual none;
  EXPECT_EQ(none.gradient.count, 0);
}

TEST(DenseDual, WorkedValues) {
  const DenseDual a = makeDense(2.0f, {4.0f, 8.0f});
  // Dividing by 4 scales the value and every gradient entry: 2 / 4 = 0.5, 4 / 4 = 1 and 8 / 4 = 2.
  expectDense(a / 4.0f, 0.5f, {1.0f, 2.0f});

  const DenseDual g = makeDense(7.0f, {1.0f, -2.0f, 3.0f});
  // When the dual exceeds the constant, min returns the constant with a zeroed gradient of the
  // same count. At a tie (5 against 5) the dual keeps its gradient, and a NaN value also yields
  // the constant.
  expectDense(min(g, 5.0f), 5.0f, {0.0f, 0.0f, 0.0f});
  expectDense(min(makeDense(5.0f, {1.0f, -2.0f}), 5.0f), 5.0f, {1.0f, -2.0f});
  expectDense(min(makeDense(3.0f, {1.0f, -2.0f}), 5.0f), 3.0f, {1.0f, -2.0f});
  expectDense(min(makeDense(std::nanf(""), {1.0f, -2.0f}), 5.0f), 5.0f, {0.0f, 0.0f});
  expectDense(g, 7.0f, {1.0f, -2.0f, 3.0f});  // operands unchanged

  DenseDual pour(4);
  SparseDual s(1.0f);
  s.gradient.append(0, 2.0f);
  s.gradient.append(3, 5.0f);
  // A sparse gradient adds only at its listed indices, 0 and 3, and its value adds as well, so a
  // second pour doubles both.
  pour += s;
  expectDense(pour, 1.0f, {2.0f, 0.0f, 0.0f, 5.0f});
  pour += s;
  expectDense(pour, 2.0f, {4.0f, 0.0f, 0.0f, 10.0f});
}

TEST(DenseDual, DenseAccumulationAndCopies) {
  DenseDual acc(3);
  acc += makeDense(1.5f, {1.0f, 2.0f, 3.0f});
  // Entry by entry: 1 - 0.5 = 0.5, 2 - 4 = -2 and 3 - (-1) = 4, with the value 1.5 - 0.5 = 1.
  acc -= makeDense(0.5f, {0.5f, 4.0f, -1.0f});
  expectDense(acc, 1.0f, {0.5f, -2.0f, 4.0f});
  // The right operand's count decides how much is touched.
  acc += makeDense(1.0f, {1.0f});
  expectDense(acc, 2.0f, {1.5f, -2.0f, 4.0f});

  DenseDual copy(acc);
  // The copy owns its own gradient, so changing it leaves acc as it was, and assigning the copy
  // onward carries the changed 9.
  copy.gradient[0] = 9.0f;
  expectDense(acc, 2.0f, {1.5f, -2.0f, 4.0f});
  EnergyResult assigned;
  assigned = copy;
  expectDense(assigned, 2.0f, {9.0f, -2.0f, 4.0f});
}

TEST(Dual3, WorkedValues) {
  const Dual3 p = pow(Dual3{0.0f, {1.0f, 0.0f, 0.0f}}, -2.0f);
  EXPECT_TRUE(std::isinf(p.value));
  // A zero base with exponent -2 gives an infinite value, while the derivative -2e24 matches -2 *
  // (1e-8)^-3, with the base held at the guard 1e-8.
  EXPECT_FLOAT_EQ(p.d[0], -2e24f);
  EXPECT_EQ(p.d[1], 0.0f);
  EXPECT_EQ(p.d[2], 0.0f);

  const Dual3 q = pow(Dual3{2.0f, {1.0f, 1.0f, 1.0f}}, -1.0f);
  EXPECT_EQ(q.value, 0.5f);
  // Worked: 2^-1 = 0.5, and each derivative is -1 * 2^-2 * 1 = -0.25.
  for (float d : q.d) EXPECT_EQ(d, -0.25f);

  // Below the guard -0 counts as non-negative (factor base 1e-8); a NaN base uses -1e-8.
  const Dual3 n = pow(Dual3{-0.0f, {1.0f, 0.0f, 0.0f}}, 2.0f);
  EXPECT_EQ(n.d[0], std::pow(1e-8f, 1.0f) * 2.0f);
  const Dual3 m = pow(Dual3{std::nanf(""), {1.0f, 0.0f, 0.0f}}, 2.0f);
  EXPECT_EQ(m.d[0], -1e-8f * 2.0f);
  EXPECT_TRUE(std::isnan(m.value));

  const Dual3 r = 3.0f / Dual3{2.0f, {1.0f, 0.0f, 2.0f}};
  EXPECT_EQ(r.value, 1.5f);
  // 3 / b has the derivative -3 / b^2 times b's own: -3 / 4 = -0.75 for d0, and -0.75 * 2 = -1.5
  // for d2.
  EXPECT_EQ(r.d[0], -0.75f);
  EXPECT_EQ(r.d[2], -1.5f);

  const Dual3 z = -Dual3{0.0f, {0.0f, 1.0f, -2.0f}};
  // Negation flips the sign of zero in both the value and the derivative.
  EXPECT_TRUE(std::signbit(z.value));
  EXPECT_TRUE(std::signbit(z.d[0]));
  EXPECT_EQ(z.d[2], 2.0f);
}

// Each operation on inputs that depend on three variables, against central differences.
TEST(Dual3, OperationsMatchCentralDifferences) {
  // At this point a = 0.6 + 2 * (-0.8) = -1 and b = -0.8 * 1.3 + 2 = 0.96, so b is positive and
  // pow(b, 0.5) and the divisions by b are defined.
  const double x0[3] = {0.6, -0.8, 1.3};
  // a = x + 2 y, b = y z + 2 in both number types.
  auto inputsDual = [&]() {
    const Dual3 x{float(x0[0]), {1, 0, 0}}, y{float(x0[1]), {0, 1, 0}}, z{float(x0[2]), {0, 0, 1}};
    // a is linear, so its derivative (1, 2, 0) is written in directly. b takes (0, z, y) from the
    // product, and adding 2 to its value leaves that unchanged.
    const Dual3 a{x.value + 2 * y.value, {1, 2, 0}};
    Dual3 b = y * z;
    b.value += 2.0f;
    return std::make_pair(a, b);
  };
  struct Case {
    std::string name;
    std::function<Dual3(Dual3, Dual3)> dual;
    std::function<double(double, double)> reference;
  };
  const Case cases[] = {
      {"a * b", [](Dual3 a, Dual3 b) { return a * b; }, [](double a, double b) { return a * b; }},
      {"s * a", [](Dual3 a, Dual3) { return -1.5f * a; }, [](double a, double) { return -1.5 * a; }},
      {"-a", [](Dual3 a, Dual3) { return -a; }, [](double a, double) { return -a; }},
      {"s - a", [](Dual3 a, Dual3) { return 4.0f - a; }, [](double a, double) { return 4.0 - a; }},
      {"a / b", [](Dual3 a, Dual3 b) { return a / b; }, [](double a, double b) { return a / b; }},
      {"s / b", [](Dual3, Dual3 b) { return 3.0f / b; }, [](double, double b) { return 3.0 / b; }},
      {"pow(b, -2)", [](Dual3, Dual3 b) { return pow(b, -2.0f); }, [](double, double b) { return std::pow(b, -2.0); }},
      {"pow(b, 0.5)", [](Dual3, Dual3 b) { return pow(b, 0.5f); }, [](double, double b) { return std::pow(b, 0.5); }},
      {"exp(a)", [](Dual3 a, Dual3) { return exp(a); }, [](double a, double) { return std::exp(a); }},
      {"square(a)", [](Dual3 a, Dual3) { return square(a); }, [](double a, double) { return a * a; }},
      {"composite", [](Dual3 a, Dual3 b) { return exp(-1.0f * square(a / b)) * pow(b, -2.0f); },
       [](double a, double b) { return std::exp(-(a / b) * (a / b)) * std::pow(b, -2.0); }},
  };
  auto referenceAt = [](const Case& c, const double* x) { return c.reference(x[0] + 2 * x[1], x[1] * x[2] + 2.0); };
  for (const Case& c : cases) {
    const auto [a, b] = inputsDual();
    const Dual3 r = c.dual(a, b);
    const double value = referenceAt(c, x0);
    EXPECT_NEAR(r.value, value, 1e-5 * (1 + std::fabs(value))) << c.name;
    for (int k = 0; k < 3; ++k) {
      double xp[3] = {x0[0], x0[1], x0[2]}, xm[3] = {x0[0], x0[1], x0[2]};
      // Central differences have an error of order h squared, far below the 1e-4 relative
      // tolerance that allows for Dual3's float arithmetic.
      const double h = 1e-6;
      xp[k] += h;
      xm[k] -= h;
      const double derivative = (referenceAt(c, xp) - referenceAt(c, xm)) / (2 * h);
      EXPECT_NEAR(r.d[k], derivative, 1e-4 * (1 + std::fabs(derivative))) << c.name << " d" << k;
    }
  }
}
