// Decomposition of a 3x4 projection matrix into intrinsics, rotation and centre.
#pragma once

#include <Eigen/Dense>

// RQ factorisation by three Givens rotations: M = U Q, U upper triangular with a non-negative
// diagonal, Q orthogonal (its determinant follows the sign of det M).
void rqDecomposition(const Eigen::Matrix3d& M, Eigen::Matrix3d& U, Eigen::Matrix3d& Q);

// P = lambda K [R | -R C] with K upper triangular, K(2,2) = 1; t = -R C.
void decomposeProjection(const Eigen::Matrix<double, 3, 4>& P, Eigen::Matrix3d& K, Eigen::Matrix3d& R,
                         Eigen::Vector3d& C, Eigen::Vector3d& t);

// As decomposeProjection, with row 2 of R negated (the camera looks down its -z axis) and
// t = -R C computed with that R.
void decomposeProjectionGl(const Eigen::Matrix<double, 3, 4>& P, Eigen::Matrix3d& K, Eigen::Matrix3d& R,
                           Eigen::Vector3d& C, Eigen::Vector3d& t);
