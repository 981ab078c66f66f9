#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/common/double_kinematics.h"
#include "tracker/animation/animation.h"

namespace {

// The root angles that the moved frame f should have: a smooth turn whose x passes pi/2 (where
// the Euler angles change branch) near frame 11 and whose y passes pi near frame 11 too.
dk::V3 movedRoot(int f) { return {1.35 + 0.02 * f, 2.6 + 0.05 * f, -0.3 + 0.01 * f}; }

// A tracked turn, moved: the root angles of the moved frames follow one another (filtering and
// pose prediction work on them as numbers), past pi/2 in x and past pi in y, instead of jumping to
// the other branch or by a whole turn; rest poses (untracked frames) stay as they were.
TEST(MoveAnimation, RootAnglesStayContinuousAndRestPosesStay) {
  const RigidMotion motion{dk::toMat3(dk::axisRotation({0.2, 1.0, -0.4}, 2.3)), Vec3(0.3f, 1.6f, -0.2f)};
  const dk::M3 Qt = dk::transpose(dk::fromMat3(motion.rotation));
  const int frames = 28;
  Animation animation;
  for (int f = 0; f < frames; ++f) {
    Pose<float> p = makeRestPose(1.05f);
    if (f != 7 && f < frames - 3) {
      const dk::V3 t = movedRoot(f);
      // The original root rotation is the one that the motion turns into movedRoot(f).
      p.angles[0] = eulerAnglesNear(dk::toMat3d(dk::mul(Qt, dk::jointRotation(t[0], t[1], t[2]))), Vec3(0, 0, 0));
      p.translation = Vec3(0.01f * f, 0.9f, -0.02f * f);
      for (int j = 1; j < kJointCount; ++j) p.angles[j] = Vec3(0.01f * j, -0.02f * f, 0.03f);
    }
    animation.push_back(p);
  }
  const Animation before = animation;
  moveAnimation(animation, Vec3(0.0f, 0.93f, 0.0f), motion);
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    if (isRestPose(before[f])) {
      EXPECT_TRUE(isRestPose(animation[f]));
      EXPECT_EQ(animation[f].scale, before[f].scale);
      continue;
    }
    // The moved root's rotation is the motion's times the old one; its angles are the path's (near
    // x = pi/2 only y + z is well conditioned, so y and z each carry float noise / cos x).
    const Vec3 a = animation[f].angles[0], b = before[f].angles[0];
    const dk::M3 expected = dk::mul(dk::fromMat3(motion.rotation), dk::jointRotation(b[0], b[1], b[2]));
    const dk::M3 got = dk::jointRotation(a[0], a[1], a[2]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[r][c], expected[r][c], 1e-6);
    const dk::V3 t = movedRoot(f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], t[k], 1e-3) << "root angle " << k;
    for (int j = 1; j < kJointCount; ++j)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(animation[f].angles[j][k], before[f].angles[j][k]);
  }
}

// Aligned before anything was tracked, an animation of rest poses stays exactly as it was.
TEST(MoveAnimation, RestPosesAreLeftAlone) {
  Animation animation = {makeRestPose(1.0f), makeRestPose(0.9f), makeRestPose(1.0f, 3)};
  const RigidMotion motion{dk::toMat3(dk::rotX(3.141592653589793)), Vec3(0.0f, 1.65f, 0.0f)};
  moveAnimation(animation, Vec3(0.0f, 0.93f, 0.0f), motion);
  ASSERT_EQ(animation.size(), 3u);
  for (const Pose<float>& p : animation) EXPECT_TRUE(isRestPose(p));
  EXPECT_EQ(animation[1].scale, 0.9f);
  EXPECT_EQ(animation[2].angles.size(), 3u);
}

}  // namespace
