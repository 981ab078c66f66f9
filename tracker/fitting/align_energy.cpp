#include "tracker/fitting/align_energy.h"

#include "kernel/dual_vec.h"
#include "kernel/worker_pool.h"
#include "tracker/fitting/pose_prior.h"
#include "tracker/model/kinematics_dual.h"
#include "tracker/model/pose_dual.h"

namespace {

// The smallest share of points worth a worker: one point costs a few microseconds, and waking a
// worker costs about as much as a few dozen points.
constexpr size_t kParallelPointCount = 64;

// Sum over the joints j with weight w_j > 0 of w_j dehomogenize(M_j (p, 1)), joints in order; the
// origin (a constant) when no weight is positive.
DualVec3 skinPoint(const Vec3& p, const float* weights, int jointCount, const std::vector<DualMat4>& skinning) {
  DualVec3 sum(SparseDual(0.0f), SparseDual(0.0f), SparseDual(0.0f));
  const DualVec4 point = homogeneous(DualVec3(p));
  for (int j = 0; j < jointCount; ++j) {
    const float w = weights[j];
    if (!(w > 0.0f)) continue;
    const DualVec3 moved = dehomogenize(skinning[j] * point);
    sum += SparseDual(w) * moved;
  }
  return sum;
}

// The priors that exist only while fixed anchor points do, for every joint: 1000 |theta - r|^2,
// the angle size for joints above the root, and the joint-limit penalty (the root's included).
void addReferenceTerms(const AlignProblem& problem, const DualPose& pose, EnergyResult& result) {
  const std::vector<Vec3>& reference = *problem.referenceAngles;
  const int jointCount = static_cast<int>(pose.angles.size());
  for (int j = 0; j < jointCount; ++j) {
    const DualVec3& theta = pose.angles[j];
    for (int k = 0; k < 3; ++k) addTerm(result, 1000.0f, square(theta.e[k] - reference[j].e[k]));
    if (j > 0) {
      const SparseDual size = square(theta.e[0]) + square(theta.e[1]) + square(theta.e[2]);
      addTerm(result, problem.anglePriorWeight, size);
    }
    addJointLimitPenalty(result, j, theta, jointLimitWeight);
  }
}

}  // namespace

void AlignEnergy(AlignProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result) {
  DualPose pose;
  if (problem.scaleIsParameter) {
    if (!unpackDualPoseWithScale(params, pose)) return;
  } else {
    if (!unpackDualPose(params, pose)) return;
    pose.scale = SparseDual(problem.fixedScale);
  }
  const int jointCount = static_cast<int>(pose.angles.size());

  for (int j = 1; j < jointCount; ++j) addJointLimitPenalty(result, j, pose.angles[j], jointLimitWeight);
  addCouplingTerms(result, pose.angles, 1.0f);

  const std::vector<DualMat4> skinning = jointSkinningMatricesDual(*problem.joints, pose.angles);
  const std::vector<Vec3>& fixedPositions = *problem.fixedPositions;
  if (!fixedPositions.empty()) addReferenceTerms(problem, pose, result);

  const DualMat4 st = scaleTranslationMatrixDual(pose);
  const int sampleJoints = problem.sampleWeights->width;

  // Each point's term is built privately in its slot and added afterwards in point order, so the
  // result does not depend on how the threads were scheduled.
  const std::vector<int>& fixedIds = *problem.fixedIds;
  const int fixedCount = static_cast<int>(fixedPositions.size());
  std::vector<SparseDual> fixedTerms(static_cast<size_t>(fixedCount));
  parallel_for(fixedCount, kParallelPointCount, [&](int i) {
    const int o = fixedIds[i];
    const Vec3& s = problem.samples->positions[o];
    const float* w = &(*problem.sampleWeights)(0, o);
    const DualVec3 p = skinPoint(s, w, sampleJoints < jointCount ? sampleJoints : jointCount, skinning);
    const DualVec3 x = dehomogenize(st * homogeneous(p));
    const DualVec3 d = DualVec3(fixedPositions[i]) - x;
    fixedTerms[i] = SparseDual(1e6f) * dot(d, d);  // as addTerm forms it
  });
  for (int i = 0; i < fixedCount; ++i) result += fixedTerms[i];

  const std::vector<Anchor>& anchors = *problem.anchors;
  const int anchorCount = static_cast<int>(anchors.size());
  std::vector<SparseDual> anchorTerms(static_cast<size_t>(anchorCount));
  parallel_for(anchorCount, kParallelPointCount, [&](int a) {
    const Anchor& anchor = anchors[a];
    const int weightCount = static_cast<int>(anchor.weights.size());
    const DualVec3 p = skinPoint(anchor.modelPoint, anchor.weights.data(),
                                 weightCount < jointCount ? weightCount : jointCount, skinning);
    const DualMat34 projection = DualMat34((*problem.cameras)[anchor.camera].camera.P) * st;
    const DualVec2 q = dehomogenize(projection * homogeneous(p));
    const DualVec2 d = DualVec2(anchor.target) - q;
    anchorTerms[a] = dot(d, d);
  });
  for (int a = 0; a < anchorCount; ++a) result += anchorTerms[a];
}
