// SparseDual: worked values, the exact product and quotient rules, and every operation against
// central differences in double.
#include "kernel/sparse_dual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/kernel/ad_check.h"

namespace {

using Entries = std::vector<std::pair<int32_t, float>>;

// Flattens a gradient into (index, value) pairs, in stored order.
Entries entriesOf(const SparseGradient& g) {
  Entries out;
  for (int32_t i = 0; i < g.count; ++i) out.emplace_back(g.indices[i], g.values[i]);
  return out;
}

// Compares bit for bit, so -0.0 differs from 0.0 and values must match exactly, not within a
// tolerance.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The value and every entry must match exactly and in the same order.
void expectDual(const SparseDual& d, float value, const Entries& want) {
  EXPECT_TRUE(sameBits(d.value, value)) << d.value << " vs " << value;
  const Entries got = entriesOf(d.gradient);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << "entry " << i;
    EXPECT_TRUE(sameBits(got[i].second, want[i].second))
        << "entry " << i << ": " << got[i].second << " vs " << want[i].second;
  }
}

}  // namespace

TEST(SparseDual, WorkedValues) {
  const SparseDual x = sparseVariable(2.0f, 0);
  const SparseDual y = sparseVariable(3.0f, 1);
  // Product rule: the derivative in x is y = 3, and in y it is x = 2.
  expectDual(x * y, 6.0f, {{0, 3.0f}, {1, 2.0f}});
  // The quotient is built as its numerator terms times 1/y², so the expected bits are (1/9)*3 and
  // (1/9)*-2, not 1/3 and -2/9 directly; the next two lines check them against those values within
  // 1e-7.
  expectDual(x / y, 2.0f / 3.0f, {{0, (1.0f / 9.0f) * 3.0f}, {1, (1.0f / 9.0f) * -2.0f}});
  EXPECT_NEAR((x / y).gradient.values[0], 1.0 / 3.0, 1e-7);
  EXPECT_NEAR((x / y).gradient.values[1], -2.0 / 9.0, 1e-7);
  expectDual(x - y, -1.0f, {{0, 1.0f}, {1, -1.0f}});
  expectDual(x + y, 5.0f, {{0, 1.0f}, {1, 1.0f}});

  const SparseDual z = sparseVariable(3.0f, 4);
  // Both factors share index 4, so the terms 3 and 3 merge into one entry of 6.
  expectDual(z * z, 9.0f, {{4, 6.0f}});
  expectDual(square(sparseVariable(-2.0f, 0)), 4.0f, {{0, -4.0f}});
  // The derivative -sin(0) is kept as a negative zero.
  expectDual(cos(sparseVariable(0.0f, 3)), 1.0f, {{3, -0.0f}});
  expectDual(1.0f - sparseVariable(5.0f, 2), -4.0f, {{2, -1.0f}});
  // Negating a constant gives -0.0 and no entries.
  expectDual(-SparseDual(0.0f), -0.0f, {});
  expectDual(sparseVariable(1.5f, 6) - 0.5f, 1.0f, {{6, 1.0f}});
  expectDual(sparseVariable(1.5f, 6) * 2.0f, 3.0f, {{6, 2.0f}});
  expectDual(SparseDual(2.5f), 2.5f, {});
  // SparseGradient(9) is the unit gradient at index 9.
  expectDual(SparseDual(1.0f, SparseGradient(9)), 1.0f, {{9, 1.0f}});
}

TEST(SparseDual, ProductAndQuotientFollowTheTwoTermForm) {
  // Overlapping gradients with awkward values, compared bit for bit with the terms formed one by one.
  SparseDual a(1.7f);
  SparseDual b(-0.3f);
  for (int32_t i = 0; i < 20; ++i) {
    // a takes even indices and b multiples of 3, so they overlap at 0, 6, 12 and 18.
    if (i % 2 == 0) a.gradient.append(i, 0.1f * static_cast<float>(i) + 0.37f);
    if (i % 3 == 0) b.gradient.append(i, -0.07f * static_cast<float>(i) + 1.13f);
  }
  // The expected entries are formed in the same operation order as the product and quotient, so
  // the bits agree.
  const SparseGradient product = (a.value * b.gradient) + (a.gradient * b.value);
  const SparseGradient quotient = ((a.gradient * b.value) - (a.value * b.gradient)) * (1.0f / (b.value * b.value));
  expectDual(a * b, a.value * b.value, entriesOf(product));
  expectDual(a / b, a.value / b.value, entriesOf(quotient));
  // A constant factor or divisor: only the variable's terms remain.
  expectDual(SparseDual(2.0f) * b, 2.0f * b.value, entriesOf(2.0f * b.gradient));
  // A constant divisor has no entries, so the quotient keeps only a's gradient times 4, times
  // 1/16.
  expectDual(a / SparseDual(4.0f), a.value / 4.0f, entriesOf((a.gradient * 4.0f) * (1.0f / 16.0f)));
}

