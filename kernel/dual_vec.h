// Vectors and matrices of SparseDual: the products and element-wise operations of the
// differentiable kinematics and projections.
//
// Every product builds each output element in one accumulator that starts at the constant 0 and
// takes the products in ascending order of the shared index with +=, the left (matrix) element
// always the first factor. Because addition merges gradients, each output gradient holds the union
// of its inputs' indices, each once; a constant 0 times a variable leaves zero-valued entries.
#pragma once

#include "kernel/mat.h"
#include "kernel/sparse_dual.h"
#include "kernel/vec.h"

using DualVec2 = Vec<SparseDual, 2>;
using DualVec3 = Vec<SparseDual, 3>;
using DualVec4 = Vec<SparseDual, 4>;
using DualMat3 = Mat<SparseDual, 3, 3>;
using DualMat34 = Mat<SparseDual, 3, 4>;
using DualMat4 = Mat<SparseDual, 4, 4>;

// out(r, c) = 0 + A(r, 0) B(0, c) + ... + A(r, 3) B(3, c), for a 3x4 or 4x4 left factor.
template <int R>
Mat<SparseDual, R, 4> operator*(const Mat<SparseDual, R, 4>& a, const Mat<SparseDual, 4, 4>& b) {
  static_assert(R == 3 || R == 4, "products of 3x4 or 4x4 by 4x4");
  Mat<SparseDual, R, 4> out;
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < 4; ++c) {
      SparseDual& acc = out.e[r * 4 + c];
      acc.value = 0.0f;
      for (int i = 0; i < 4; ++i) acc += a.e[r * 4 + i] * b.e[i * 4 + c];
    }
  return out;
}

// out[r] = 0 + M(r, 0) v[0] + ... + M(r, 3) v[3], for a 3x4 or 4x4 matrix.
template <int R>
Vec<SparseDual, R> operator*(const Mat<SparseDual, R, 4>& m, const Vec<SparseDual, 4>& v) {
  static_assert(R == 3 || R == 4, "products of 3x4 or 4x4 by a 4-vector");
  Vec<SparseDual, R> out;
  for (int r = 0; r < R; ++r) {
    SparseDual& acc = out.e[r];
    acc.value = 0.0f;
    for (int i = 0; i < 4; ++i) acc += m.e[r * 4 + i] * v.e[i];
  }
  return out;
}

// (s v[0], s v[1], s v[2]) with s the first factor.
inline DualVec3 operator*(const SparseDual& s, const DualVec3& v) {
  DualVec3 out;
  for (int i = 0; i < 3; ++i) out.e[i] = s * v.e[i];
  return out;
}

// (v[0] / s, v[1] / s, v[2] / s), each by the quotient rule.
inline DualVec3 operator/(const DualVec3& v, const SparseDual& s) {
  DualVec3 out;
  for (int i = 0; i < 3; ++i) out.e[i] = v.e[i] / s;
  return out;
}

template <int N>
Vec<SparseDual, N> operator+(const Vec<SparseDual, N>& a, const Vec<SparseDual, N>& b) {
  Vec<SparseDual, N> out;
  for (int i = 0; i < N; ++i) out.e[i] = a.e[i] + b.e[i];
  return out;
}

template <int N>
Vec<SparseDual, N> operator-(const Vec<SparseDual, N>& a, const Vec<SparseDual, N>& b) {
  Vec<SparseDual, N> out;
  for (int i = 0; i < N; ++i) out.e[i] = a.e[i] - b.e[i];
  return out;
}

// Element-wise +=; returns a itself (no copy of the three gradients).
inline DualVec3& operator+=(DualVec3& a, const DualVec3& b) {
  for (int i = 0; i < 3; ++i) a.e[i] += b.e[i];
  return a;
}

// a[0] b[0], then += a[i] b[i] for i = 1 upward.
template <int N>
SparseDual dot(const Vec<SparseDual, N>& a, const Vec<SparseDual, N>& b) {
  SparseDual s = a.e[0] * b.e[0];
  for (int i = 1; i < N; ++i) s += a.e[i] * b.e[i];
  return s;
}

// (x, y, z, 1) with the 1 a constant.
inline DualVec4 homogeneous(const DualVec3& v) {
  DualVec4 out;
  for (int i = 0; i < 3; ++i) out.e[i] = v.e[i];
  out.e[3].value = 1.0f;
  return out;
}

// (x / z, y / z), each a quotient.
inline DualVec2 dehomogenize(const DualVec3& v) {
  DualVec2 out;
  out.e[0] = v.e[0] / v.e[2];
  out.e[1] = v.e[1] / v.e[2];
  return out;
}

// (x / w, y / w, z / w), each a quotient.
inline DualVec3 dehomogenize(const DualVec4& v) {
  DualVec3 out;
  for (int i = 0; i < 3; ++i) out.e[i] = v.e[i] / v.e[3];
  return out;
}
