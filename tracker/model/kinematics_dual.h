// Forward kinematics and skinning over SparseDual: the same chain as the float forms, with the
// joint angles, scale and translation as optimisation variables and exact derivatives throughout.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/dual_vec.h"
#include "kernel/lane_mat4.h"
#include "kernel/vec.h"
#include "tracker/model/pose_dual.h"
#include "tracker/model/skinned_model.h"

// The nine entries of eulerToMatrix evaluated on SparseDual in the same order, so values agree.
DualMat3 eulerToMatrixDual(const DualVec3& angles);

// G_j = G_parent L_j with L_j = [R(angles_j) | offset_j; 0 0 0 1], offsets and last row constant.
DualMat4 jointGlobalTransformDual(int j, const std::vector<Joint>& joints, const std::vector<DualVec3>& angles);

// M_j = G_j(angles) G_j(0)^-1 for every joint (the inverse on floats, then constant), times the
// left factor when one is given: leftFactor M_j.
std::vector<DualMat4> jointSkinningMatricesDual(const std::vector<Joint>& joints, const std::vector<DualVec3>& angles,
                                                const DualMat4* leftFactor = nullptr);

// [s 0 0 tx; 0 s 0 ty; 0 0 s tz; 0 0 0 1] with s and t copied (gradients included).
DualMat4 scaleTranslationMatrixDual(const DualPose& pose);

// out[b] = sum over joints with w(j, b) > 0 of w(j, b) (rows 0..2 of M_j (c_b, 1)), accumulated in
// dense per-thread gradient buffers; exact zeros are dropped from the gradients. out must already
// hold one entry per centre; weights has one row per centre and a column per joint.
void skinBlobCentresDual(const std::vector<Vec3>& restCentres, const std::vector<DualMat4>& skinning,
                         const Array2D<float>& weights, std::vector<DualVec3>& out);

// Skinned blob centres with dense gradients: per centre its three coordinates and, per coordinate, one
// partial derivative per variable index below `lanes`.
struct LaneCentres {
  int lanes = 0;
  std::vector<Vec3> values;
  std::vector<float> partials;  // centre b, coordinate r: lanes from (3 b + r) * lanes

  const float* partial(size_t b, int r) const { return partials.data() + (3 * b + static_cast<size_t>(r)) * lanes; }
};

// G_j(0)^-1 of every joint: the inverse of its global transform at zero angles (invert4x4 of
// jointGlobalTransform), the constant right factor of its skinning matrix.
std::vector<Mat4> restInverseTransforms(const std::vector<Joint>& joints);

// The centres of skinBlobCentresDual(restCentres, jointSkinningMatricesDual(joints, angles, &leftFactor),
// weights, .) with dense gradients, the matrices formed over lanes (lane_mat4.h): the same values, and
// the same gradient entries where those are not zero (the others are zero here). restInverses is
// restInverseTransforms(joints). One centre per rest centre that has a weight row; scratch holds the
// matrices between calls.
void skinBlobCentresLanes(const std::vector<Joint>& joints, const std::vector<Mat4>& restInverses,
                          const std::vector<DualVec3>& angles, const DualMat4& leftFactor,
                          const std::vector<Vec3>& restCentres, const Array2D<float>& weights, LaneMatrices& scratch,
                          LaneCentres& out);

// The values of skinBlobCentresLanes' centres alone, for work that needs the centres before their
// gradients: its chain over matrices of no lanes (the same floats, at a small fraction of the cost),
// their values kept in scratch between calls.
void skinBlobCentreValues(const std::vector<Joint>& joints, const std::vector<Mat4>& restInverses,
                          const std::vector<DualVec3>& angles, const DualMat4& leftFactor,
                          const std::vector<Vec3>& restCentres, const Array2D<float>& weights,
                          std::vector<float>& scratch, std::vector<Vec3>& out);

// out[b] for centres b in [first, end): the value and, in increasing index order, the partials that are
// not exactly zero, as skinBlobCentresDual leaves its gradients.
void laneCentresToDual(const LaneCentres& centres, size_t first, size_t end, std::vector<DualVec3>& out);
