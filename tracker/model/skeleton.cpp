/*
 * Provides the name, display colour and Euler-angle limits of each joint of a fixed 24-joint
 * skeleton from constant tables, plus helpers that classify each axis of a lower/upper limit pair
 * as free or fixed. All three tables are indexed by joint number, so row j of each describes the
 * same joint. Limits are stored as multiples of pi and turned into float radians on every call. An
 * index outside the tables falls back to an empty name, black, or (-pi, pi). The limit helpers
 * take any lower/upper vectors, not only the two globals defined here.
 */
#include "tracker/model/skeleton.h"

// Empty until filled; while they are empty, isFreeAxis reports every axis fixed and countFreeAxes
// returns 0.
std::vector<Vec3> jointLowerLimits;
std::vector<Vec3> jointUpperLimits;

namespace {

// Row order is the joint order: it must stay aligned with kPalette and kLimitsInPi.
const char* const kJointNames[kJointCount] = {"Pelvis",  "L_Hip",    "R_Hip",    "Spine1",  "L_Knee",     "R_Knee",
                                              "Spine2",  "L_Ankle",  "R_Ankle",  "Spine3",  "L_Foot",     "R_Foot",
                                              "Neck",    "L_Collar", "R_Collar", "Head",    "L_Shoulder", "R_Shoulder",
                                              "L_Elbow", "R_Elbow",  "L_Wrist",  "R_Wrist", "L_Hand",     "R_Hand"};

// RGB in 0..1 per joint; readModel mixes these by each vertex's skin weights into weightColors.
const float kPalette[kJointCount][3] = {{1, 0, 0},
                                        {0, 1, 0},
                                        {0, 0, 1},
                                        {1, 1, 0},
                                        {1, 0, 1},
                                        {0, 1, 1},
                                        {0.5f, 0.5f, 0.5f},
                                        {0.5f, 1, 0},
                                        {0.5f, 0, 0},
                                        {1, 0.5f, 0},
                                        {0.5f, 0.125f, 0.125f},
                                        {0, 0, 0.5f},
                                        {0, 0.5f, 0},
                                        {0, 0.5f, 0.5f},
                                        {0.5f, 0.5f, 0},
                                        {0.75f, 0.75f, 0.75f},
                                        {1, 0.5f, 0.5f},
                                        {0.9f, 0.6f, 0.125f},
                                        {0.25f, 0, 0.5f},
                                        {0.5f, 0, 0.25f},
                                        {0.25f, 0.75f, 0.25f},
                                        {0.25f, 0.25f, 0.75f},
                                        {0.75f, 0.25f, 0.25f},
                                        {1, 1, 1}};

// Limits as multiples of pi: lower x, upper x, lower y, upper y, lower z, upper z. The stored
// values are the single-precision roundings of the products taken in double.
const double kLimitsInPi[kJointCount][6] = {{-1, 1, -1, 1, -1, 1},                          // 0 Pelvis
                                            {-0.7, 0.7, -0.7, 0.7, -0.7, 0.7},              // 1 L_Hip
                                            {-0.7, 0.7, -0.7, 0.7, -0.7, 0.7},              // 2 R_Hip
                                            {-0.25, 0.125, -0.25, 0.25, -0.125, 0.125},     // 3 Spine1
                                            {-2.0 / 3.0, 0, 0, 0, 0, 0},                    // 4 L_Knee
                                            {-2.0 / 3.0, 0, 0, 0, 0, 0},                    // 5 R_Knee
                                            {-0.25, 0.125, -0.25, 0.25, -0.125, 0.125},     // 6 Spine2
                                            {0, 0, 0, 0, 0, 0},                             // 7 L_Ankle
                                            {0, 0, 0, 0, 0, 0},                             // 8 R_Ankle
                                            {-0.25, 0.125, -0.25, 0.25, -0.125, 0.125},     // 9 Spine3
                                            {0, 0, 0, 0, 0, 0},                             // 10 L_Foot
                                            {0, 0, 0, 0, 0, 0},                             // 11 R_Foot
                                            {-0.125, 0.125, -0.125, 0.125, -0.125, 0.125},  // 12 Neck
                                            {0, 0, 0, 0, 0, 0},                             // 13 L_Collar
                                            {0, 0, 0, 0, 0, 0},                             // 14 R_Collar
                                            {-0.125, 0.125, -0.125, 0.125, -0.125, 0.125},  // 15 Head
                                            {-0.6, 0.6, -0.6, 0.6, -0.6, 0.6},              // 16 L_Shoulder
                                            {-0.6, 0.6, -0.6, 0.6, -0.6, 0.6},              // 17 R_Shoulder
                                            {0, 0, 0, 0.9, 0, 0},                           // 18 L_Elbow
                                            {0, 0, -0.9, 0, 0, 0},                          // 19 R_Elbow
                                            {0, 0, 0, 0, 0, 0},                             // 20 L_Wrist
                                            {0, 0, 0, 0, 0, 0},                             // 21 R_Wrist
                                            {0, 0, 0, 0, 0, 0},                             // 22 L_Hand
                                            {0, 0, 0, 0, 0, 0}};                            // 23 R_Hand

const double kPi = 3.14159265358979323846;

// Even columns are lower limits, odd columns upper ones. The product is taken in double and then
// rounded, e.g. the knee's lower x, -2/3 * pi = -2.0943951..., becomes the nearest float. Outside
// the table, column 0 gives -pi and column 1 gives +pi, both as floats; float(pi) lies slightly
// above pi.
float limitValue(int j, int column) {
  return j >= 0 && j < kJointCount ? static_cast<float>(kLimitsInPi[j][column] * kPi)
                                   : static_cast<float>((column % 2 == 0 ? -1.0 : 1.0) * kPi);
}

}  // namespace

