/*
 * Adds pose prior terms to an energy result, each poured in through addTerm as a weighted
 * SparseDual: per-axis squared penalties outside a joint's limits, and pulls of grouped joint
 * angles toward their group's mean.
 */
#include "tracker/fitting/pose_prior.h"

#include "tracker/model/skeleton.h"

float jointLimitWeight = 1.0f;

void addTerm(EnergyResult& result, float c, const SparseDual& t) {
  // The constant carries no gradient, so the product scales both t's value and its gradient by c.
  const SparseDual p = SparseDual(c) * t;
  result += p;
}

void addJointLimitPenalty(EnergyResult& result, int j, const DualVec3& angles, float c) {
  const Vec3& lo = jointLowerLimits[j];
  const Vec3& hi = jointUpperLimits[j];
  for (int k = 0; k < 3; ++k) {
    const SparseDual& theta = angles.e[k];
    // Written as "not (hi >= theta)" so that an unordered angle is penalised too.
    if (!(hi.e[k] >= theta.value)) addTerm(result, c, square(theta - hi.e[k]));
    // Checked separately from the upper limit, so crossed limits can add both terms.
    if (lo.e[k] > theta.value) addTerm(result, c, square(lo.e[k] - theta));
  }
}

namespace {

// c |a - m|^2 with the squared norm as dot(d, d).
void addPullToMean(EnergyResult& result, const DualVec3& a, const DualVec3& m, float c) {
  const DualVec3 d = a - m;
  addTerm(result, c, dot(d, d));
}

}  // namespace

void addCouplingTerms(EnergyResult& result, const std::vector<DualVec3>& angles, float c) {
  const SparseDual three(3.0f);
  const SparseDual two(2.0f);
  // The mean is built from the same duals, so each pull's gradient also reaches the other joints
  // of the group.
  const DualVec3 spineMean = (angles[3] + angles[6] + angles[9]) / three;
  addPullToMean(result, angles[3], spineMean, c);
  addPullToMean(result, angles[6], spineMean, c);
  addPullToMean(result, angles[9], spineMean, c);
  const DualVec3 neckMean = (angles[12] + angles[15]) / two;
  addPullToMean(result, angles[12], neckMean, c);
  addPullToMean(result, angles[15], neckMean, c);
}
