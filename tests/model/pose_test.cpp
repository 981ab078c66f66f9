/*
 * Checks how a pose is packed into a flat parameter array and unpacked again: translation first,
 * then the scale when asked for, then only the joint axes that the global limits leave free. The
 * fixture fills the global jointLowerLimits and jointUpperLimits from a 24-joint SkinnedModel
 * before each test and clears them afterwards, because packing, unpacking and isFreeAxis all read
 * those globals. The dual unpack is checked the same way, and each free quantity must carry
 * exactly one unit derivative. Without limits, every axis is fixed and only the translation is
 * packed.
 */
#include "tracker/model/pose.h"

#include <gtest/gtest.h>

#include "tracker/model/pose_dual.h"
#include "tracker/model/skinned_model.h"

namespace {

// Installs the 24-joint limits in the globals for the duration of a test.
class PoseTest : public ::testing::Test {
 protected:
  // Only the joint count is set on the model; jointLimits fills the two globals that packing
  // reads.
  void SetUp() override {
    SkinnedModel m;
    m.joints.resize(24);
    m.jointLimits(jointLowerLimits, jointUpperLimits);
  }
  // Clears the limits so that no later test sees them.
  void TearDown() override {
    jointLowerLimits.clear();
    jointUpperLimits.clear();
  }

  // A pose with distinct values everywhere, also on the fixed axes.
  static Pose<float> distinctPose() {
    Pose<float> p = makeRestPose(1.25f);
    p.translation = Vec3(0.5f, -1.5f, 2.5f);
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k) p.angles[j][k] = 0.01f * (3 * j + k + 1);
    return p;
  }
};

TEST_F(PoseTest, PackedCountsAndLayout) {
  const Pose<float> p = distinctPose();
  // 37 is the 3 translation entries plus 34 free axes; the count with scale adds one entry.
  EXPECT_EQ(poseParameterCount(false), 37);
  EXPECT_EQ(poseParameterCount(true), 38);
  const DynArray<float> a = packPose(p);
  const DynArray<float> b = packPoseWithScale(p);
  ASSERT_EQ(a.count, 37);
  ASSERT_EQ(b.count, 38);
  // Translation takes entries 0 to 2.
  EXPECT_EQ(a[0], 0.5f);
  EXPECT_EQ(a[2], 2.5f);
  EXPECT_EQ(a[3], p.angles[0][0]);  // joint 0's x angle
  // With scale, the scale sits at entry 3 and every angle moves up by one.
  EXPECT_EQ(b[3], 1.25f);           // the scale
  EXPECT_EQ(b[4], p.angles[0][0]);
  // Entry 6 being joint 1's x shows that all three axes of joint 0 are free.
  EXPECT_EQ(a[6], p.angles[1][0]);  // L_Hip x follows joint 0's three axes
  // Knee x (joint 4) follows joints 0..3 (12 axes): entry 15; the last entry is R_Elbow's y.
  EXPECT_EQ(a[15], p.angles[4][0]);
  EXPECT_EQ(a[36], p.angles[19][1]);
}

TEST_F(PoseTest, RoundTripKeepsFreeAnglesAndPinsFixedAxes) {
  const Pose<float> p = distinctPose();
  for (bool withScale : {false, true}) {
    SCOPED_TRACE(withScale);
    // Starts from another scale and only 3 joints; unpacking must resize the pose to 24 joints,
    // and without scale it must leave 7 in place.
    Pose<float> q = makeRestPose(7.0f, 3);  // other scale, fewer joints
    const bool ok = withScale ? unpackPoseWithScale(packPoseWithScale(p), q) : unpackPose(packPose(p), q);
    ASSERT_TRUE(ok);
    ASSERT_EQ(q.angles.size(), 24u);
    EXPECT_EQ(q.scale, withScale ? 1.25f : 7.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q.translation[k], p.translation[k]);
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k) {
        // Free axes come back exactly; fixed ones come back pinned.
        if (isFreeAxis(jointLowerLimits, jointUpperLimits, j, k)) {
          EXPECT_EQ(q.angles[j][k], p.angles[j][k]) << j << " " << k;
        } else {
          EXPECT_EQ(q.angles[j][k], 0.0f) << j << " " << k;  // the upper limit of every fixed axis
        }
      }
  }
}

