/*
 * Builds rest poses and converts between Pose<float> and flat parameter vectors. Packing writes
 * translation, optionally the scale, then each free joint axis in joint and axis order; unpacking
 * hands the reverse walk to unpackPoseParameters with the matching layout flag.
 */
#include "tracker/model/pose.h"

Pose<float> makeRestPose(float scale, int jointCount) {
  Pose<float> pose;
  pose.scale = scale;
  // A negative jointCount gives an empty angle list instead of a huge size.
  pose.angles.assign(jointCount > 0 ? jointCount : 0, Vec3(0.0f, 0.0f, 0.0f));
  return pose;
}

int poseParameterCount(bool withScale) {
  return (withScale ? 4 : 3) + countFreeAxes(jointLowerLimits, jointUpperLimits, kJointCount);
}

namespace {

// Translation, the scale when asked, then the free angles of the pose's joints.
DynArray<float> pack(const Pose<float>& pose, bool withScale) {
  const int jointCount = static_cast<int>(pose.angles.size());
  const int head = withScale ? 4 : 3;
  // Example: with the scale and 10 free axes the array holds 14 entries, angles from index 4.
  DynArray<float> params(head + countFreeAxes(jointLowerLimits, jointUpperLimits, jointCount));
  params[0] = pose.translation[0];
  params[1] = pose.translation[1];
  params[2] = pose.translation[2];
  if (withScale) params[3] = pose.scale;
  int next = head;
  // Fixed axes are skipped; unpacking restores them from the upper limits.
  for (int j = 0; j < jointCount; ++j)
    for (int k = 0; k < 3; ++k)
      if (isFreeAxis(jointLowerLimits, jointUpperLimits, j, k)) params[next++] = pose.angles[j][k];
  return params;
}

}  // namespace

DynArray<float> packPose(const Pose<float>& pose) { return pack(pose, false); }
DynArray<float> packPoseWithScale(const Pose<float>& pose) { return pack(pose, true); }

bool unpackPose(const DynArray<float>& params, Pose<float>& pose) { return unpackPoseParameters(params, false, pose); }

bool unpackPoseWithScale(const DynArray<float>& params, Pose<float>& pose) {
  return unpackPoseParameters(params, true, pose);
}
