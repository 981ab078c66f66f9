/*
 * Unpacks SparseDual parameter vectors into a DualPose with the same walk as float poses.
 */
#include "tracker/model/pose_dual.h"

bool unpackDualPose(const DynArray<SparseDual>& params, DualPose& pose) {
  return unpackPoseParameters(params, false, pose);
}

bool unpackDualPoseWithScale(const DynArray<SparseDual>& params, DualPose& pose) {
  return unpackPoseParameters(params, true, pose);
}
