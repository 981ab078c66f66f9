#include "tracker/model/kinematics_dual.h"

#include <algorithm>
#include <cmath>

#include "kernel/dual3.h"
#include "kernel/dual_mat_product.h"
#include "kernel/linalg.h"
#include "kernel/worker_pool.h"
#include "tracker/model/kinematics.h"

namespace {

// The smallest share of the parallel loop worth a worker. Blob centres to skin: a fraction of a
// microsecond each, so a blob model of today's size (a hundred-odd blobs, some 50 microseconds)
// runs on the calling thread, below the cost of a wake-up. The skinning matrices run on the
// calling thread too: their dense products take some 100 microseconds for a body's 24 joints,
// about what waking workers costs.
constexpr size_t kBlobGrain = 256;

// A float matrix as SparseDual constants (empty gradients).
DualMat4 constantDual(const Mat4& m) {
  DualMat4 d;
  for (int i = 0; i < 16; ++i) d.e[i] = SparseDual(m.e[i]);
  return d;
}

DualMat4 jointLocalTransformDual(int j, const std::vector<Joint>& joints, const std::vector<DualVec3>& angles) {
  DualMat4 l;
  if (static_cast<size_t>(j) < angles.size()) {
    const DualMat3 r = eulerToMatrixDual(angles[j]);
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 3; ++c) l.e[row * 4 + c] = r.e[row * 3 + c];
  } else {
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 3; ++c) l.e[row * 4 + c] = SparseDual(row == c ? 1.0f : 0.0f);
  }
  for (int row = 0; row < 3; ++row) l.e[row * 4 + 3] = SparseDual(joints[j].offset[row]);
  l.e[12] = SparseDual(0.0f);
  l.e[13] = SparseDual(0.0f);
  l.e[14] = SparseDual(0.0f);
  l.e[15] = SparseDual(1.0f);
  return l;
}

// True when every joint's parent precedes it and only joint 0 is a root (as in every loaded model).
bool parentsFirst(const std::vector<Joint>& joints) {
  for (int j = 0; j < static_cast<int>(joints.size()); ++j)
    if (joints[j].parent >= j || (j > 0 && joints[j].parent < 0)) return false;
  return true;
}

// Raises bound to one past the largest gradient index of the values; false when an index is negative.
bool raiseGradientBound(const SparseDual* values, int count, int& bound) {
  for (int i = 0; i < count; ++i) {
    const SparseGradient& g = values[i].gradient;
    if (g.count == 0) continue;
    if (g.indexData()[0] < 0) return false;
    bound = std::max(bound, g.indexData()[g.count - 1] + 1);
  }
  return true;
}

// The nine entries of eulerToMatrixDual over Dual3, the partials taken with respect to the joint's
// own three angles: the same expressions, so the same floats wherever each angle depends on one
// variable.
void eulerToMatrixDual3(const Dual3& x, const Dual3& y, const Dual3& z, Dual3* r) {
  Dual3 cx, sx, cy, sy, cz, sz;
  cosSin(x, cx, sx);
  cosSin(y, cy, sy);
  cosSin(z, cz, sz);
  r[0] = cz * cy - sx * sy * sz;
  r[1] = sx * sy * cz + sz * cy;
  r[2] = -sy * cx;
  r[3] = -sz * cx;
  r[4] = cz * cx;
  r[5] = sx;
  r[6] = sx * cy * sz + sy * cz;
  r[7] = sz * sy - sx * cy * cz;
  r[8] = cy * cx;
}

// True when every angle depends on at most one variable, of a non-negative index, and the three
// angles of a joint on different ones.
bool singleVariableAngles(const std::vector<DualVec3>& angles) {
  for (const DualVec3& a : angles) {
    int index[3] = {-1, -2, -3};
    for (int k = 0; k < 3; ++k) {
      const SparseGradient& g = a.e[k].gradient;
      if (g.count > 1 || (g.count == 1 && g.indexData()[0] < 0)) return false;
      if (g.count == 1) index[k] = g.indexData()[0];
    }
    if (index[0] == index[1] || index[0] == index[2] || index[1] == index[2]) return false;
  }
  return true;
}

