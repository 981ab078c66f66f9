// The motion of a sample capture: a few seconds of plausible movement within the joint limits,
// starting at the rest pose: the arms come down from the T-pose, the subject walks on the spot
// with swinging arms, turns about the vertical axis and back, bends forward and straightens up.
#pragma once

#include <cstdint>
#include <vector>

#include "tracker/animation/animation.h"
#include "tracker/model/pose.h"

// Per-capture variations of the motion, drawn from the seed.
struct MotionStyle {
  double stepPeriod;  // seconds per walking cycle (two steps)
  double stepPhase;   // radians
  double legAmount;   // multiplies the hip and knee swings
  double armAmount;   // multiplies the arm swing
  double turnAngle;   // pelvis y angle at the height of the turn, radians (either sign)
  double bendAmount;  // multiplies the forward bend
  double headPhase;   // radians
};

// The style of a seed.
MotionStyle makeMotionStyle(uint32_t seed);

// The pose at time t seconds (scale 1, 24 angle triples), every angle clamped into
// [lower, upper] of its joint; t = 0 gives the rest pose. The schedule of the turn and the bend
// repeats every 10 seconds.
Pose<float> motionPose(const MotionStyle& style, double t, const std::vector<Vec3>& lower,
                       const std::vector<Vec3>& upper);

// frameCount poses at the given frame rate (frame f at t = f / fps).
Animation makeMotion(const MotionStyle& style, int frameCount, double fps, const std::vector<Vec3>& lower,
                     const std::vector<Vec3>& upper);
