// Fixed-size row-major matrices, their products and transposes.
#pragma once

#include "kernel/check.h"
#include "kernel/vec.h"

template <class T, int R, int C>
struct Mat {
  T e[R * C];

  Mat() = default;
  Mat(const Mat&) = default;
  Mat& operator=(const Mat&) = default;

  // Construction from R * C values in row-major order.
  template <class... A, class = typename std::enable_if<sizeof...(A) == R * C>::type>
  Mat(A... a) : e{static_cast<T>(a)...} {}

  // Constant conversion of a float matrix: every element gets the float as its value.
  template <class U,
            class = typename std::enable_if<std::is_same<U, float>::value && AcceptsFloatConstant<T>::value>::type>
  Mat(const Mat<U, R, C>& m) {
    for (int i = 0; i < R * C; ++i) e[i] = T(m.e[i]);
  }

  T& operator()(int r, int c) { KERNEL_CHECK_INDEX(r, R); KERNEL_CHECK_INDEX(c, C); return e[r * C + c]; }
  const T& operator()(int r, int c) const { KERNEL_CHECK_INDEX(r, R); KERNEL_CHECK_INDEX(c, C); return e[r * C + c]; }
};

using Mat3 = Mat<float, 3, 3>;
using Mat34 = Mat<float, 3, 4>;
using Mat4 = Mat<float, 4, 4>;

// out[r] = sum over i ascending of M(r, i) v[i], for an R x 4 matrix (Mat34 or Mat4).
template <int R>
inline Vec<float, R> operator*(const Mat<float, R, 4>& m, const Vec4& v) {
  Vec<float, R> out;
  for (int r = 0; r < R; ++r) {
    float s = m.e[r * 4] * v.e[0];
    for (int i = 1; i < 4; ++i) s += m.e[r * 4 + i] * v.e[i];
    out.e[r] = s;
  }
  return out;
}

// out(r, c) = sum over i ascending of A(r, i) B(i, c).
inline Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = a.e[r * 4] * b.e[c];
      for (int i = 1; i < 4; ++i) s += a.e[r * 4 + i] * b.e[i * 4 + c];
      out.e[r * 4 + c] = s;
    }
  return out;
}

// out(r, c) = a(r, 0) b(0, c) + a(r, 1) b(1, c) + a(r, 2) b(2, c), summed left to right in T.
template <class T>
inline Mat<T, 3, 3> product(const Mat<T, 3, 3>& a, const Mat<T, 3, 3>& b) {
  Mat<T, 3, 3> out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
  return out;
}

// out(r, c) = m(c, r).
template <class T, int R, int C>
inline Mat<T, C, R> transposed(const Mat<T, R, C>& m) {
  Mat<T, C, R> out;
  for (int r = 0; r < C; ++r)
    for (int c = 0; c < R; ++c) out(r, c) = m(c, r);
  return out;
}
