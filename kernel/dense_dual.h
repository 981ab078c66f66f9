// DenseDual: a float value with one partial derivative per optimisation parameter; the result of
// every energy and the accumulator into which finished sparse terms are poured.
#pragma once

#include <cstdint>

#include "kernel/dynarray.h"
#include "kernel/sparse_dual.h"

struct DenseDual {
  float value = 0.0f;
  DynArray<float> gradient;

  // Value 0 with no gradient entries.
  DenseDual() = default;
  // Value 0 with a gradient of n zeros, n being the problem's parameter count.
  explicit DenseDual(int32_t n) : gradient(n) {
    for (int32_t i = 0; i < n; ++i) gradient.ptr[i] = 0.0f;
  }
  DenseDual(const DenseDual&) = default;
  DenseDual(DenseDual&&) = default;
  DenseDual& operator=(const DenseDual&) = default;
  DenseDual& operator=(DenseDual&&) = default;
};

// The energies' result type.
using EnergyResult = DenseDual;

// a.value += b.value and a.gradient[i] += b.gradient[i] over b's count (a is at least as long).
inline DenseDual& operator+=(DenseDual& a, const DenseDual& b) {
  a.value += b.value;
  for (int32_t i = 0; i < b.gradient.count; ++i) a.gradient.ptr[i] += b.gradient.ptr[i];
  return a;
}

inline DenseDual& operator-=(DenseDual& a, const DenseDual& b) {
  a.value -= b.value;
  for (int32_t i = 0; i < b.gradient.count; ++i) a.gradient.ptr[i] -= b.gradient.ptr[i];
  return a;
}

// Pours a sparse term in: a.gradient[i] += g for every entry (i, g); indices are not tested.
inline DenseDual& operator+=(DenseDual& a, const SparseDual& s) {
  a.value += s.value;
  const int32_t* idx = s.gradient.indexData();
  const float* val = s.gradient.valueData();
  for (int32_t k = 0; k < s.gradient.count; ++k) a.gradient.ptr[idx[k]] += val[k];
  return a;
}

// A copy of a with the value and every gradient entry multiplied by 1 / x.
inline DenseDual operator/(const DenseDual& a, float x) {
  DenseDual r(a);
  const float s = 1.0f / x;
  r.value *= s;
  for (int32_t i = 0; i < r.gradient.count; ++i) r.gradient.ptr[i] *= s;
  return r;
}

// Caps a at x: unless x >= a.value (so also for a NaN value) the result is x with a zero gradient,
// and the capped term no longer pulls on any parameter; otherwise a copy of a.
inline DenseDual min(const DenseDual& a, float x) {
  DenseDual r(a);
  if (x >= a.value) return r;
  r.value = x;
  for (int32_t i = 0; i < r.gradient.count; ++i) r.gradient.ptr[i] = 0.0f;
  return r;
}
