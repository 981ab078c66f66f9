#include "tracker/model/pose_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/common/double_kinematics.h"
#include "tools/samplebody/sample_body.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

double largestDifference(const dk::M3& a, const dk::M3& b) {
  double worst = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) worst = std::fmax(worst, std::fabs(a[r][c] - b[r][c]));
  return worst;
}

// The sample body's skeleton as the model file stores it: offsets from the parents.
std::vector<Joint> sampleJoints() {
  const SampleBody body = makeSampleBody();
  std::vector<Joint> joints(body.parents.size());
  for (size_t j = 0; j < joints.size(); ++j) {
    const int p = body.parents[j];
    joints[j].parent = p;
    joints[j].offset = p < 0 ? body.jointPositions[j] : body.jointPositions[j] - body.jointPositions[p];
  }
  return joints;
}

struct EulerCase {
  const char* name;
  double angles[3];    // the rotation is that of these angles
  float near[3];       // the triple the result should stay close to
  double expected[3];  // the triple expected back
};

// Whatever the rotation, the angles give it back; of the triples that do, the one near the
// reference comes back: whole turns added, the second branch (x beyond +-pi/2) kept, and at
// x = +-pi/2 z held at the reference's while y takes up the rest.
TEST(EulerAnglesNear, GivesTheRotationAndTheTripleNearTheReference) {
  const double h = kPi / 2;
  const EulerCase cases[] = {
      {"plain", {0.3, -1.2, 2.5}, {0.3f, -1.2f, 2.5f}, {0.3, -1.2, 2.5}},
      {"from zero", {0.3, -1.2, 2.5}, {0, 0, 0}, {0.3, -1.2, 2.5}},
      {"identity", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"whole turns",
       {0.3, -1.2, 2.5},
       {0.3f + 6.2831853f, -1.2f - 6.2831853f, 2.5f + 12.566371f},
       {0.3 + kTwoPi, -1.2 - kTwoPi, 2.5 + 2 * kTwoPi}},
      {"x past pi/2", {2.0, 0.4, -0.7}, {1.9f, 0.45f, -0.6f}, {2.0, 0.4, -0.7}},
      {"x past -pi/2", {-2.2, 1.0, 0.2}, {-2.1f, 1.1f, 0.1f}, {-2.2, 1.0, 0.2}},
      {"y past pi", {0.1, 3.3, 0.2}, {0.1f, 3.1f, 0.2f}, {0.1, 3.3, 0.2}},
      {"z past -pi", {-0.4, 0.5, -3.4}, {-0.4f, 0.5f, -3.1f}, {-0.4, 0.5, -3.4}},
      {"near x = pi/2", {h - 1e-4, 0.3, -0.6}, {1.5f, 0.3f, -0.6f}, {h - 1e-4, 0.3, -0.6}},
      {"near x = -pi/2", {-h + 3e-5, -2.0, 1.0}, {-1.5f, -2.0f, 1.0f}, {-h + 3e-5, -2.0, 1.0}},
      {"at x = pi/2", {h, 0.7, 0.2}, {1.5f, 0.1f, 0.5f}, {h, 0.4, 0.5}},      // y + z kept
      {"at x = -pi/2", {-h, 0.7, 0.2}, {-1.5f, 0.1f, 0.4f}, {-h, 0.9, 0.4}},  // z - y kept
  };
  for (const EulerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const dk::M3 R = dk::jointRotation(c.angles[0], c.angles[1], c.angles[2]);
    const Vec3 got = eulerAnglesNear(dk::toMat3d(R), Vec3(c.near[0], c.near[1], c.near[2]));
    EXPECT_LT(largestDifference(dk::jointRotation(got[0], got[1], got[2]), R), 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expected[k], 2e-6) << "angle " << k;
  }
}

