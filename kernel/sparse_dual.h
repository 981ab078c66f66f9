// SparseDual: a float value with its sparse gradient with respect to the optimisation
// parameters (forward-mode automatic differentiation), and its elementary functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "kernel/sparse_gradient.h"
#include "kernel/vec.h"

struct SparseDual {
  float value;
  SparseGradient gradient;

  // Empty gradient; the value is left unset (accumulators are started at 0 explicitly).
  SparseDual() = default;
  // A constant: value v, empty gradient.
  SparseDual(float v) : value(v) {}
  // Value v with a copy of g; with g the unit gradient of parameter i this is parameter i.
  SparseDual(float v, const SparseGradient& g) : value(v), gradient(g) {}
  SparseDual(float v, SparseGradient&& g) : value(v), gradient(std::move(g)) {}

  SparseDual(const SparseDual&) = default;
  SparseDual(SparseDual&&) = default;
  SparseDual& operator=(const SparseDual& o) {
    if (this == &o) return *this;
    value = o.value;
    gradient = o.gradient;
    return *this;
  }
  SparseDual& operator=(SparseDual&& o) noexcept {
    if (this == &o) return *this;
    value = o.value;
    gradient = std::move(o.gradient);
    return *this;
  }
};

// Float vectors and matrices convert into constant vectors and matrices of SparseDual.
template <>
struct AcceptsFloatConstant<SparseDual> : std::true_type {};

// The variable of parameter i at value v: gradient {(i, 1)}.
inline SparseDual sparseVariable(float v, int32_t i) { return SparseDual(v, SparseGradient(i)); }

// a := a + b with the merged gradient. Returns a itself rather than a copy: the accumulators of
// the matrix products discard it, and a copy of a gradient is not free.
inline SparseDual& operator+=(SparseDual& a, const SparseDual& b) {
  a.value = a.value + b.value;
  if (b.gradient.count == 0) return a;
  if (a.gradient.count == 0) {
    a.gradient = b.gradient;
  } else {
    addGradientInPlace(a.gradient, b.gradient);
  }
  return a;
}

// The gradient operators of the sum and difference, written straight into the result.
inline SparseDual operator+(const SparseDual& a, const SparseDual& b) {
  SparseDual r;
  r.value = a.value + b.value;
  if (b.gradient.count == 0) {
    r.gradient = a.gradient;
  } else if (a.gradient.count == 0) {
    r.gradient = b.gradient;
  } else {
    combineGradientsInto(r.gradient, a.gradient, 1.0f, b.gradient, 1.0f);
  }
  return r;
}

inline SparseDual operator-(const SparseDual& a, const SparseDual& b) {
  SparseDual r;
  r.value = a.value - b.value;
  if (b.gradient.count == 0) {
    r.gradient = a.gradient;
  } else if (a.gradient.count == 0) {
    r.gradient = b.gradient;
    float* v = r.gradient.valueData();
    for (int32_t i = 0; i < r.gradient.count; ++i) v[i] = -v[i];
  } else {
    combineGradientsInto(r.gradient, a.gradient, 1.0f, b.gradient, -1.0f);
  }
  return r;
}

// Sign bits of the value and of every gradient entry flipped.
inline SparseDual operator-(const SparseDual& a) { return SparseDual(-a.value, -a.gradient); }

inline SparseDual operator-(const SparseDual& a, float s) { return SparseDual(a.value - s, a.gradient); }
inline SparseDual operator-(float s, const SparseDual& a) { return SparseDual(s - a.value, -a.gradient); }
inline SparseDual operator+(const SparseDual& a, float s) { return SparseDual(a.value + s, a.gradient); }
inline SparseDual operator+(float s, const SparseDual& a) { return SparseDual(s + a.value, a.gradient); }

// Product rule: (a.value * b.gradient) + (a.gradient * b.value), merged with the first term as the
// first operand, in one pass.
inline SparseDual operator*(const SparseDual& a, const SparseDual& b) {
  SparseDual r;
  r.value = a.value * b.value;
  combineGradientsInto(r.gradient, b.gradient, a.value, a.gradient, b.value);
  return r;
}

inline SparseDual operator*(const SparseDual& a, float s) { return SparseDual(s * a.value, a.gradient * s); }
inline SparseDual operator*(float s, const SparseDual& a) { return SparseDual(s * a.value, s * a.gradient); }

// Quotient rule ((a.gradient * b.value) - (a.value * b.gradient)) * (1 / (b.value * b.value)); the
// gradient multiplies by the reciprocal while the value is a true division, so the two can differ
// in the last bit from a division-based form.
inline SparseDual operator/(const SparseDual& a, const SparseDual& b) {
  SparseDual r;
  r.value = a.value / b.value;
  combineGradientsInto(r.gradient, a.gradient, b.value, b.gradient, -a.value);
  const float s = 1.0f / (b.value * b.value);
  float* v = r.gradient.valueData();
  for (int32_t i = 0; i < r.gradient.count; ++i) v[i] = v[i] * s;
  return r;
}

// cos x; each gradient entry g becomes (g * sin x) * -1.
inline SparseDual cos(const SparseDual& x) {
  SparseDual r(std::cos(x.value), x.gradient);
  const float s = std::sin(x.value);
  float* v = r.gradient.valueData();
  for (int32_t i = 0; i < r.gradient.count; ++i) v[i] = (v[i] * s) * -1.0f;
  return r;
}

// sin x; each gradient entry g becomes g * cos x.
inline SparseDual sin(const SparseDual& x) {
  SparseDual r(std::sin(x.value), x.gradient);
  const float c = std::cos(x.value);
  float* v = r.gradient.valueData();
  for (int32_t i = 0; i < r.gradient.count; ++i) v[i] = v[i] * c;
  return r;
}

// x * x; each gradient entry g becomes (2 * x) * g.
inline SparseDual square(const SparseDual& x) {
  SparseDual r(x.value * x.value, x.gradient);
  const float s = 2.0f * x.value;
  float* v = r.gradient.valueData();
  for (int32_t i = 0; i < r.gradient.count; ++i) v[i] = s * v[i];
  return r;
}
