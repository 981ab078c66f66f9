// Moving a posed body together with the world it stands in: a rigid motion of world points, the
// Euler angles of a rotation chosen nearest a given triple, and the pose whose body ends where the
// moved body is.
#pragma once

#include "kernel/mat.h"
#include "kernel/vec.h"
#include "tracker/model/pose.h"

// A rigid motion of the world: the point X moves to rotation (X - pivot).
struct RigidMotion {
  Mat3 rotation;
  Vec3 pivot;
};

using Mat3d = Mat<double, 3, 3>;

// rotation (X - pivot), computed in double precision and rounded to float.
Vec3 movePoint(const RigidMotion& motion, const Vec3& X);

// Euler angles whose rotation (eulerToMatrix's convention) is the rotation R, chosen among all the
// triples that give it (two branches, each angle up to whole turns) as the one nearest `near`;
// where R leaves y and z undetermined (x = +-pi/2), z is taken from `near`. R and near finite.
Vec3 eulerAnglesNear(const Mat3d& R, const Vec3& near);

// The pose that puts every joint and every skinned point of `pose` where the motion moves it:
// the motion's rotation is composed with the root's rotation (its angles chosen nearest
// nearRootAngles), the translation follows, scale and the other joints' angles are kept.
// rootOffset is the root joint's rest offset, about which the root rotates. A pose without angle
// triples gets the root's.
Pose<float> movePose(const Pose<float>& pose, const Vec3& rootOffset, const RigidMotion& motion,
                     const Vec3& nearRootAngles);
