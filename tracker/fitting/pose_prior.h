// The pose prior terms that the tracking and anchor energies share: joint-limit penalties and the
// coupling of the spine joints and of neck and head, added to an energy result term by term.
#pragma once

#include <vector>

#include "kernel/dense_dual.h"
#include "kernel/dual_vec.h"

// Weight of every joint-limit penalty (no control in the panel; 1 unless a caller changes it).
extern float jointLimitWeight;

// result += c * t: the product is formed as a SparseDual (c a constant), then poured in.
void addTerm(EnergyResult& result, float c, const SparseDual& t);

// Joint-limit penalty of joint j with weight c: per axis, c (theta - hi)^2 unless hi >= theta, and
// independently c (lo - theta)^2 when lo > theta; limits from jointLowerLimits / jointUpperLimits.
void addJointLimitPenalty(EnergyResult& result, int j, const DualVec3& angles, float c);

// Coupling with weight c: every one of joints 3, 6, 9 (Spine1..3) pulled to the triple's mean, then
// joints 12 and 15 (Neck, Head) to theirs; each term c |theta_j - mean|^2. angles holds 24 triples.
void addCouplingTerms(EnergyResult& result, const std::vector<DualVec3>& angles, float c);
