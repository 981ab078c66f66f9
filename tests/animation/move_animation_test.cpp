#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/common/double_kinematics.h"
#include "tracker/animation/animation.h"

namespace {

// The root angles that the moved frame f should have: a smooth turn whose x passes pi/2 (where
// the Euler angles change branch) near frame 11 and whose y passes pi near frame 11 too.
dk::V3 movedRoot(int f) { return {1.35 + 0.02 * f, 2.6 + 0.05 * f, -0.3 + 0.01 * f}; }

// Where the root joint of a pose stands in the world: s o + t, o the root's rest offset.
dk::V3 rootPosition(const Pose<float>& p, const Vec3& offset) {
  dk::V3 x;
  for (int k = 0; k < 3; ++k) x[k] = static_cast<double>(p.scale) * offset[k] + p.translation[k];
  return x;
}

// The same point carried by the motion, in double precision: Q (x - pivot).
dk::V3 moved(const RigidMotion& motion, const dk::V3& x) {
  const dk::V3 d = {x[0] - motion.pivot[0], x[1] - motion.pivot[1], x[2] - motion.pivot[2]};
  return dk::mul(dk::fromMat3(motion.rotation), d);
}

// Every frame moves with the world, an untracked one (a rest pose) as well as a tracked one: its
// root rotation becomes the motion's times its own and its root lands where the motion carries it,
// the other joints' angles and the scale stay. The root angles of the moved frames follow one another
// (filtering and pose prediction work on them as numbers), past pi/2 in x and past pi in y, instead
// of jumping to the other branch or by a whole turn.
TEST(MoveAnimation, EveryFrameMovesAndRootAnglesStayContinuous) {
  const RigidMotion motion{dk::toMat3(dk::axisRotation({0.2, 1.0, -0.4}, 2.3)), Vec3(0.3f, 1.6f, -0.2f)};
  const dk::M3 Qt = dk::transpose(dk::fromMat3(motion.rotation));
  const Vec3 offset(0.0f, 0.93f, 0.0f);
  const int frames = 28;
  Animation animation;
  std::vector<bool> tracked;
  for (int f = 0; f < frames; ++f) {
    Pose<float> p = makeRestPose(1.05f);
    tracked.push_back(f != 7 && f < frames - 3);
    if (tracked.back()) {
      const dk::V3 t = movedRoot(f);
      // The original root rotation is the one that the motion turns into movedRoot(f).
      p.angles[0] = eulerAnglesNear(dk::toMat3d(dk::mul(Qt, dk::jointRotation(t[0], t[1], t[2]))), Vec3(0, 0, 0));
      p.translation = Vec3(0.01f * f, 0.9f, -0.02f * f);
      for (int j = 1; j < kJointCount; ++j) p.angles[j] = Vec3(0.01f * j, -0.02f * f, 0.03f);
    }
    animation.push_back(p);
  }
  const Animation before = animation;
  moveAnimation(animation, offset, motion);
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    // The moved root's rotation is the motion's times the old one (near x = pi/2 only y + z is well
    // conditioned, so y and z each carry float noise / cos x).
    const Vec3 a = animation[f].angles[0], b = before[f].angles[0];
    const dk::M3 expected = dk::mul(dk::fromMat3(motion.rotation), dk::jointRotation(b[0], b[1], b[2]));
    const dk::M3 got = dk::jointRotation(a[0], a[1], a[2]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[r][c], expected[r][c], 1e-6);
    const dk::V3 root = rootPosition(animation[f], offset), want = moved(motion, rootPosition(before[f], offset));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(root[k], want[k], 1e-6) << "root position " << k;
    EXPECT_EQ(animation[f].scale, before[f].scale);
    for (int j = 1; j < kJointCount; ++j)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(animation[f].angles[j][k], before[f].angles[j][k]);
    if (tracked[f]) {
      const dk::V3 t = movedRoot(f);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], t[k], 1e-3) << "root angle " << k;
    }
  }
}

// Aligned before anything was tracked, rest poses of any scale and triple count move with the
// world: a half-turn about x about a pivot above the floor puts the body upside down on the other
// side of the pivot, and nothing else of the pose changes.
TEST(MoveAnimation, RestPosesMoveWithTheWorld) {
  const Animation rest = {makeRestPose(1.0f), makeRestPose(0.9f), makeRestPose(1.0f, 3)};
  Animation animation = rest;
  const Vec3 offset(0.0f, 0.93f, 0.0f);
  const RigidMotion motion{dk::toMat3(dk::rotX(3.141592653589793)), Vec3(0.0f, 1.65f, 0.0f)};
  moveAnimation(animation, offset, motion);
  ASSERT_EQ(animation.size(), rest.size());
  for (size_t f = 0; f < rest.size(); ++f) {
    SCOPED_TRACE(f);
    const dk::V3 root = rootPosition(animation[f], offset);
    // Standing at s 0.93 above the floor, 1.65 - s 0.93 below the pivot: as far above it after.
    EXPECT_NEAR(root[0], 0.0, 1e-6);
    EXPECT_NEAR(root[1], 1.65 - rest[f].scale * 0.93, 1e-6);
    EXPECT_NEAR(root[2], 0.0, 1e-6);
    const Vec3 a = animation[f].angles[0];
    const dk::M3 got = dk::jointRotation(a[0], a[1], a[2]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[r][c], dk::rotX(3.141592653589793)[r][c], 1e-6);
    EXPECT_EQ(animation[f].scale, rest[f].scale);
    ASSERT_EQ(animation[f].angles.size(), rest[f].angles.size());
    for (size_t j = 1; j < rest[f].angles.size(); ++j)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(animation[f].angles[j][k], 0.0f);
  }
}

}  // namespace
