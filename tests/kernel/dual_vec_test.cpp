// Vectors and matrices of SparseDual: worked values, and a chain of 4x4 joint transforms with a
// camera projection and dehomogenisation against the same chain in double.
#include "kernel/dual_vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/kernel/ad_check.h"

// The same products in double, as the reference.
template <int R>
Mat<double, R, 4> operator*(const Mat<double, R, 4>& a, const Mat<double, 4, 4>& b) {
  Mat<double, R, 4> out;
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      // Row-major: entry (r, c) is e[r * 4 + c], and each sum runs over i from 0 to 3; with R = 3
      // this takes the 3x4 camera matrix times a 4x4 chain.
      for (int i = 0; i < 4; ++i) s += a.e[r * 4 + i] * b.e[i * 4 + c];
      out.e[r * 4 + c] = s;
    }
  return out;
}

// Each output r is row r of m dotted with v, so a 3x4 matrix takes a homogeneous point to a
// 3-vector before dehomogenisation.
template <int R>
Vec<double, R> operator*(const Mat<double, R, 4>& m, const Vec<double, 4>& v) {
  Vec<double, R> out;
  for (int r = 0; r < R; ++r) {
    double s = 0.0;
    for (int i = 0; i < 4; ++i) s += m.e[r * 4 + i] * v.e[i];
    out.e[r] = s;
  }
  return out;
}

inline Vec<double, 4> homogeneous(const Vec<double, 3>& v) { return Vec<double, 4>(v.e[0], v.e[1], v.e[2], 1.0); }
// Divides by the last entry with no check, so a zero last entry gives infinities or NaN; for
// example (4, 6, 2) gives (2, 3).
inline Vec<double, 2> dehomogenize(const Vec<double, 3>& v) { return Vec<double, 2>(v.e[0] / v.e[2], v.e[1] / v.e[2]); }
inline Vec<double, 3> dehomogenize(const Vec<double, 4>& v) {
  return Vec<double, 3>(v.e[0] / v.e[3], v.e[1] / v.e[3], v.e[2] / v.e[3]);
}
// Element-wise double forms of the operators that the generic lambdas of the vector test use, so
// each lambda also builds with T = double.
inline Vec<double, 3> operator-(const Vec<double, 3>& a, const Vec<double, 3>& b) {
  return Vec<double, 3>(a.e[0] - b.e[0], a.e[1] - b.e[1], a.e[2] - b.e[2]);
}
inline Vec<double, 3> operator+(const Vec<double, 3>& a, const Vec<double, 3>& b) {
  return Vec<double, 3>(a.e[0] + b.e[0], a.e[1] + b.e[1], a.e[2] + b.e[2]);
}
inline Vec<double, 2> operator-(const Vec<double, 2>& a, const Vec<double, 2>& b) {
  return Vec<double, 2>(a.e[0] - b.e[0], a.e[1] - b.e[1]);
}
inline Vec<double, 3> operator*(double s, const Vec<double, 3>& v) {
  return Vec<double, 3>(s * v.e[0], s * v.e[1], s * v.e[2]);
}
inline Vec<double, 3> operator/(const Vec<double, 3>& v, double s) {
  return Vec<double, 3>(v.e[0] / s, v.e[1] / s, v.e[2] / s);
}
inline Vec<double, 3>& operator+=(Vec<double, 3>& a, const Vec<double, 3>& b) {
  for (int i = 0; i < 3; ++i) a.e[i] += b.e[i];
  return a;
}
template <int N>
double dot(const Vec<double, N>& a, const Vec<double, N>& b) {
  double s = 0.0;
  for (int i = 0; i < N; ++i) s += a.e[i] * b.e[i];
  return s;
}

