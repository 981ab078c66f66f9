// The 24-joint body skeleton: joint names, display palette and the fixed joint-angle limits.
#pragma once

#include <vector>

#include "kernel/vec.h"

constexpr int kJointCount = 24;

// Name of joint j as the export writes it ("Pelvis" ... "R_Hand"); "" outside 0 .. 23.
const char* jointName(int j);

// Display colour of joint j (RGB, 0..1); black outside 0 .. 23.
Vec3 jointPaletteColor(int j);

// Joint-angle limits of joint j in radians (x, y, z Euler angles): row 0 spans (-pi, pi) on every
// axis, the other rows come from the skeleton's table; outside 0 .. 23 both are (-pi, pi).
Vec3 jointLowerLimit(int j);
Vec3 jointUpperLimit(int j);

// The limits every pose parameter vector is packed with, filled once at start-up by
// SkinnedModel::jointLimits; one entry per joint.
extern std::vector<Vec3> jointLowerLimits;
extern std::vector<Vec3> jointUpperLimits;

// Axis k (0 = x, 1 = y, 2 = z) of joint j is a free parameter when its lower limit lies below its
// upper limit. A joint outside the limit vectors and a pair that compares unordered are fixed.
bool isFreeAxis(const std::vector<Vec3>& lower, const std::vector<Vec3>& upper, int j, int k);

// The angle a fixed axis takes: its upper limit, or 0 for a joint outside the limit vectors.
float fixedAxisValue(const std::vector<Vec3>& upper, int j, int k);

// Number of free axes over the first jointCount joints.
int countFreeAxes(const std::vector<Vec3>& lower, const std::vector<Vec3>& upper, int jointCount);