TEST(SparseDual, AccumulateAndCopy) {
  SparseDual acc(0.0f);
  acc += sparseVariable(1.0f, 3);
  acc += SparseDual(2.0f);
  acc += sparseVariable(4.0f, 1) * sparseVariable(0.5f, 3);
  // The value is 0+1+2+4*0.5 = 5. Index 3 gets 1 from the first term and 4 from the product; index
  // 1 gets 0.5.
  expectDual(acc, 5.0f, {{1, 0.5f}, {3, 5.0f}});
  SparseDual copy(acc);
  // Self-assignment must leave the entries intact.
  copy = copy;
  expectDual(copy, 5.0f, {{1, 0.5f}, {3, 5.0f}});
  SparseDual assigned;
  assigned = acc;
  expectDual(assigned, 5.0f, {{1, 0.5f}, {3, 5.0f}});
  // Assignment gives the target its own index storage rather than sharing acc's.
  EXPECT_NE(assigned.gradient.indexData(), acc.gradient.indexData());
}

// Every operation on operands whose gradients overlap in part, against central differences.
TEST(SparseDual, OperationsMatchCentralDifferences) {
  const std::vector<float> x = {0.7f, -1.3f, 0.4f, 2.1f};
  // u depends on parameters 0 and 1, v on 1 and 2 (v stays away from 0 for the quotients).
  auto u = [](const auto& p) { return p[0] * 2.0f + p[1]; };
  auto v = [](const auto& p) { return p[1] * p[2] - 3.0f; };
  adcheck::expectGradientMatches(
      "u + v", [&](const auto& p) { return u(p) + v(p); }, x);
  adcheck::expectGradientMatches(
      "u - v", [&](const auto& p) { return u(p) - v(p); }, x);
  adcheck::expectGradientMatches(
      "-u", [&](const auto& p) { return -u(p); }, x);
  adcheck::expectGradientMatches(
      "u - s", [&](const auto& p) { return u(p) - 1.25f; }, x);
  adcheck::expectGradientMatches(
      "s - u", [&](const auto& p) { return 1.25f - u(p); }, x);
  adcheck::expectGradientMatches(
      "u * s", [&](const auto& p) { return u(p) * -0.75f; }, x);
  adcheck::expectGradientMatches(
      "u * v", [&](const auto& p) { return u(p) * v(p); }, x);
  adcheck::expectGradientMatches(
      "u / v", [&](const auto& p) { return u(p) / v(p); }, x);
  adcheck::expectGradientMatches(
      "cos u", [&](const auto& p) { return cos(u(p)); }, x);
  adcheck::expectGradientMatches(
      "sin u", [&](const auto& p) { return sin(u(p)); }, x);
  adcheck::expectGradientMatches(
      "square v", [&](const auto& p) { return square(v(p)); }, x);
  adcheck::expectGradientMatches(
      "u += v",
      [&](const auto& p) {
        auto a = u(p);
        a += v(p);
        a += p[3];
        return a;
      },
      x);
  adcheck::expectGradientMatches(
      "composite", [&](const auto& p) { return sin(p[0] * p[3]) / (1.0f + square(p[1])) - cos(p[2]) * u(p) * v(p); },
      x);
}

TEST(SparseDual, LargeGradientsStayExact) {
  // 70 parameters: the gradients leave the arena; the result is still exact.
  std::vector<float> x;
  for (int i = 0; i < 70; ++i) x.push_back(0.01f * static_cast<float>(i) - 0.3f);
  adcheck::expectGradientMatches(
      "sum of squares",
      [](const auto& p) {
        auto s = square(p[0]);
        // The weights i % 7 give every seventh term a zero factor.
        for (size_t i = 1; i < p.size(); ++i) s += square(p[i]) * static_cast<float>(i % 7);
        // p[3] = 0.03 - 0.3 = -0.27, so the divisor is 1.73.
        return s / (p[3] + 2.0f);
      },
      x);
}
