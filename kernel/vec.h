// Fixed-size vectors: Vec over int, 8-bit, float and the differentiable scalars,
// with the float helpers the geometry code uses.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kernel/check.h"

// Element types into which a float converts as a constant (the differentiable scalars say yes).
template <class T>
struct AcceptsFloatConstant : std::false_type {};

template <class T, int N>
struct Vec {
  T e[N];

  Vec() = default;
  Vec(const Vec&) = default;
  Vec& operator=(const Vec&) = default;

  // Element-wise construction from N values in order.
  template <class... A, class = typename std::enable_if<sizeof...(A) == N && N >= 2>::type>
  Vec(A... a) : e{static_cast<T>(a)...} {}

  // Constant conversion of a float vector: every element gets the float as its value.
  template <class U,
            class = typename std::enable_if<std::is_same<U, float>::value && AcceptsFloatConstant<T>::value>::type>
  Vec(const Vec<U, N>& v) {
    for (int i = 0; i < N; ++i) e[i] = T(v.e[i]);
  }

  T& operator[](int i) { KERNEL_CHECK_INDEX(i, N); return e[i]; }
  const T& operator[](int i) const { KERNEL_CHECK_INDEX(i, N); return e[i]; }
  T& operator()(int i) { KERNEL_CHECK_INDEX(i, N); return e[i]; }
  const T& operator()(int i) const { KERNEL_CHECK_INDEX(i, N); return e[i]; }

  // Vec3 only: scales this vector in place to unit length and returns the old length.
  T normalize() {
    const T len = norm(*this);
    const T r = T(1) / len;
    for (int i = 0; i < N; ++i) e[i] *= r;
    return len;
  }
};

// 8-bit RGB pixel; the float constructor truncates toward zero and keeps the low 8 bits.
template <>
struct Vec<uint8_t, 3> {
  uint8_t e[3];

  Vec() = default;
  Vec(const Vec&) = default;
  Vec& operator=(const Vec&) = default;
  Vec(uint8_t r, uint8_t g, uint8_t b) : e{r, g, b} {}
  explicit Vec(const Vec<float, 3>& v)
      : e{static_cast<uint8_t>(static_cast<int>(v.e[0])), static_cast<uint8_t>(static_cast<int>(v.e[1])),
          static_cast<uint8_t>(static_cast<int>(v.e[2]))} {}

  uint8_t& operator[](int i) { KERNEL_CHECK_INDEX(i, 3); return e[i]; }
  const uint8_t& operator[](int i) const { KERNEL_CHECK_INDEX(i, 3); return e[i]; }
  uint8_t& operator()(int i) { KERNEL_CHECK_INDEX(i, 3); return e[i]; }
  const uint8_t& operator()(int i) const { KERNEL_CHECK_INDEX(i, 3); return e[i]; }
};

using Vec2i = Vec<int32_t, 2>;
using Vec3i = Vec<int32_t, 3>;
using RGB8 = Vec<uint8_t, 3>;
using Vec2 = Vec<float, 2>;
using Vec3 = Vec<float, 3>;
using Vec4 = Vec<float, 4>;

// --- float helpers (no guards against zero lengths or divisors) ---

inline float dot(const Vec3& a, const Vec3& b) { return a.e[0] * b.e[0] + a.e[1] * b.e[1] + a.e[2] * b.e[2]; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return Vec3(a.e[1] * b.e[2] - a.e[2] * b.e[1], a.e[2] * b.e[0] - a.e[0] * b.e[2], a.e[0] * b.e[1] - a.e[1] * b.e[0]);
}

inline float norm(const Vec3& v) { return std::sqrt(v.e[0] * v.e[0] + v.e[1] * v.e[1] + v.e[2] * v.e[2]); }

inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3(a.e[0] - b.e[0], a.e[1] - b.e[1], a.e[2] - b.e[2]); }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3(a.e[0] + b.e[0], a.e[1] + b.e[1], a.e[2] + b.e[2]); }
inline Vec3 operator-(const Vec3& a) { return Vec3(-a.e[0], -a.e[1], -a.e[2]); }
inline Vec3 operator*(const Vec3& a, float s) { return Vec3(a.e[0] * s, a.e[1] * s, a.e[2] * s); }
inline Vec3 operator*(float s, const Vec3& a) { return Vec3(s * a.e[0], s * a.e[1], s * a.e[2]); }

// Division multiplies by the reciprocal, which may differ in the last bit from a true division.
inline Vec3 operator/(const Vec3& a, float s) {
  const float r = 1.0f / s;
  return Vec3(a.e[0] * r, a.e[1] * r, a.e[2] * r);
}
inline Vec2 operator/(const Vec2& a, float s) {
  const float r = 1.0f / s;
  return Vec2(a.e[0] * r, a.e[1] * r);
}

inline Vec3 operator+=(Vec3& a, const Vec3& b) {
  a.e[0] += b.e[0];
  a.e[1] += b.e[1];
  a.e[2] += b.e[2];
  return a;
}
inline Vec3 operator*=(Vec3& a, float s) {
  a.e[0] *= s;
  a.e[1] *= s;
  a.e[2] *= s;
  return a;
}

inline Vec3 normalize(const Vec3& v) { return v * (1.0f / norm(v)); }

inline Vec3 homogeneous(const Vec2& v) { return Vec3(v.e[0], v.e[1], 1.0f); }
inline Vec4 homogeneous(const Vec3& v) { return Vec4(v.e[0], v.e[1], v.e[2], 1.0f); }

inline Vec2 dehomogenize(const Vec3& v) {
  const float r = 1.0f / v.e[2];
  return Vec2(v.e[0] * r, v.e[1] * r);
}
inline Vec3 dehomogenize(const Vec4& v) {
  const float r = 1.0f / v.e[3];
  return Vec3(v.e[0] * r, v.e[1] * r, v.e[2] * r);
}

// Per element: a's element when a >= b, else b's.
inline Vec2 max(const Vec2& a, const Vec2& b) {
  return Vec2(a.e[0] >= b.e[0] ? a.e[0] : b.e[0], a.e[1] >= b.e[1] ? a.e[1] : b.e[1]);
}
// Per element: a's element when b >= a, else b's.
inline Vec2 min(const Vec2& a, const Vec2& b) {
  return Vec2(b.e[0] >= a.e[0] ? a.e[0] : b.e[0], b.e[1] >= a.e[1] ? a.e[1] : b.e[1]);
}

// A second plain point type with the arithmetic of Vec3.
struct Float3 {
  float x, y, z;

  Float3() = default;
  Float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const float& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

inline Float3 operator*(const Float3& a, const Float3& b) { return Float3(a.x * b.x, a.y * b.y, a.z * b.z); }
inline Float3 operator*(const Float3& a, float s) { return Float3(a.x * s, a.y * s, a.z * s); }
inline Float3 operator-(const Float3& a, const Float3& b) { return Float3(a.x - b.x, a.y - b.y, a.z - b.z); }