// Never null: a bad index yields a static empty string.
const char* jointName(int j) { return j >= 0 && j < kJointCount ? kJointNames[j] : ""; }

Vec3 jointPaletteColor(int j) {
  if (j < 0 || j >= kJointCount) return Vec3(0.0f, 0.0f, 0.0f);
  return Vec3(kPalette[j][0], kPalette[j][1], kPalette[j][2]);
}

// Columns 0, 2 and 4 hold the lower x, y and z limits; the next line reads the upper ones from
// columns 1, 3 and 5.
Vec3 jointLowerLimit(int j) { return Vec3(limitValue(j, 0), limitValue(j, 2), limitValue(j, 4)); }
Vec3 jointUpperLimit(int j) { return Vec3(limitValue(j, 1), limitValue(j, 3), limitValue(j, 5)); }

// k is not checked, so it must be 0, 1 or 2. The comparison is strict, so equal limits make an
// axis fixed: the knee's y (0, 0) is fixed, its x (-2/3 pi, 0) is free. A NaN limit compares false
// and is fixed too.
bool isFreeAxis(const std::vector<Vec3>& lower, const std::vector<Vec3>& upper, int j, int k) {
  if (j < 0 || static_cast<size_t>(j) >= lower.size() || static_cast<size_t>(j) >= upper.size()) return false;
  return lower[j][k] < upper[j][k];
}

// Only the upper vector is consulted. For a fixed axis the two limits are equal, so this is also
// its lower limit, e.g. 0 for L_Elbow x.
float fixedAxisValue(const std::vector<Vec3>& upper, int j, int k) {
  if (j < 0 || static_cast<size_t>(j) >= upper.size()) return 0.0f;
  return upper[j][k];
}

// Joints beyond the vectors' length add nothing. With limits filled from the tables above for all
// 24 joints the count is 34: 3 for each of the ten fully free joints (pelvis, hips, the three
// spine joints, neck, head and shoulders), plus 1 each for the knees' x and the elbows' y.
int countFreeAxes(const std::vector<Vec3>& lower, const std::vector<Vec3>& upper, int jointCount) {
  int free = 0;
  for (int j = 0; j < jointCount; ++j)
    for (int k = 0; k < 3; ++k)
      if (isFreeAxis(lower, upper, j, k)) ++free;
  return free;
}
