// Sparse gradient: (parameter index, partial derivative) entries in strictly increasing index
// order, with inline storage for the first 61 entries, and its linear arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernel/inline_arena.h"

constexpr int kGradientSlots = 61;

struct SparseGradient {
  int32_t count = 0;
  InlineVector<int32_t, kGradientSlots> indices;
  InlineVector<float, kGradientSlots> values;

  // Empty; both lists sit in their arenas.
  SparseGradient() = default;

  // The gradient of parameter i itself: {(i, 1)}.
  explicit SparseGradient(int32_t i) : count(1) {
    indices.items.push_back(i);
    values.items.push_back(1.0f);
  }

  SparseGradient(const SparseGradient& o) = default;
  SparseGradient(SparseGradient&& o) noexcept
      : count(o.count), indices(std::move(o.indices)), values(std::move(o.values)) {
    o.count = static_cast<int32_t>(o.indices.size());
  }

  SparseGradient& operator=(const SparseGradient& o) {
    if (this == &o) return *this;
    count = o.count;
    indices = o.indices;
    values = o.values;
    return *this;
  }

  SparseGradient& operator=(SparseGradient&& o) noexcept {
    if (this == &o) return *this;
    count = o.count;
    indices = std::move(o.indices);
    values = std::move(o.values);
    o.count = static_cast<int32_t>(o.indices.size());
    return *this;
  }

  // The lists then release their storage (arena flag cleared or heap block freed).
  ~SparseGradient() { count = 0; }

  // Appends (index, value); index must exceed every index held.
  void append(int32_t index, float value) {
    indices.items.push_back(index);
    values.items.push_back(value);
    ++count;
  }

  // Sets the count after the caller wrote n entries straight into the lists' storage.
  void setWrittenCount(int32_t n) {
    count = n;
    indices.items.setSize(static_cast<size_t>(n));
    values.items.setSize(static_cast<size_t>(n));
  }

  const int32_t* indexData() const { return indices.items.first; }
  const float* valueData() const { return values.items.first; }
  float* valueData() { return values.items.first; }
};

// Sorted union of x and y where an index only in x gets sx * x, only in y gets sy * y and in both
// (sx * x) + (sy * y). This one pass is the sum (1, 1), the difference (1, -1) and the product and
// quotient rules: multiplying by 1 or -1 is exact, so it equals forming the scaled terms first.
// r must be a fresh (empty) gradient distinct from x and y; combineGradients returns a new one.
inline void combineGradientsInto(SparseGradient& r, const SparseGradient& x, float sx, const SparseGradient& y,
                                 float sy) {
  const int32_t nx = x.count;
  const int32_t ny = y.count;
  const int32_t* xi = x.indexData();
  const int32_t* yi = y.indexData();
  const float* xv = x.valueData();
  const float* yv = y.valueData();

  if (static_cast<size_t>(nx + ny) > r.indices.items.capacity()) {
    // Rare: the result may not fit the arena. Count the union, then give both lists the capacity
    // that appending entry by entry would reach, so the heap rules hold exactly.
    int32_t i = 0, j = 0, n = 0;
    while (i < nx && j < ny) {
      const int32_t a = xi[i], b = yi[j];
      i += (a <= b);
      j += (b <= a);
      ++n;
    }
    n += (nx - i) + (ny - j);
    r.indices.items.growAsAppending(static_cast<size_t>(n));
    r.values.items.growAsAppending(static_cast<size_t>(n));
  }

  int32_t* ri = r.indices.items.first;
  float* rv = r.values.items.first;
  if (nx > 0 && ny > 0) {
    // Fast forms of the same merge when one operand's indices are a whole run (transform chains
    // from the root and energy accumulators usually are) holding every index of the other.
    if (xi[nx - 1] - xi[0] == nx - 1 && yi[0] >= xi[0] && yi[ny - 1] <= xi[nx - 1]) {
      std::memcpy(ri, xi, sizeof(int32_t) * static_cast<size_t>(nx));
      for (int32_t k = 0; k < nx; ++k) rv[k] = sx * xv[k];
      const int32_t x0 = xi[0];
      for (int32_t k = 0; k < ny; ++k) rv[yi[k] - x0] = sy * yv[k] + rv[yi[k] - x0];
      r.setWrittenCount(nx);
      return;
    }
    if (yi[ny - 1] - yi[0] == ny - 1 && xi[0] >= yi[0] && xi[nx - 1] <= yi[ny - 1]) {
      std::memcpy(ri, yi, sizeof(int32_t) * static_cast<size_t>(ny));
      for (int32_t k = 0; k < ny; ++k) rv[k] = sy * yv[k];
      const int32_t y0 = yi[0];
      for (int32_t k = 0; k < nx; ++k) rv[xi[k] - y0] = rv[xi[k] - y0] + sx * xv[k];
      r.setWrittenCount(ny);
      return;
    }
  }
  if (nx == ny && nx > 0 && std::memcmp(xi, yi, sizeof(int32_t) * static_cast<size_t>(nx)) == 0) {
    // Common in transform chains: both operands hold the same indices. Same result, one simple loop.
    std::memcpy(ri, xi, sizeof(int32_t) * static_cast<size_t>(nx));
    for (int32_t k = 0; k < nx; ++k) rv[k] = sy * yv[k] + sx * xv[k];
    r.setWrittenCount(nx);
    return;
  }
  int32_t i = 0, j = 0, k = 0;
  while (i < nx && j < ny) {
    const int32_t a = xi[i], b = yi[j];
    if (b < a) {
      ri[k] = b;
      rv[k] = sy * yv[j++];
    } else if (a == b) {
      ri[k] = a;
      rv[k] = sy * yv[j++] + sx * xv[i++];
    } else {
      ri[k] = a;
      rv[k] = sx * xv[i++];
    }
    ++k;
  }
  for (; i < nx; ++i, ++k) {
    ri[k] = xi[i];
    rv[k] = sx * xv[i];
  }
  for (; j < ny; ++j, ++k) {
    ri[k] = yi[j];
    rv[k] = sy * yv[j];
  }
  r.setWrittenCount(k);
}

