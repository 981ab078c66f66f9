// The anchor alignment energy: 2D anchors pull skinned rest-mesh points to pixels, fixed anchor
// points pin surface samples to stored world positions, and pose priors keep the pose plausible.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/dense_dual.h"
#include "kernel/dynarray.h"
#include "kernel/sparse_dual.h"
#include "kernel/vec.h"
#include "tracker/camera/camera.h"
#include "tracker/fitting/anchor.h"
#include "tracker/fitting/anchor_samples.h"
#include "tracker/model/skinned_model.h"

// Filled by the view for one fit; it owns nothing.
struct AlignProblem {
  const std::vector<CameraFrame>* cameras;  // each camera's projection matrix P
  const std::vector<Anchor>* anchors;
  const AnchorSampleSet* samples;           // rest positions of the samples
  const Array2D<float>* sampleWeights;      // width J, one row per sample
  const std::vector<int>* fixedIds;         // sample index of each fixed anchor point
  const std::vector<Vec3>* fixedPositions;  // stored world position of each, same length
  const std::vector<Joint>* joints;
  const std::vector<Vec3>* referenceAngles;  // the frame's angles at the start of the GUI frame
  float anglePriorWeight;
  float fixedScale;       // the frame's scale, held when the scale is not a parameter
  bool scaleIsParameter;  // params hold the scale as entry 3 (the layout with scale)
};

// Adds the energy of params (the pose layout with scale when problem.scaleIsParameter, else the
// one without, the scale then being fixedScale) to result: joint limits and spine / neck coupling;
// while fixed points exist also reference, angle-size and a second joint-limit term per joint and
// 1e6 |stored - posed|^2 per fixed point; and |target - projection|^2 per 2D anchor. Adds nothing
// when params does not hold the layout's count.
void AlignEnergy(AlignProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result);