// The rotation of joint j over Dual3 (partials with respect to its own three angles; the identity
// for a joint without angles) and the variable index of each angle (-1: a constant).
void localRotation(int j, const std::vector<DualVec3>& angles, Dual3* r, int* index) {
  for (int a = 0; a < 3; ++a) index[a] = -1;
  if (static_cast<size_t>(j) >= angles.size()) {
    for (int e = 0; e < 9; ++e) r[e] = Dual3{e % 4 == 0 ? 1.0f : 0.0f, {0.0f, 0.0f, 0.0f}};
    return;
  }
  Dual3 axis[3];
  for (int a = 0; a < 3; ++a) {
    const SparseDual& angle = angles[j].e[a];
    axis[a] = Dual3{angle.value, {0.0f, 0.0f, 0.0f}};
    if (angle.gradient.count == 1) {
      axis[a].d[a] = angle.gradient.valueData()[0];
      index[a] = angle.gradient.indexData()[0];
    }
  }
  eulerToMatrixDual3(axis[0], axis[1], axis[2], r);
}

// Matrix m := jointLocalTransformDual(j, joints, angles), for angles of one variable each: the rotation
// over Dual3, its partials then placed at the angles' variable indices (in a store with lanes).
void setLocalTransformLanes(LaneMatrices& store, int m, int j, const std::vector<Joint>& joints,
                            const std::vector<DualVec3>& angles) {
  Dual3 r[9];
  int index[3];
  localRotation(j, angles, r, index);
  float* v = store.value(m);
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) v[row * 4 + c] = r[row * 3 + c].value;
    v[row * 4 + 3] = joints[j].offset[row];
  }
  for (int c = 0; c < 4; ++c) v[12 + c] = c == 3 ? 1.0f : 0.0f;
  const int lanes = store.lanes;
  if (lanes == 0) return;
  float* p = store.partial(m);
  std::fill(p, p + 16 * lanes, 0.0f);
  for (int e = 0; e < 9; ++e)
    for (int a = 0; a < 3; ++a)
      if (index[a] >= 0) p[((e / 3) * 4 + e % 3) * lanes + index[a]] = r[e].d[a];
}

// True when the lane matrices hold the chain (see skinBlobCentresLanes), with `lanes` one past the
// largest variable index of the angles and the left factor.
bool laneChainFits(const std::vector<Joint>& joints, const std::vector<Mat4>& restInverses,
                   const std::vector<DualVec3>& angles, const DualMat4& leftFactor, int& lanes) {
  lanes = 0;
  bool fits = parentsFirst(joints) && restInverses.size() == joints.size() && singleVariableAngles(angles) &&
              raiseGradientBound(leftFactor.e, 16, lanes);
  for (const DualVec3& a : angles) fits = fits && raiseGradientBound(a.e, 3, lanes);
  for (int i = 12; i < 16; ++i) fits = fits && leftFactor.e[i].gradient.count == 0;
  return fits;
}

// The chain's matrices in store, of `lanes` lanes (none: the values alone), for angles and a left
// factor that laneChainFits accepts: per joint j its global transform G_j (matrix j) and its skinning
// matrix times the left factor, leftFactor G_j G_j(0)^-1 (matrix jointCount + j); then the left factor
// and three of scratch (local transform, rest inverse, skinning matrix).
void formSkinningLanes(CpuIsa isa, const std::vector<Joint>& joints, const std::vector<Mat4>& restInverses,
                       const std::vector<DualVec3>& angles, const DualMat4& leftFactor, int lanes,
                       LaneMatrices& store) {
  const int jointCount = static_cast<int>(joints.size());
  const int finals = jointCount, left = 2 * jointCount, local = left + 1, restInverse = left + 2, skin = left + 3;
  store.resize(left + 4, lanes);
  setLaneMatrix(store, left, leftFactor);
  for (int j = 0; j < jointCount; ++j) {
    if (joints[j].parent < 0) {
      setLocalTransformLanes(store, j, j, joints, angles);
    } else {
      setLocalTransformLanes(store, local, j, joints, angles);
      multiplyLanes(isa, store, joints[j].parent, local, false, j);
    }
    setLaneConstant(store, restInverse, restInverses[j]);
    multiplyLanes(isa, store, j, restInverse, true, skin);
    multiplyLanes(isa, store, left, skin, false, finals + j);
  }
}

