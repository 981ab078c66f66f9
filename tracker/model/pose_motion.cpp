#include "tracker/model/pose_motion.h"

#include <cmath>

#include "tracker/model/kinematics.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Below this cos x a rotation holds y and z only through y + z (x = pi/2) or z - y (x = -pi/2):
// the entries of a rotation built from floats are off by about 1e-7, so z read from row 1 would
// be noise there.
constexpr double kGimbalCos = 1e-6;

Mat3d toDouble(const Mat3& m) {
  Mat3d out;
  for (int i = 0; i < 9; ++i) out.e[i] = m.e[i];
  return out;
}

// a shifted by whole turns to lie within half a turn of near.
double nearestTurn(double a, double near) { return a + kTwoPi * std::nearbyint((near - a) / kTwoPi); }

}  // namespace

Vec3 movePoint(const RigidMotion& motion, const Vec3& X) {
  const Mat3& q = motion.rotation;
  const double d[3] = {static_cast<double>(X[0]) - motion.pivot[0], static_cast<double>(X[1]) - motion.pivot[1],
                       static_cast<double>(X[2]) - motion.pivot[2]};
  Vec3 out;
  for (int r = 0; r < 3; ++r)
    out[r] = static_cast<float>(static_cast<double>(q(r, 0)) * d[0] + static_cast<double>(q(r, 1)) * d[1] +
                                static_cast<double>(q(r, 2)) * d[2]);
  return out;
}

Vec3 eulerAnglesNear(const Mat3d& R, const Vec3& near) {
  // Row 1 of the rotation is (-sin z cos x, cos z cos x, sin x): x on the branch cos x >= 0.
  const double cx = std::hypot(R(1, 0), R(1, 1));
  const double x = std::atan2(R(1, 2), cx);
  const double z = cx > kGimbalCos ? std::atan2(-R(1, 0), R(1, 1)) : static_cast<double>(near[2]);
  // The rotation factors as E(0, y, 0) E(x, 0, 0) E(0, 0, z), so W = R E(0, 0, z)^T E(x, 0, 0)^T is
  // E(0, y, 0), with rows (cos y, 0, -sin y), (0, 1, 0), (sin y, 0, cos y). Read there, y stays
  // exact however small cos x is, and it absorbs the whole of y + z (or z - y) at x = +-pi/2.
  const Mat3d W =
      product(product(R, transposed(eulerToMatrix<double>(0, 0, z))), transposed(eulerToMatrix<double>(x, 0, 0)));
  const double y = std::atan2(W(2, 0) - W(0, 2), W(0, 0) + W(2, 2));
  // (pi - x, y + pi, z + pi) is the same rotation on the branch cos x <= 0.
  const double branches[2][3] = {{x, y, z}, {kPi - x, y + kPi, z + kPi}};
  double best[3] = {0, 0, 0}, bestDistance = HUGE_VAL;
  for (const auto& b : branches) {
    double a[3], distance = 0;
    for (int k = 0; k < 3; ++k) {
      a[k] = nearestTurn(b[k], near[k]);
      distance += (a[k] - near[k]) * (a[k] - near[k]);
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      for (int k = 0; k < 3; ++k) best[k] = a[k];
    }
  }
  return Vec3(static_cast<float>(best[0]), static_cast<float>(best[1]), static_cast<float>(best[2]));
}

Pose<float> movePose(const Pose<float>& pose, const Vec3& rootOffset, const RigidMotion& motion,
                     const Vec3& nearRootAngles) {
  Pose<float> moved = pose;
  if (moved.angles.empty()) moved.angles.assign(1, Vec3(0.0f, 0.0f, 0.0f));
  const Vec3& a = moved.angles[0];
  const Mat3d Q = toDouble(motion.rotation);
  const Mat3d root = product(Q, eulerToMatrix<double>(a[0], a[1], a[2]));
  // A point of the posed model is R0 q + o before scale and translation (R0 the root's rotation,
  // o its offset, q what the joints below the root make of the rest point), so s (R0 q + o) + t in
  // the world. Moved: Q (s (R0 q + o) + t - pivot) = s ((Q R0) q + o) + t' with
  // t' = Q (s o + t - pivot) - s o.
  const double s = pose.scale;
  double w[3];
  for (int k = 0; k < 3; ++k)
    w[k] = s * rootOffset[k] + static_cast<double>(pose.translation[k]) - static_cast<double>(motion.pivot[k]);
  for (int k = 0; k < 3; ++k)
    moved.translation[k] = static_cast<float>(Q(k, 0) * w[0] + Q(k, 1) * w[1] + Q(k, 2) * w[2] - s * rootOffset[k]);
  moved.angles[0] = eulerAnglesNear(root, nearRootAngles);
  return moved;
}