namespace {

using Entries = std::vector<std::pair<int32_t, float>>;

Entries entriesOf(const SparseDual& d) {
  Entries out;
  // Copies the gradient's slots in stored order, so comparing with a list checks the indices,
  // their order and the values, explicit zeros included.
  for (int32_t i = 0; i < d.gradient.count; ++i) out.emplace_back(d.gradient.indices[i], d.gradient.values[i]);
  return out;
}

// Joint transform [R | offset; 0 0 0 1] with R the transpose of Rz(z) Rx(x) Ry(y), built from
// elementary rotations by 4x4 products.
template <class T>
Mat<T, 4, 4> jointTransform(const T& ax, const T& ay, const T& az, const T& ox, const T& oy, const T& oz) {
  // Constants of type T, so every entry of the matrices below has type T.
  const T o(0.0f), l(1.0f);
  const T cx = cos(ax), sx = sin(ax), cy = cos(ay), sy = sin(ay), cz = cos(az), sz = sin(az);
  // Transposed elementary rotations, multiplied in reverse order: (Rz Rx Ry)^T = Ry^T Rx^T Rz^T.
  const Mat<T, 4, 4> ryT(cy, o, -sy, o, o, l, o, o, sy, o, cy, o, o, o, o, l);
  const Mat<T, 4, 4> rxT(l, o, o, o, o, cx, sx, o, o, -sx, cx, o, o, o, o, l);
  const Mat<T, 4, 4> rzT(cz, sz, o, o, -sz, cz, o, o, o, o, l, o, o, o, o, l);
  const Mat<T, 4, 4> offset(l, o, o, ox, o, l, o, oy, o, o, l, oz, o, o, o, l);
  // The offset matrix has an identity rotation block, so offset times the rotation puts R in the
  // top-left 3x3 and (ox, oy, oz) in the last column, leaving the last row 0 0 0 1.
  return offset * (ryT * (rxT * rzT));
}

template <class T>
Mat<T, 3, 4> cameraMatrix() {
  // Constant entries in row-major order; the parameters reach the image point only through the
  // chain.
  const float p[12] = {800.0f, 0.0f, 320.0f, 10.0f, 0.0f, 790.0f, 240.0f, -5.0f, 0.0f, 0.0f, 1.0f, 4.0f};
  Mat<T, 3, 4> m;
  for (int i = 0; i < 12; ++i) m.e[i] = T(p[i]);
  return m;
}

template <class T>
Vec<T, 4> point(float x, float y, float z) {
  // Constant coordinates with w = 1.
  return homogeneous(Vec<T, 3>(T(x), T(y), T(z)));
}

// Three joints (nine angles, parameters 0..8) with the last joint's offset variable (9..11),
// applied to a rest point; the image point and the 4x4 dehomogenisation are both checked.
template <class T>
Mat<T, 4, 4> chain(const std::vector<T>& p) {
  // Only the last joint's offset is variable (parameters 9..11); the first two joints get the
  // fixed offsets (0.1, 0, 0.5) and (0, 0.4, 0).
  const T c1(0.1f), c2(0.0f), c3(0.5f);
  const Mat<T, 4, 4> j0 = jointTransform(p[0], p[1], p[2], c1, c2, c3);
  const Mat<T, 4, 4> j1 = jointTransform(p[3], p[4], p[5], c2, T(0.4f), c2);
  const Mat<T, 4, 4> j2 = jointTransform(p[6], p[7], p[8], p[9], p[10], p[11]);
  // Multiplied left to right, with j0 outermost; p must hold at least 12 entries.
  return (j0 * j1) * j2;
}

}  // namespace

TEST(DualVec, IdentityTimesVariablesKeepsZeroEntries) {
  const Mat4 identity(1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f);
  const DualMat4 constant = identity;
  DualMat4 vars;
  // Entry i has value i + 0.5 and a single gradient entry: index i with derivative 1.
  for (int i = 0; i < 16; ++i) vars.e[i] = sparseVariable(static_cast<float>(i) + 0.5f, i);
  const DualMat4 out = constant * vars;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const SparseDual& e = out(r, c);
      EXPECT_EQ(e.value, static_cast<float>(4 * r + c) + 0.5f);
      Entries want;
      // out(r, c) sums I(r, i) vars(i, c) over i, so its gradient holds indices c, 4 + c, 8 + c
      // and 12 + c, with 1 only at i = r; for example (1, 2) gives 2:0, 6:1, 10:0 and 14:0, with
      // the zeros kept.
      for (int i = 0; i < 4; ++i) want.emplace_back(4 * i + c, i == r ? 1.0f : 0.0f);
      EXPECT_EQ(entriesOf(e), want) << r << "," << c;
    }
}