// values[b] := rest centre b skinned by the skinning matrices of store (formSkinningLanes) for the
// first count centres, and, in a store with lanes, its partials added to the zeros from
// partials + 3 b lanes.
void blendCentres(CpuIsa isa, const LaneMatrices& store, int jointCount, const std::vector<Vec3>& restCentres,
                  const Array2D<float>& weights, size_t count, std::vector<Vec3>& values, float* partials) {
  const int usedJoints = std::min(jointCount, weights.width);
  values.resize(count);
  for (size_t b = 0; b < count; ++b) {
    float value[3] = {0.0f, 0.0f, 0.0f};
    float* centrePartials = store.lanes > 0 ? partials + 3 * b * store.lanes : nullptr;
    const float* row = weights.data() + b * static_cast<size_t>(weights.width);  // centre b's weights
    addWeightedPoints(isa, store, jointCount, row, usedJoints, restCentres[b], value, centrePartials);
    values[b] = Vec3(value[0], value[1], value[2]);
  }
}

// o := the value and, in increasing index order, the lanes of g that are not exactly zero (as the
// sparse skinning leaves its gradients), written straight into o's lists: in one pass that writes
// every lane and keeps the non-zero ones when the lists have room for all lanes, as they have for
// up to 61 (the inline slots); else counted first, so that the lists grow as appending would grow them.
void setFromLanes(SparseDual& o, float value, const float* g, int lanes) {
  o.value = value;
  SparseGradient& gradient = o.gradient;
  gradient.setWrittenCount(0);
  if (gradient.indices.items.capacity() < static_cast<size_t>(lanes)) {
    int32_t n = 0;
    for (int k = 0; k < lanes; ++k) n += std::fabs(g[k]) != 0.0f;
    gradient.indices.items.growAsAppending(static_cast<size_t>(n));
    gradient.values.items.growAsAppending(static_cast<size_t>(n));
    if (gradient.indices.items.capacity() < static_cast<size_t>(lanes)) {
      n = 0;
      for (int k = 0; k < lanes; ++k)
        if (std::fabs(g[k]) != 0.0f) {
          gradient.indices.items.first[n] = k;
          gradient.values.items.first[n++] = g[k];
        }
      gradient.setWrittenCount(n);
      return;
    }
  }
  int32_t* gi = gradient.indices.items.first;
  float* gv = gradient.values.items.first;
  int32_t n = 0;
  for (int k = 0; k < lanes; ++k) {
    gi[n] = k;
    gv[n] = g[k];
    n += std::fabs(g[k]) != 0.0f;
  }
  gradient.setWrittenCount(n);
}

}  // namespace

DualMat3 eulerToMatrixDual(const DualVec3& angles) {
  const SparseDual cx = cos(angles.e[0]), sx = sin(angles.e[0]);
  const SparseDual cy = cos(angles.e[1]), sy = sin(angles.e[1]);
  const SparseDual cz = cos(angles.e[2]), sz = sin(angles.e[2]);
  DualMat3 r;
  r.e[0] = cz * cy - sx * sy * sz;
  r.e[1] = sx * sy * cz + sz * cy;
  r.e[2] = -sy * cx;
  r.e[3] = -sz * cx;
  r.e[4] = cz * cx;
  r.e[5] = sx;
  r.e[6] = sx * cy * sz + sy * cz;
  r.e[7] = sz * sy - sx * cy * cz;
  r.e[8] = cy * cx;
  return r;
}

