// 4x4 matrices of differentiable values with dense gradients: entry e = 4 r + c has a value and one
// partial derivative per parameter index below `lanes`, the "lanes" of the entry. For chains of matrix
// products whose entries each depend on many of a few dozen parameters, where running over every index
// costs less than merging sorted index lists.
//
// The product rounds as the SparseDual matrix product of dual_vec.h does: every value is the same
// float, and every partial that the sparse form holds with a non-zero value is the same float here. An
// index the sparse form does not hold is 0 here, and a zero entry there may be a zero of the other sign
// here: adding such zeros to a sum that is not zero leaves it as it is, so sums of partials agree too.
//
// Row 3 of every matrix here is constant (the last row of a transform): its partials are zero and the
// products do not compute them.
//
// A store of no lanes holds the values alone, for work that needs them before the partials: its
// products and blend steps form the same values, at a small fraction of the cost.
#pragma once

#include <vector>

#include "kernel/cpu_isa.h"
#include "kernel/dual_vec.h"
#include "kernel/vec.h"

// Matrices of one lane count, one after another: the 16 values and the 16 * lanes partials of matrix m.
struct LaneMatrices {
  int lanes = 0;
  std::vector<float> values, partials;

  // Room for count matrices of `lanes` lanes, their contents unset until a set or a product writes them.
  void resize(int count, int lanesPerEntry);
  float* value(int m) { return values.data() + 16 * static_cast<size_t>(m); }
  const float* value(int m) const { return values.data() + 16 * static_cast<size_t>(m); }
  float* partial(int m) { return partials.data() + 16 * static_cast<size_t>(m) * lanes; }
  const float* partial(int m) const { return partials.data() + 16 * static_cast<size_t>(m) * lanes; }
};

// Matrix m := d, whose gradient indices must all lie below the lane count (a store of no lanes takes
// the values alone) and whose row 3 must be constant.
void setLaneMatrix(LaneMatrices& store, int m, const DualMat4& d);

// Matrix m := the constant c (zero partials).
void setLaneConstant(LaneMatrices& store, int m, const Mat4& c);

// out := a * b for matrices of one store (out another one than a and b), as the SparseDual product
// forms it. With bConstant, b's partials are taken as zero without being read.
void multiplyLanes(CpuIsa isa, LaneMatrices& store, int a, int b, bool bConstant, int out);

// The linear blend steps of skinning a point c: for each j < count with w[j] > 0, in this order, the
// step of matrix M = first + j with weight w = w[j]: for rows r = 0, 1, 2, value[r] += w M(r, l) c_l for
// l = 0, 1, 2 and then += w M(r, 3) (each product formed as (w M) c_l), and lane k of
// partials[r * lanes ...] += (w c_l) M(r, l)'_k for l = 0, 1, 2 and then += w M(r, 3)'_k (partials
// unused in a store of no lanes).
void addWeightedPoints(CpuIsa isa, const LaneMatrices& store, int first, const float* w, int count, const Vec3& c,
                       float* value, float* partials);

// out[k] += s * a[k] for k < n (with s = 1 a plain sum: 1 * a is a), lane by lane as the scalar loop.
void addScaledLanes(CpuIsa isa, float s, const float* a, int n, float* out);
