// Forward kinematics and linear blend skinning on floats: Euler angles to rotations (also in
// double), joint global transforms, skinning matrices against a reference skeleton, and the pose's
// scale-translation.
#pragma once

#include <cmath>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/mat.h"
#include "kernel/vec.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// Rotation of Euler angles (x, y, z): the transpose of Rz(z) Rx(x) Ry(y), row-major, acting on
// column vectors, computed in T.
template <class T>
Mat<T, 3, 3> eulerToMatrix(T x, T y, T z) {
  const T cx = std::cos(x), sx = std::sin(x);
  const T cy = std::cos(y), sy = std::sin(y);
  const T cz = std::cos(z), sz = std::sin(z);
  return Mat<T, 3, 3>(cz * cy - sx * sy * sz, sx * sy * cz + sz * cy, -sy * cx,  //
                      -sz * cx, cz * cx, sx,                                     //
                      sx * cy * sz + sy * cz, sz * sy - sx * cy * cz, cy * cx);
}

// eulerToMatrix of the triple, in float.
Mat3 eulerToMatrix(const Vec3& angles);

// [R(angles of joint j) | offset of joint j; 0 0 0 1]; a joint without an angle entry uses zeros.
Mat4 jointLocalTransform(int j, const std::vector<Joint>& joints, const std::vector<Vec3>& angles);

// G_j = G_parent L_j up the parent chain (L_j alone for the root); identity for an index out of range.
Mat4 jointGlobalTransform(int j, const std::vector<Joint>& joints, const std::vector<Vec3>& angles);

// M_j = G_j(joints B, angles B) inverse(G_j(joints A, angles A)) for every joint of B.
std::vector<Mat4> jointSkinningMatrices(const std::vector<Joint>& jointsA, const std::vector<Vec3>& anglesA,
                                        const std::vector<Joint>& jointsB, const std::vector<Vec3>& anglesB);

// Linear blend skinning: point i becomes sum over joints j of w(j, i) dehomogenize(M_j (p_i, 1)),
// every joint visited, also at weight 0. weights has one row per point and a column per joint.
std::vector<Vec3> skinVertices(const std::vector<Vec3>& points, const Array2D<float>& weights,
                               const std::vector<Joint>& jointsA, const std::vector<Vec3>& anglesA,
                               const std::vector<Joint>& jointsB, const std::vector<Vec3>& anglesB);

// [s 0 0 tx; 0 s 0 ty; 0 0 s tz; 0 0 0 1] of the pose's scale s and translation t.
Mat4 scaleTranslationMatrix(const Pose<float>& pose);
