// The pose rebuilt over SparseDual from a parameter array whose entries are the optimisation
// variables: every free quantity is a copy of its parameter (value and gradient), every fixed axis
// the constant of its upper limit.
#pragma once

#include "kernel/dual_vec.h"
#include "kernel/dynarray.h"
#include "tracker/model/pose.h"

using DualPose = Pose<SparseDual>;

// Translation and 24 angle triples from params (layout without scale); the scale is left to the
// caller. False, with the pose untouched, when params does not hold poseParameterCount(false) entries.
bool unpackDualPose(const DynArray<SparseDual>& params, DualPose& pose);
// Translation, scale (parameter 3) and 24 angle triples (layout with scale).
bool unpackDualPoseWithScale(const DynArray<SparseDual>& params, DualPose& pose);
