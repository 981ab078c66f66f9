// Test oracle: where a pose puts the skeleton's joints and where a camera matrix shows a point,
// computed in double precision on its own: joint rotations are built from the elementary
// rotations (the transpose of Rz(z) Rx(x) Ry(y)), not from the tracker's formula, and the joint
// chain is walked here.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernel/mat.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

namespace dk {

using V3 = std::array<double, 3>;
using M3 = std::array<std::array<double, 3>, 3>;

inline M3 mul(const M3& a, const M3& b) {
  M3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) out[r][c] += a[r][i] * b[i][c];
  return out;
}

inline V3 mul(const M3& a, const V3& v) {
  V3 out{};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 3; ++i) out[r] += a[r][i] * v[i];
  return out;
}

inline M3 transpose(const M3& a) {
  M3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[c][r];
  return out;
}

inline M3 rotX(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
inline M3 rotY(double a) { return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }
inline M3 rotZ(double a) { return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }

// A joint's rotation of Euler angles (x, y, z): the transpose of Rz(z) Rx(x) Ry(y).
inline M3 jointRotation(double x, double y, double z) { return transpose(mul(mul(rotZ(z), rotX(x)), rotY(y))); }

// Rotation about a unit axis by an angle (Rodrigues).
inline M3 axisRotation(V3 axis, double angle) {
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (double& a : axis) a /= n;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
           {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
           {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

inline Mat3 toMat3(const M3& m) {
  return Mat3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
}

inline Mat<double, 3, 3> toMat3d(const M3& m) {
  Mat<double, 3, 3> out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = m[r][c];
  return out;
}

inline M3 fromMat3(const Mat3& m) {
  M3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = m(r, c);
  return out;
}

inline V3 fromVec3(const Vec3& v) { return {v[0], v[1], v[2]}; }

// World positions of every joint: G_j = G_parent [R_j | offset_j] (the root's own), the joint at
// scale * (G_j applied to the origin) + translation. A missing angle triple counts as zeros.
inline std::vector<V3> jointPositions(const std::vector<Joint>& joints, const Pose<float>& pose) {
  const size_t n = joints.size();
  std::vector<M3> rotation(n);
  std::vector<V3> position(n);
  for (size_t j = 0; j < n; ++j) {
    const Vec3 a = j < pose.angles.size() ? pose.angles[j] : Vec3(0.0f, 0.0f, 0.0f);
    const M3 local = jointRotation(a[0], a[1], a[2]);
    const V3 offset = fromVec3(joints[j].offset);
    const int p = joints[j].parent;
    if (p < 0) {
      rotation[j] = local;
      position[j] = offset;
    } else {
      rotation[j] = mul(rotation[p], local);
      const V3 moved = mul(rotation[p], offset);
      for (int k = 0; k < 3; ++k) position[j][k] = position[p][k] + moved[k];
    }
  }
  for (V3& x : position)
    for (int k = 0; k < 3; ++k) x[k] = pose.scale * x[k] + static_cast<double>(pose.translation[k]);
  return position;
}

// The pixel of X under the projection matrix P.
inline std::array<double, 2> project(const Mat34& P, const V3& X) {
  double h[3];
  for (int r = 0; r < 3; ++r) h[r] = P(r, 0) * X[0] + P(r, 1) * X[1] + P(r, 2) * X[2] + P(r, 3);
  return {h[0] / h[2], h[1] / h[2]};
}

inline double pixelDistance(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

}  // namespace dk
