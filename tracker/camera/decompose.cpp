#include "tracker/camera/decompose.h"

#include <cmath>

void rqDecomposition(const Eigen::Matrix3d& M, Eigen::Matrix3d& U, Eigen::Matrix3d& Q) {
  // Each rotation is applied from the right and zeroes one element below the diagonal; the sign
  // choices of the first and third decide which of the orthogonal factors is returned.
  double n = std::sqrt(M(2, 1) * M(2, 1) + M(2, 2) * M(2, 2));
  double c = -M(2, 2) / n;
  double s = M(2, 1) / n;
  Eigen::Matrix3d Qx;
  Qx << 1, 0, 0, 0, c, -s, 0, s, c;
  Eigen::Matrix3d A = M * Qx;

  n = std::sqrt(A(2, 0) * A(2, 0) + A(2, 2) * A(2, 2));
  c = A(2, 2) / n;
  s = A(2, 0) / n;
  Eigen::Matrix3d Qy;
  Qy << c, 0, s, 0, 1, 0, -s, 0, c;
  A = A * Qy;

  n = std::sqrt(A(1, 0) * A(1, 0) + A(1, 1) * A(1, 1));
  c = -A(1, 1) / n;
  s = A(1, 0) / n;
  Eigen::Matrix3d Qz;
  Qz << c, -s, 0, s, c, 0, 0, 0, 1;
  A = A * Qz;

  U = A;
  Q = Qz.transpose() * Qy.transpose() * Qx.transpose();
  // Make the diagonal non-negative; U Q is unchanged. A NaN diagonal compares false: no change.
  for (int i = 0; i < 3; ++i) {
    if (U(i, i) < 0) {
      U.col(i) = -U.col(i);
      Q.row(i) = -Q.row(i);
    }
  }
}

namespace {

double det3(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  Eigen::Matrix3d m;
  m.col(0) = a;
  m.col(1) = b;
  m.col(2) = c;
  return m.determinant();
}

// Steps shared by both decompositions: centre, intrinsics and rotation.
void decomposeKRC(const Eigen::Matrix<double, 3, 4>& P, Eigen::Matrix3d& K, Eigen::Matrix3d& R,
                  Eigen::Vector3d& C) {
  const Eigen::Vector3d p1 = P.col(0), p2 = P.col(1), p3 = P.col(2), p4 = P.col(3);
  // The centre is the right null vector of P: P (C, 1) = 0.
  const double l = -1.0 / det3(p1, p2, p3);
  C = Eigen::Vector3d(det3(p2, p3, p4) * l, -det3(p1, p3, p4) * l, det3(p1, p2, p4) * l);
  Eigen::Matrix3d U, Q;
  rqDecomposition(P.leftCols<3>(), U, Q);
  K = U / U(2, 2);
  R = Q;
}

}  // namespace

void decomposeProjection(const Eigen::Matrix<double, 3, 4>& P, Eigen::Matrix3d& K, Eigen::Matrix3d& R,
                         Eigen::Vector3d& C, Eigen::Vector3d& t) {
  decomposeKRC(P, K, R, C);
  t = -R * C;
}

void decomposeProjectionGl(const Eigen::Matrix<double, 3, 4>& P, Eigen::Matrix3d& K, Eigen::Matrix3d& R,
                           Eigen::Vector3d& C, Eigen::Vector3d& t) {
  decomposeKRC(P, K, R, C);
  R.row(2) = -R.row(2);
  t = -R * C;
}