TEST(DualVec, ConstantsAndDehomogenisation) {
  const DualVec3 v3 = Vec3(1.0f, 2.0f, 3.0f);
  const DualVec2 v2 = Vec2(4.0f, 5.0f);
  const DualMat34 m34 = Mat34(1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, 10.f, 11.f, 12.f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v3[i].value, static_cast<float>(i + 1));
  EXPECT_EQ(v2[1].value, 5.0f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m34.e[i].value, static_cast<float>(i + 1));
  for (const SparseDual& e : m34.e) EXPECT_EQ(e.gradient.count, 0);

  const DualVec4 h = homogeneous(DualVec3(sparseVariable(1.0f, 0), SparseDual(2.0f), SparseDual(3.0f)));
  EXPECT_EQ(h[3].value, 1.0f);
  // The appended w is the constant 1, with an empty gradient.
  EXPECT_EQ(h[3].gradient.count, 0);
  EXPECT_EQ(entriesOf(h[0]), (Entries{{0, 1.0f}}));

  const DualVec2 p = dehomogenize(DualVec3(SparseDual(4.0f), SparseDual(6.0f), sparseVariable(2.0f, 0)));
  EXPECT_EQ(p[0].value, 2.0f);
  EXPECT_EQ(p[1].value, 3.0f);
  // d(4/z)/dz = -4/z^2, which is -1 at z = 2, and d(6/z)/dz = -6/4 = -1.5.
  EXPECT_EQ(entriesOf(p[0]), (Entries{{0, -1.0f}}));
  EXPECT_EQ(entriesOf(p[1]), (Entries{{0, -1.5f}}));

  DualMat4 empty;
  for (const SparseDual& e : empty.e) EXPECT_EQ(e.gradient.count, 0);
}

TEST(DualVec, TransformChainMatchesCentralDifferences) {
  // Twelve parameters, one for each of p[0..11] in chain.
  const std::vector<float> x = {0.3f, -0.2f, 0.9f, -0.6f, 0.25f, 0.1f, 0.05f, -1.1f, 0.7f, 0.2f, -0.15f, 0.3f};
  for (int k = 0; k < 2; ++k) {
    adcheck::expectGradientMatches(
        "image point " + std::to_string(k),
        [k](const auto& p) {
          using T = typename std::decay<decltype(p[0])>::type;
          // The 3x4 camera times the 4x4 chain uses the R = 3 product; times the homogeneous point
          // it gives (x, y, w), and entry k of the dehomogenised result is checked.
          const Vec<T, 3> image = (cameraMatrix<T>() * chain(p)) * point<T>(0.2f, -0.3f, 1.5f);
          return dehomogenize(image)[k];
        },
        x, 5e-4);
  }
  for (int k = 0; k < 3; ++k) {
    adcheck::expectGradientMatches(
        "4x4 dehomogenised " + std::to_string(k),
        [k](const auto& p) {
          using T = typename std::decay<decltype(p[0])>::type;
          Mat<T, 4, 4> projective = chain(p);
          // At x, w = 0.5 * 0.3 * 0.4 + 0.25 * (-0.8) + 1 = 0.86 for the point (0.4, 0.1, -0.8,
          // 1), because the chain's row 3 is 0 0 0 1 in value.
          projective(3, 0) = p[0] * 0.5f;  // a non-affine last row, so w varies
          projective(3, 2) = T(0.25f);
          return dehomogenize(projective * point<T>(0.4f, 0.1f, -0.8f))[k];
        },
        x, 5e-4);
  }
}

TEST(DualVec, VectorOperationsMatchCentralDifferences) {
  // p[2] and p[5] are divisors below, with values 1.2 and 2.0, far from zero.
  const std::vector<float> x = {0.3f, -0.7f, 1.2f, 0.5f, -0.4f, 2.0f, 0.8f};
  auto a = [](const auto& p) {
    using T = typename std::decay<decltype(p[0])>::type;
    return Vec<T, 3>(p[0], p[1] * p[2], p[2]);
  };
  auto b = [](const auto& p) {
    using T = typename std::decay<decltype(p[0])>::type;
    return Vec<T, 3>(p[3], p[4], p[5] + p[0]);
  };
  for (int k = 0; k < 3; ++k) {
    adcheck::expectGradientMatches(
        "s a + b", [&](const auto& p) { return (p[6] * a(p) + b(p))[k]; }, x);
    adcheck::expectGradientMatches(
        "(a - b) / s", [&](const auto& p) { return ((a(p) - b(p)) / p[5])[k]; }, x);
    adcheck::expectGradientMatches(
        "a += b",
        [&](const auto& p) {
          auto v = a(p);
          v += b(p);
          return v[k];
        },
        x);
  }
  adcheck::expectGradientMatches(
      "dot3", [&](const auto& p) { return dot(a(p), b(p)); }, x);
  adcheck::expectGradientMatches(
      "dot2 of differences",
      [&](const auto& p) {
        using T = typename std::decay<decltype(p[0])>::type;
        // a / a[2] is (p0 / p2, p1) in value, but p2 enters through both the product and the
        // division; at x, d = (-0.25, -0.3) and the dot is 0.1525.
        const Vec<T, 2> d = dehomogenize(a(p)) - Vec<T, 2>(p[3], p[4]);
        return dot(d, d);
      },
      x);
}
