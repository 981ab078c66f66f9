// Pose of the skinned body (scale, root translation, Euler angles per joint) and the flat
// parameter vectors the optimiser works on: translation, optionally the scale, then every joint
// axis that the global joint limits leave free, joint by joint in x, y, z order.
#pragma once

#include <vector>

#include "kernel/dynarray.h"
#include "kernel/vec.h"
#include "tracker/model/skeleton.h"

// T is float for stored poses and SparseDual inside the energies.
template <class T>
struct Pose {
  T scale = T(1);
  Vec<T, 3> translation{};        // zero
  std::vector<Vec<T, 3>> angles;  // one (x, y, z) triple per joint, radians
};

// The rest pose: the given scale, zero translation, jointCount zero triples.
Pose<float> makeRestPose(float scale = 1.0f, int jointCount = kJointCount);

// Parameter count under the global limits: 3 (4 with the scale) + the free axes of the 24 joints.
int poseParameterCount(bool withScale);

// Translation, then the pose's free angles (free axes counted over the pose's joints).
DynArray<float> packPose(const Pose<float>& pose);
// Translation, scale, then the free angles.
DynArray<float> packPoseWithScale(const Pose<float>& pose);

// Translation and 24 angle triples from params (free axes from the vector, fixed axes at their
// upper limit); the scale is kept. False, with the pose untouched, when params does not hold
// poseParameterCount(false) entries.
bool unpackPose(const DynArray<float>& params, Pose<float>& pose);
// The same for the layout with the scale, which is overwritten.
bool unpackPoseWithScale(const DynArray<float>& params, Pose<float>& pose);

// The walk shared by every unpack. Params is any array indexable by int with a `count` field and
// elements convertible to T; free quantities are copies of their parameter, fixed axes are
// constants T(upper limit).
template <class T, class Params>
bool unpackPoseParameters(const Params& params, bool withScale, Pose<T>& pose) {
  if (params.count != poseParameterCount(withScale)) return false;
  pose.translation[0] = params[0];
  pose.translation[1] = params[1];
  pose.translation[2] = params[2];
  int next = 3;
  if (withScale) pose.scale = params[next++];
  pose.angles.assign(kJointCount, Vec<T, 3>{});
  for (int j = 0; j < kJointCount; ++j)
    for (int k = 0; k < 3; ++k) {
      if (isFreeAxis(jointLowerLimits, jointUpperLimits, j, k)) {
        pose.angles[j][k] = params[next++];
      } else {
        pose.angles[j][k] = T(fixedAxisValue(jointUpperLimits, j, k));
      }
    }
  return true;
}