// A half-turn about each axis (a rig turned upside down) from the rest pose: the triple nearest
// zero, each angle within half a turn.
TEST(EulerAnglesNear, HalfTurnsStayWithinHalfATurn) {
  for (const dk::M3& R : {dk::rotX(kPi), dk::rotY(kPi), dk::rotZ(kPi), dk::axisRotation({1, 1, 0}, kPi)}) {
    const Vec3 got = eulerAnglesNear(dk::toMat3d(R), Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_LT(largestDifference(dk::jointRotation(got[0], got[1], got[2]), R), 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(got[k]), kPi + 1e-6);
  }
}

struct MotionCase {
  const char* name;
  dk::V3 axis;
  double angle;
  Vec3 pivot;
};

// Every joint of a moved pose stands where the motion takes the joint of the original pose (the
// root rotates about its own offset, scaled with the pose), whatever the root's angles and the
// pose's scale; the joints below the root keep their angles.
TEST(MovePose, EveryJointEndsWhereTheMotionTakesIt) {
  const std::vector<Joint> joints = sampleJoints();
  ASSERT_EQ(joints.size(), 24u);
  ASSERT_GT(norm(joints[0].offset), 0.5f);  // the pelvis stands off the model's origin
  const MotionCase motions[] = {
      {"pivot only", {0, 1, 0}, 0.0, Vec3(0.4f, 1.6f, -0.3f)},
      {"upside down", {1, 0, 0}, kPi, Vec3(0.1f, 1.65f, 0.2f)},
      {"tilted and turned", {0.3, 0.8, -0.5}, 2.1, Vec3(-0.2f, 1.4f, 0.6f)},
      {"level turn", {0, 1, 0}, -0.7, Vec3(0.0f, 0.0f, 0.0f)},
  };
  std::vector<Pose<float>> poses;
  for (int i = 0; i < 6; ++i) {
    Pose<float> p = makeRestPose(0.85f + 0.06f * i);
    p.translation = Vec3(0.3f * i - 0.5f, 0.1f * i, 1.0f - 0.4f * i);
    for (int j = 0; j < 24; ++j)
      p.angles[j] = Vec3(0.05f * ((j * 7 + i) % 11) - 0.25f, 0.04f * ((j * 5 + 2 * i) % 13) - 0.24f,
                         0.03f * ((j * 3 + i) % 7) - 0.09f);
    poses.push_back(p);
  }
  poses[1].angles[0] = Vec3(2.5f, -0.4f, 1.0f);    // lying on its back
  poses[2].angles[0] = Vec3(1.5707f, 0.8f, 0.3f);  // at the x = pi/2 of the Euler angles
  poses[3].angles[0] = Vec3(-0.3f, 3.0f, -2.9f);   // turned round
  for (const MotionCase& m : motions) {
    SCOPED_TRACE(m.name);
    const dk::M3 Q = dk::axisRotation(m.axis, m.angle);
    const RigidMotion motion{dk::toMat3(Q), m.pivot};
    const dk::M3 Qf = dk::fromMat3(motion.rotation);  // what the motion holds
    for (size_t i = 0; i < poses.size(); ++i) {
      SCOPED_TRACE(i);
      const Pose<float> moved = movePose(poses[i], joints[0].offset, motion, poses[i].angles[0]);
      const std::vector<dk::V3> before = dk::jointPositions(joints, poses[i]);
      const std::vector<dk::V3> after = dk::jointPositions(joints, moved);
      double worst = 0;
      for (size_t j = 0; j < before.size(); ++j) {
        dk::V3 d;
        for (int k = 0; k < 3; ++k) d[k] = before[j][k] - m.pivot[k];
        const dk::V3 expected = dk::mul(Qf, d);
        for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(after[j][k] - expected[k]));
      }
      EXPECT_LT(worst, 2e-6) << "metres";
      EXPECT_EQ(moved.scale, poses[i].scale);
      ASSERT_EQ(moved.angles.size(), poses[i].angles.size());
      for (size_t j = 1; j < moved.angles.size(); ++j)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(moved.angles[j][k], poses[i].angles[j][k]);
    }
  }
}

// Points move by the rotation about the pivot.
TEST(MovePoint, RotatesAboutThePivot) {
  const RigidMotion motion{Mat3(0, -1, 0, 1, 0, 0, 0, 0, 1), Vec3(1.0f, 2.0f, 3.0f)};
  const Vec3 p = movePoint(motion, Vec3(2.0f, 2.0f, 5.0f));  // (1, 0, 2) from the pivot
  EXPECT_FLOAT_EQ(p[0], 0.0f);
  EXPECT_FLOAT_EQ(p[1], 1.0f);
  EXPECT_FLOAT_EQ(p[2], 2.0f);
}

}  // namespace
