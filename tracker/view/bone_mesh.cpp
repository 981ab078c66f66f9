// The skeleton's display mesh: one small pyramid per bone.
#include <algorithm>
#include <cmath>

#include "tracker/model/skinned_model.h"

namespace {

// A unit vector perpendicular to the unit vector d, chosen by its signed components; where that
// choice degenerates (d along -y or -x, say) the axis of d's smallest component is crossed instead.
Vec3 bonePerpendicular(const Vec3& d) {
  const float dx = d[0], dy = d[1], dz = d[2];
  Vec3 u;
  float len = 0;
  if (dz > std::max(dy, dx)) {
    len = std::sqrt(dz * dz + dy * dy);
    u = Vec3(0.0f, -dz, dy);
  } else if (!(dy > dx)) {
    len = std::sqrt(dz * dz + dx * dx);
    u = Vec3(dz, 0.0f, -dx);
  } else {
    len = std::sqrt(dy * dy + dx * dx);
    u = Vec3(-dy, dx, 0.0f);
  }
  if (len > 1e-6f) return u / len;
  const float ax = std::fabs(dx), ay = std::fabs(dy), az = std::fabs(dz);
  const Vec3 axis =
      ax <= ay && ax <= az ? Vec3(1.0f, 0.0f, 0.0f) : (ay <= az ? Vec3(0.0f, 1.0f, 0.0f) : Vec3(0.0f, 0.0f, 1.0f));
  return normalize(cross(d, axis));
}

}  // namespace

void SkinnedModel::boneMesh(std::vector<Vec3>& boneVertices, std::vector<Vec3i>& boneTriangles,
                            Array2D<float>& boneWeights) const {
  const int jointCount = static_cast<int>(joints.size());
  const int bones = jointCount > 1 ? jointCount - 1 : 0;
  boneVertices.clear();
  boneTriangles.clear();
  boneVertices.reserve(6 * bones);
  boneTriangles.reserve(8 * bones);
  boneWeights = Array2D<float>(jointCount, 6 * bones);
  for (int i = 0; i < boneWeights.size(); ++i) boneWeights[i] = 0.0f;
  const std::vector<Vec3> rest = restJointPositions();
  for (int k = 1; k < jointCount; ++k) {
    // A parent outside the skeleton (a loader guards against it) gives a bone of length 0 at k.
    const int parentIndex = joints[k].parent;
    const int p = parentIndex >= 0 && parentIndex < jointCount ? parentIndex : k;
    Vec3 d = rest[k] - rest[p];
    const float length = norm(d);
    // A bone of length 0 gets any direction: its pyramid collapses to the joint either way.
    d = length > 0 ? d / length : Vec3(0.0f, 1.0f, 0.0f);
    const Vec3 u = bonePerpendicular(d);
    const Vec3 v = cross(d, u);
    const float s = 0.1f * length;
    const int o = static_cast<int>(boneVertices.size());
    boneVertices.push_back(rest[p]);
    boneVertices.push_back(rest[p] + s * (d + u));
    boneVertices.push_back(rest[p] + s * (d + v));
    boneVertices.push_back(rest[p] + s * (d - u));
    boneVertices.push_back(rest[p] + s * (d - v));
    boneVertices.push_back(rest[k]);
    const int tri[8][3] = {{o, o + 2, o + 1},     {o, o + 3, o + 2},     {o, o + 4, o + 3},     {o, o + 1, o + 4},
                           {o + 5, o + 1, o + 2}, {o + 5, o + 2, o + 3}, {o + 5, o + 3, o + 4}, {o + 5, o + 4, o + 1}};
    for (const auto& t : tri) boneTriangles.push_back(Vec3i(t[0], t[1], t[2]));
    for (int i = 0; i < 6; ++i) boneWeights(p, o + i) = 1.0f;
  }
}