TEST_F(PoseTest, WrongCountIsRefusedAndLeavesThePose) {
  Pose<float> q = distinctPose();
  const Pose<float> before = q;
  // One entry short of the 37 expected.
  DynArray<float> shortVector(36);
  for (int i = 0; i < 36; ++i) shortVector[i] = 9.0f;
  EXPECT_FALSE(unpackPose(shortVector, q));
  // A 37-entry vector where 38 are expected must also be refused.
  EXPECT_FALSE(unpackPoseWithScale(packPose(before), q));
  // A refused unpack must leave q untouched.
  EXPECT_EQ(q.translation[0], before.translation[0]);
  EXPECT_EQ(q.angles[5][0], before.angles[5][0]);
}

TEST_F(PoseTest, DualUnpackCarriesOneUnitDerivativePerFreeQuantity) {
  for (bool withScale : {false, true}) {
    SCOPED_TRACE(withScale);
    const DynArray<float> x = withScale ? packPoseWithScale(distinctPose()) : packPose(distinctPose());
    // Variable i carries a unit derivative at index i, so each unpacked quantity's gradient index
    // shows which entry it came from.
    DynArray<SparseDual> vars(x.count);
    for (int i = 0; i < x.count; ++i) vars[i] = sparseVariable(x[i], i);
    DualPose pose;
    // Preset to 3 so the case without scale can show that unpacking leaves the scale's value and
    // its empty gradient alone.
    pose.scale = SparseDual(3.0f);
    ASSERT_TRUE(withScale ? unpackDualPoseWithScale(vars, pose) : unpackDualPose(vars, pose));
    ASSERT_EQ(pose.angles.size(), 24u);
    if (withScale) {
      ASSERT_EQ(pose.scale.gradient.count, 1);
      EXPECT_EQ(pose.scale.gradient.indexData()[0], 3);
    } else {
      EXPECT_EQ(pose.scale.value, 3.0f);
      EXPECT_EQ(pose.scale.gradient.count, 0);
    }
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(pose.translation.e[k].gradient.count, 1);
      EXPECT_EQ(pose.translation.e[k].gradient.indexData()[0], k);
    }
    // L_Hip x is variable 6 without scale, 7 with it.
    const SparseDual& hipX = pose.angles[1].e[0];
    ASSERT_EQ(hipX.gradient.count, 1);
    // Joint 0 takes variables 3 to 5 (4 to 6 with scale), so joint 1's x is the next one.
    EXPECT_EQ(hipX.gradient.indexData()[0], withScale ? 7 : 6);
    EXPECT_EQ(hipX.gradient.valueData()[0], 1.0f);
    EXPECT_EQ(hipX.value, distinctPose().angles[1][0]);
    // Walks the free axes in packing order; each must take the next variable index.
    int next = withScale ? 4 : 3;
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k) {
        const SparseDual& a = pose.angles[j].e[k];
        if (isFreeAxis(jointLowerLimits, jointUpperLimits, j, k)) {
          ASSERT_EQ(a.gradient.count, 1);
          EXPECT_EQ(a.gradient.indexData()[0], next++);
        } else {
          EXPECT_EQ(a.gradient.count, 0);
          EXPECT_EQ(a.value, 0.0f);
        }
      }
    // Together the free axes must use up every variable after the translation and scale.
    EXPECT_EQ(next, x.count);
  }
}

// With empty limit globals, no axis is free: only the 3 translation entries are packed, yet
// unpacking still gives 24 joints with fixed axes at 0.
TEST(PoseLimits, WithoutLimitsEveryAxisIsFixed) {
  jointLowerLimits.clear();
  jointUpperLimits.clear();
  const Pose<float> p = makeRestPose();
  EXPECT_EQ(packPose(p).count, 3);
  Pose<float> q;
  EXPECT_TRUE(unpackPose(packPose(p), q));
  EXPECT_EQ(q.angles.size(), 24u);
  EXPECT_EQ(q.angles[10][1], 0.0f);
}

}  // namespace