DualMat4 jointGlobalTransformDual(int j, const std::vector<Joint>& joints, const std::vector<DualVec3>& angles) {
  if (j < 0 || static_cast<size_t>(j) >= joints.size()) {
    return constantDual(
        Mat4(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
  }
  std::vector<int> chain;
  for (int k = j; k >= 0 && static_cast<size_t>(k) < joints.size() && chain.size() < joints.size();
       k = joints[k].parent)
    chain.push_back(k);
  DualMat4 g = jointLocalTransformDual(chain.back(), joints, angles);
  for (size_t i = chain.size() - 1; i-- > 0;) g = g * jointLocalTransformDual(chain[i], joints, angles);
  return g;
}

std::vector<DualMat4> jointSkinningMatricesDual(const std::vector<Joint>& joints, const std::vector<DualVec3>& angles,
                                                const DualMat4* leftFactor) {
  const int jointCount = static_cast<int>(joints.size());
  // Global transforms once per call, parents first, when every parent precedes its child (as in
  // every loaded model): G_j = G_parent L_j, the same products as the per-joint recursion.
  const bool ordered = parentsFirst(joints);
  // The products are formed in dense buffers (multiplyDense): the same floats as operator*.
  DenseProductBuffers buffers;
  std::vector<DualMat4> global;
  if (ordered) {
    global.resize(jointCount);
    for (int j = 0; j < jointCount; ++j) {
      if (joints[j].parent < 0)
        global[j] = jointLocalTransformDual(j, joints, angles);
      else
        multiplyDense(global[joints[j].parent], jointLocalTransformDual(j, joints, angles), buffers, global[j]);
    }
  }
  std::vector<DualMat4> m(jointCount);
  const std::vector<Vec3> zero(joints.size(), Vec3(0.0f, 0.0f, 0.0f));
  DualMat4 mj;
  for (int j = 0; j < jointCount; ++j) {
    const DualMat4 restInverse = constantDual(invert4x4(jointGlobalTransform(j, joints, zero)));
    multiplyDense(ordered ? global[j] : jointGlobalTransformDual(j, joints, angles), restInverse, buffers,
                  leftFactor ? mj : m[j]);
    if (leftFactor) multiplyDense(*leftFactor, mj, buffers, m[j]);
  }
  return m;
}

DualMat4 scaleTranslationMatrixDual(const DualPose& pose) {
  DualMat4 st;
  for (int i = 0; i < 16; ++i) st.e[i] = SparseDual(0.0f);
  st.e[0] = pose.scale;
  st.e[5] = pose.scale;
  st.e[10] = pose.scale;
  st.e[3] = pose.translation.e[0];
  st.e[7] = pose.translation.e[1];
  st.e[11] = pose.translation.e[2];
  st.e[15] = SparseDual(1.0f);
  return st;
}

void skinBlobCentresDual(const std::vector<Vec3>& restCentres, const std::vector<DualMat4>& skinning,
                         const Array2D<float>& weights, std::vector<DualVec3>& out) {
  // Buffer length: one slot per variable index that any skinning matrix mentions.
  int length = 0;
  for (const DualMat4& m : skinning)
    for (int i = 0; i < 16; ++i) {
      const SparseGradient& g = m.e[i].gradient;
      if (g.count > 0 && g.indexData()[g.count - 1] + 1 > length) length = g.indexData()[g.count - 1] + 1;
    }
  const int jointCount =
      static_cast<int>(skinning.size()) < weights.width ? static_cast<int>(skinning.size()) : weights.width;
  size_t count = restCentres.size();
  if (out.size() < count) count = out.size();
  if (static_cast<size_t>(weights.height) < count) count = static_cast<size_t>(weights.height);
  const int blobCount = static_cast<int>(count);

  // Three dense buffers per slice of the loop; every blob clears them before use.
  const size_t slices = worker_pool_slices(static_cast<size_t>(blobCount), kBlobGrain);
  std::vector<float> buffers(slices * 3 * length, 0.0f);

  parallel_slices(static_cast<size_t>(blobCount), kBlobGrain, [&](size_t first, size_t end, size_t slice) {
    for (size_t b = first; b < end; ++b) {
      float* buffer = buffers.data() + slice * 3 * length;
      for (int i = 0; i < 3 * length; ++i) buffer[i] = 0.0f;
      float acc[3] = {0.0f, 0.0f, 0.0f};
      const Vec3& c = restCentres[b];
      for (int j = 0; j < jointCount; ++j) {
        const float w = weights(j, b);
        if (!(w > 0.0f)) continue;
        const DualMat4& m = skinning[j];
        for (int r = 0; r < 3; ++r) {
          float* g = buffer + r * length;
          for (int l = 0; l < 3; ++l) {
            const SparseDual& e = m.e[r * 4 + l];
            const float f = w * c[l];
            const int32_t* idx = e.gradient.indexData();
            const float* val = e.gradient.valueData();
            for (int32_t n = 0; n < e.gradient.count; ++n) g[idx[n]] += f * val[n];
            acc[r] += w * e.value * c[l];
          }
          const SparseDual& t = m.e[r * 4 + 3];
          const int32_t* idx = t.gradient.indexData();
          const float* val = t.gradient.valueData();
          for (int32_t n = 0; n < t.gradient.count; ++n) g[idx[n]] += w * val[n];
          acc[r] += w * t.value;
        }
      }
      for (int r = 0; r < 3; ++r) {
        SparseDual& o = out[b].e[r];
        o.value = acc[r];
        o.gradient = SparseGradient();
        const float* g = buffer + r * length;
        for (int k = 0; k < length; ++k)
          if (std::fabs(g[k]) != 0.0f) o.gradient.append(k, g[k]);
      }
    }
  });
}

std::vector<Mat4> restInverseTransforms(const std::vector<Joint>& joints) {
  const std::vector<Vec3> zero(joints.size(), Vec3(0.0f, 0.0f, 0.0f));
  std::vector<Mat4> inverses(joints.size());
  for (size_t j = 0; j < joints.size(); ++j)
    inverses[j] = invert4x4(jointGlobalTransform(static_cast<int>(j), joints, zero));
  return inverses;
}

void skinBlobCentresLanes(const std::vector<Joint>& joints, const std::vector<Mat4>& restInverses,
                          const std::vector<DualVec3>& angles, const DualMat4& leftFactor,
                          const std::vector<Vec3>& restCentres, const Array2D<float>& weights, LaneMatrices& scratch,
                          LaneCentres& out) {
  const int jointCount = static_cast<int>(joints.size());
  size_t count = std::min(restCentres.size(), static_cast<size_t>(std::max(weights.height, 0)));
  int lanes = 0;
  if (!laneChainFits(joints, restInverses, angles, leftFactor, lanes)) {
    // Outside what the lane matrices hold (a joint before its parent, an angle of several variables,
    // negative indices, a varying last row): the sparse chain, its gradients then spread over lanes.
    std::vector<DualVec3> sparse(count);
    skinBlobCentresDual(restCentres, jointSkinningMatricesDual(joints, angles, &leftFactor), weights, sparse);
    out.lanes = 0;
    for (const DualVec3& c : sparse) raiseGradientBound(c.e, 3, out.lanes);  // its indices are buffer positions
    out.values.resize(count);
    out.partials.assign(3 * count * out.lanes, 0.0f);
    for (size_t b = 0; b < count; ++b)
      for (int r = 0; r < 3; ++r) {
        out.values[b][r] = sparse[b].e[r].value;
        const SparseGradient& g = sparse[b].e[r].gradient;
        float* p = out.partials.data() + (3 * b + r) * out.lanes;
        for (int32_t k = 0; k < g.count; ++k) p[g.indexData()[k]] = g.valueData()[k];
      }
    return;
  }
  lanes = (lanes + 7) / 8 * 8;  // whole vectors of 8
  const CpuIsa isa = widestCpuIsa();
  formSkinningLanes(isa, joints, restInverses, angles, leftFactor, lanes, scratch);
  out.lanes = lanes;
  out.partials.assign(3 * count * lanes, 0.0f);
  blendCentres(isa, scratch, jointCount, restCentres, weights, count, out.values, out.partials.data());
}

void laneCentresToDual(const LaneCentres& centres, size_t first, size_t end, std::vector<DualVec3>& out) {
  for (size_t b = first; b < end; ++b)
    for (int r = 0; r < 3; ++r) setFromLanes(out[b].e[r], centres.values[b][r], centres.partial(b, r), centres.lanes);
}

void skinBlobCentreValues(const std::vector<Joint>& joints, const std::vector<Mat4>& restInverses,
                          const std::vector<DualVec3>& angles, const DualMat4& leftFactor,
                          const std::vector<Vec3>& restCentres, const Array2D<float>& weights,
                          std::vector<float>& scratch, std::vector<Vec3>& out) {
  int lanes = 0;
  if (!laneChainFits(joints, restInverses, angles, leftFactor, lanes)) {
    LaneMatrices matrices;
    LaneCentres centres;
    skinBlobCentresLanes(joints, restInverses, angles, leftFactor, restCentres, weights, matrices, centres);
    out = centres.values;
    return;
  }
  // The lane chain in a store of no lanes, its values held in the caller's buffer between calls.
  LaneMatrices store;
  store.values.swap(scratch);
  const CpuIsa isa = widestCpuIsa();
  formSkinningLanes(isa, joints, restInverses, angles, leftFactor, 0, store);
  const size_t count = std::min(restCentres.size(), static_cast<size_t>(std::max(weights.height, 0)));
  blendCentres(isa, store, static_cast<int>(joints.size()), restCentres, weights, count, out, nullptr);
  scratch.swap(store.values);
}
