#include "tools/capture/capture_motion.h"

#include <algorithm>
#include <cmath>

#include "tools/capture/capture_random.h"

namespace {

constexpr uint64_t kMotionPurpose = 0x307E;
constexpr double kTwoPi = 6.283185307179586;

// Joints the motion moves.
enum : int {
  kPelvis = 0,
  kLeftHip = 1,
  kRightHip = 2,
  kSpine1 = 3,
  kLeftKnee = 4,
  kRightKnee = 5,
  kSpine2 = 6,
  kSpine3 = 9,
  kNeck = 12,
  kHead = 15,
  kLeftShoulder = 16,
  kRightShoulder = 17,
  kLeftElbow = 18,
  kRightElbow = 19
};

// 0 before a, 1 after b, a smooth (C1) step between.
double rise(double t, double a, double b) {
  const double s = std::clamp((t - a) / (b - a), 0.0, 1.0);
  return s * s * (3.0 - 2.0 * s);
}

// Up over [a, b], held, down over [c, d].
double bump(double t, double a, double b, double c, double d) { return rise(t, a, b) * (1.0 - rise(t, c, d)); }

}  // namespace

MotionStyle makeMotionStyle(uint32_t seed) {
  CaptureRandom rng(seed, kMotionPurpose);
  MotionStyle s;
  s.stepPeriod = 1.1 + 0.1 * rng.symmetric();
  s.stepPhase = 0.3 * rng.symmetric();
  s.legAmount = 1.0 + 0.1 * rng.symmetric();
  s.armAmount = 1.0 + 0.15 * rng.symmetric();
  s.turnAngle = (rng.uniform() < 0.5 ? -1.0 : 1.0) * (0.9 + 0.2 * rng.uniform());
  s.bendAmount = 1.0 + 0.1 * rng.symmetric();
  s.headPhase = kTwoPi * rng.uniform();
  return s;
}

Pose<float> motionPose(const MotionStyle& style, double t, const std::vector<Vec3>& lower,
                       const std::vector<Vec3>& upper) {
  // Angles are Euler angles of the rotation transpose(Rz(z) Rx(x) Ry(y)), with the body facing +z
  // and its left on +x. In that convention: hip x > 0 swings the thigh forward, knee x < 0 bends
  // the knee, spine x < 0 bends forward, left shoulder z > 0 (right z < 0) lowers the arm from the
  // T-pose, shoulder x > 0 swings a lowered arm forward, left elbow y > 0 (right y < 0) bends the
  // forearm forward.
  std::vector<Vec3> a(kJointCount, Vec3(0.0f, 0.0f, 0.0f));
  const double tc = std::fmod(t, 10.0);  // time within the repeating schedule
  const double arms = rise(t, 0.2, 1.2);
  const double bend = style.bendAmount * bump(tc, 6.3, 7.3, 8.1, 9.1);
  const double walk = rise(t, 0.6, 1.4) * (1.0 - bump(tc, 6.0, 6.6, 8.6, 9.2));
  const double turn = style.turnAngle * bump(tc, 2.2, 3.6, 4.6, 6.0);
  const double phase = kTwoPi * t / style.stepPeriod + style.stepPhase;
  const double s = std::sin(phase);
  const double liftLeft = s > 0.0 ? s * s : 0.0;
  const double liftRight = s < 0.0 ? s * s : 0.0;
  const double leg = walk * style.legAmount;

  // Pelvis: the turn, a slight sway with the steps and the hinge of the bend.
  const double hinge = 0.32 * bend;
  a[kPelvis] = Vec3(static_cast<float>(-hinge), static_cast<float>(turn), static_cast<float>(0.04 * walk * s));
  // Legs: lift each leg in turn; the hips take back the pelvis hinge so the legs stay upright.
  a[kLeftHip] = Vec3(static_cast<float>(0.65 * leg * liftLeft + hinge), 0.0f, static_cast<float>(-0.04 * walk * s));
  a[kRightHip] = Vec3(static_cast<float>(0.65 * leg * liftRight + hinge), 0.0f, static_cast<float>(-0.04 * walk * s));
  a[kLeftKnee] = Vec3(static_cast<float>(-1.15 * leg * liftLeft - 0.05 * bend), 0.0f, 0.0f);
  a[kRightKnee] = Vec3(static_cast<float>(-1.15 * leg * liftRight - 0.05 * bend), 0.0f, 0.0f);
  // Spine: the forward bend spread over three joints, a small counter-twist to the steps.
  const float spineX = static_cast<float>(-0.2 * bend);
  const float spineY = static_cast<float>(-0.05 * walk * s);
  a[kSpine1] = Vec3(spineX, spineY, 0.0f);
  a[kSpine2] = Vec3(spineX, spineY, 0.0f);
  a[kSpine3] = Vec3(spineX, 0.0f, 0.0f);
  // Head: a slow look around and a nod.
  const double look = rise(t, 0.5, 1.5);
  a[kNeck] = Vec3(0.0f, static_cast<float>(0.15 * look * std::sin(kTwoPi * t / 4.3 + style.headPhase)), 0.0f);
  a[kHead] = Vec3(static_cast<float>(0.12 * look * std::sin(kTwoPi * t / 3.1 + style.headPhase)), 0.0f, 0.0f);
  // Arms: down from the T-pose, then swinging against the legs; the elbows bend a little.
  const double down = 1.05 * arms + 0.25 * bend;
  const double swing = 0.45 * style.armAmount * walk * s;
  a[kLeftShoulder] = Vec3(static_cast<float>(-swing), 0.0f, static_cast<float>(down));
  a[kRightShoulder] = Vec3(static_cast<float>(swing), 0.0f, static_cast<float>(-down));
  const double elbow = arms * (0.3 + 0.25 * walk * (1.0 + s) * 0.5) + 0.3 * bend;
  const double elbowRight = arms * (0.3 + 0.25 * walk * (1.0 - s) * 0.5) + 0.3 * bend;
  a[kLeftElbow] = Vec3(0.0f, static_cast<float>(elbow), 0.0f);
  a[kRightElbow] = Vec3(0.0f, static_cast<float>(-elbowRight), 0.0f);

  Pose<float> pose = makeRestPose(1.0f, kJointCount);
  // A small sideways sway of the root with the steps.
  pose.translation = Vec3(static_cast<float>(0.015 * walk * s), 0.0f, 0.0f);
  for (int j = 0; j < kJointCount; ++j)
    for (int k = 0; k < 3; ++k) {
      float v = a[j][k];
      if (static_cast<size_t>(j) < lower.size() && static_cast<size_t>(j) < upper.size())
        v = std::min(std::max(v, lower[j][k]), upper[j][k]);
      pose.angles[j][k] = v;
    }
  return pose;
}

Animation makeMotion(const MotionStyle& style, int frameCount, double fps, const std::vector<Vec3>& lower,
                     const std::vector<Vec3>& upper) {
  Animation animation;
  for (int f = 0; f < frameCount; ++f) animation.push_back(motionPose(style, f / fps, lower, upper));
  return animation;
}