inline SparseGradient combineGradients(const SparseGradient& x, float sx, const SparseGradient& y, float sy) {
  SparseGradient r;
  combineGradientsInto(r, x, sx, y, sy);
  return r;
}

// a := a + b (merged sum, b's value + a's value at shared indices) in a's own storage when it has
// room for the union, which is what assigning the merged sum to a would do; otherwise exactly
// that assignment.
inline void addGradientInPlace(SparseGradient& a, const SparseGradient& b) {
  const int32_t na = a.count;
  const int32_t nb = b.count;
  int32_t* ai = a.indices.items.first;
  float* av = a.values.items.first;
  const int32_t* bi = b.indexData();
  const float* bv = b.valueData();
  if (nb == 0) return;
  if (na > 0 && ai[na - 1] - ai[0] == na - 1 && bi[0] >= ai[0] && bi[nb - 1] <= ai[na - 1]) {
    // a holds a whole run of indices (an energy accumulator usually does) and b lies inside it:
    // every entry of b finds its place by offset.
    const int32_t a0 = ai[0];
    for (int32_t k = 0; k < nb; ++k) av[bi[k] - a0] = bv[k] + av[bi[k] - a0];
    return;
  }
  if (na == nb && std::memcmp(ai, bi, sizeof(int32_t) * static_cast<size_t>(na)) == 0) {
    // Both hold the same indices (the terms of a transform-chain product usually do): the merge
    // below would add entry by entry in place, without its dependent counting pass.
    for (int32_t k = 0; k < na; ++k) av[k] = bv[k] + av[k];
    return;
  }

  int32_t i = 0, j = 0, n = 0;
  while (i < na && j < nb) {
    const int32_t p = ai[i], q = bi[j];
    i += (p <= q);
    j += (q <= p);
    ++n;
  }
  n += (na - i) + (nb - j);
  if (static_cast<size_t>(n) > a.indices.items.capacity()) {
    a = combineGradients(a, 1.0f, b, 1.0f);
    return;
  }
  // Merge from the back: the write position never falls below the unread part of a.
  i = na - 1;
  j = nb - 1;
  int32_t k = n - 1;
  while (j >= 0) {
    if (i >= 0 && ai[i] > bi[j]) {
      ai[k] = ai[i];
      av[k] = av[i];
      --i;
    } else if (i >= 0 && ai[i] == bi[j]) {
      av[k] = bv[j] + av[i];
      ai[k] = ai[i];
      --i;
      --j;
    } else {
      ai[k] = bi[j];
      av[k] = bv[j];
      --j;
    }
    --k;
  }
  a.setWrittenCount(n);
}

// Every value v replaced by s * v (a copy, then scaled in place; zero entries stay).
inline SparseGradient operator*(float s, const SparseGradient& a) {
  SparseGradient r(a);
  float* v = r.valueData();
  for (int32_t i = 0; i < r.count; ++i) v[i] = s * v[i];
  return r;
}
inline SparseGradient operator*(const SparseGradient& a, float s) { return s * a; }

// Every value v replaced by (1 / s) * v.
inline SparseGradient operator/(const SparseGradient& a, float s) { return (1.0f / s) * a; }

// Every value's sign bit flipped (0 becomes -0).
inline SparseGradient operator-(const SparseGradient& a) {
  SparseGradient r(a);
  float* v = r.valueData();
  for (int32_t i = 0; i < r.count; ++i) v[i] = -v[i];
  return r;
}

// Merged sum; an index in both gets b's value + a's value, and a zero sum stays an entry.
inline SparseGradient operator+(const SparseGradient& a, const SparseGradient& b) {
  if (b.count == 0) return a;
  if (a.count == 0) return b;
  return combineGradients(a, 1.0f, b, 1.0f);
}

// Merged difference; an index only in b gets b's value with its sign bit flipped.
inline SparseGradient operator-(const SparseGradient& a, const SparseGradient& b) {
  if (b.count == 0) return a;
  if (a.count == 0) return -b;
  return combineGradients(a, 1.0f, b, -1.0f);
}
