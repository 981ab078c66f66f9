#include "tracker/model/kinematics.h"

#include "kernel/linalg.h"
#include "kernel/worker_pool.h"

namespace {

// The smallest share of points worth a worker when skinning: a point costs a few dozen products.
constexpr size_t kPointGrain = 4096;

}  // namespace

Mat3 eulerToMatrix(const Vec3& angles) { return eulerToMatrix(angles[0], angles[1], angles[2]); }

Mat4 jointLocalTransform(int j, const std::vector<Joint>& joints, const std::vector<Vec3>& angles) {
  const Vec3 a = static_cast<size_t>(j) < angles.size() ? angles[j] : Vec3(0.0f, 0.0f, 0.0f);
  const Mat3 r = eulerToMatrix(a);
  const Vec3& t = joints[j].offset;
  return Mat4(r(0, 0), r(0, 1), r(0, 2), t[0],  //
              r(1, 0), r(1, 1), r(1, 2), t[1],  //
              r(2, 0), r(2, 1), r(2, 2), t[2],  //
              0.0f, 0.0f, 0.0f, 1.0f);
}

Mat4 jointGlobalTransform(int j, const std::vector<Joint>& joints, const std::vector<Vec3>& angles) {
  if (j < 0 || static_cast<size_t>(j) >= joints.size()) {
    return Mat4(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  }
  // The chain from j up to the root, at most one step per joint (a parent cycle stops there).
  std::vector<int> chain;
  for (int k = j; k >= 0 && static_cast<size_t>(k) < joints.size() && chain.size() < joints.size();
       k = joints[k].parent)
    chain.push_back(k);
  // Root first: G = L_root L_a ... L_j, the same products as the recursion G_j = G_parent L_j.
  Mat4 g = jointLocalTransform(chain.back(), joints, angles);
  for (size_t i = chain.size() - 1; i-- > 0;) g = g * jointLocalTransform(chain[i], joints, angles);
  return g;
}

std::vector<Mat4> jointSkinningMatrices(const std::vector<Joint>& jointsA, const std::vector<Vec3>& anglesA,
                                        const std::vector<Joint>& jointsB, const std::vector<Vec3>& anglesB) {
  const int jointCount = static_cast<int>(jointsB.size());
  std::vector<Mat4> m(jointCount);
  // A few dozen 4 x 4 products per joint: less work than waking a worker.
  for (int j = 0; j < jointCount; ++j)
    m[j] = jointGlobalTransform(j, jointsB, anglesB) * invert4x4(jointGlobalTransform(j, jointsA, anglesA));
  return m;
}

std::vector<Vec3> skinVertices(const std::vector<Vec3>& points, const Array2D<float>& weights,
                               const std::vector<Joint>& jointsA, const std::vector<Vec3>& anglesA,
                               const std::vector<Joint>& jointsB, const std::vector<Vec3>& anglesB) {
  const std::vector<Mat4> m = jointSkinningMatrices(jointsA, anglesA, jointsB, anglesB);
  const int jointCount = static_cast<int>(m.size()) < weights.width ? static_cast<int>(m.size()) : weights.width;
  const int pointCount = static_cast<int>(points.size());
  std::vector<Vec3> out(pointCount);
  parallel_for(pointCount, kPointGrain, [&](int i) {
    const Vec4 p = homogeneous(points[i]);
    Vec3 s(0.0f, 0.0f, 0.0f);
    for (int j = 0; j < jointCount; ++j) s += weights(j, i) * dehomogenize(m[j] * p);
    out[i] = s;
  });
  return out;
}

Mat4 scaleTranslationMatrix(const Pose<float>& pose) {
  const float s = pose.scale;
  const Vec3& t = pose.translation;
  return Mat4(s, 0.0f, 0.0f, t[0], 0.0f, s, 0.0f, t[1], 0.0f, 0.0f, s, t[2], 0.0f, 0.0f, 0.0f, 1.0f);
}
