// Built with -O3 -ffp-contract=off (kernel/CMakeLists.txt): the lane loops become vector code and no
// multiply and add are fused, so every instruction set rounds as the scalar arithmetic written here.
#include "kernel/lane_mat4.h"

#include <algorithm>

namespace {

// out := the 16 values of a * b, as multiplyBody forms them.
void multiplyValues(const float* a, const float* b, float* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float value = 0.0f;
      for (int i = 0; i < 4; ++i) value = value + a[4 * r + i] * b[4 * i + c];
      out[4 * r + c] = value;
    }
}

// value[r] += the value part of a blend step for the values m of a matrix.
void addWeightedPointValue(const float* m, float w, const Vec3& c, float* value) {
  for (int r = 0; r < 3; ++r) {
    float v = value[r];
    for (int l = 0; l < 3; ++l) v += w * m[4 * r + l] * c[l];
    value[r] = v + w * m[4 * r + 3];
  }
}

// The products' accumulation, per entry (r, c): the value 0 + a(r,0) b(0,c) + ... + a(r,3) b(3,c) in
// this order, and per lane t_0 + t_1 + t_2 + t_3 with t_i = a(r,i) b(i,c)' + b(i,c) a(r,i)' (the
// accumulator of the sparse product starts with its first term's gradient, and each term's gradient
// is a.value * b.gradient + b.value * a.gradient); for a constant b, t_i = b(i,c) a(r,i)'.
inline void multiplyBody(LaneMatrices& store, int a, int b, bool bConstant, int out) {
  const int lanes = store.lanes;
  const float* av = store.value(a);
  const float* bv = store.value(b);
  const float* ad = store.partial(a);
  const float* bd = store.partial(b);
  float* ov = store.value(out);
  float* od = store.partial(out);
  multiplyValues(av, bv, ov);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const float a0 = av[4 * r], a1 = av[4 * r + 1], a2 = av[4 * r + 2], a3 = av[4 * r + 3];
      const float b0 = bv[c], b1 = bv[4 + c], b2 = bv[8 + c], b3 = bv[12 + c];
      const float* __restrict da0 = ad + (4 * r) * lanes;
      const float* __restrict da1 = ad + (4 * r + 1) * lanes;
      const float* __restrict da2 = ad + (4 * r + 2) * lanes;
      const float* __restrict da3 = ad + (4 * r + 3) * lanes;
      float* __restrict o = od + (4 * r + c) * lanes;
      if (bConstant) {
        for (int k = 0; k < lanes; ++k) o[k] = ((b0 * da0[k] + b1 * da1[k]) + b2 * da2[k]) + b3 * da3[k];
        continue;
      }
      const float* __restrict db0 = bd + c * lanes;
      const float* __restrict db1 = bd + (4 + c) * lanes;
      const float* __restrict db2 = bd + (8 + c) * lanes;
      const float* __restrict db3 = bd + (12 + c) * lanes;
      for (int k = 0; k < lanes; ++k)
        o[k] = (((a0 * db0[k] + b0 * da0[k]) + (a1 * db1[k] + b1 * da1[k])) + (a2 * db2[k] + b2 * da2[k])) +
               (a3 * db3[k] + b3 * da3[k]);
    }
  std::fill(od + 12 * lanes, od + 16 * lanes, 0.0f);
}

// One blend step of addWeightedPoints, partials and values.
inline void weightedPointBody(const LaneMatrices& store, int m, float w, const Vec3& c, float* value, float* partials) {
  const int lanes = store.lanes;
  const float* md = store.partial(m);
  for (int r = 0; r < 3; ++r) {
    float* __restrict g = partials + r * lanes;
    for (int l = 0; l < 3; ++l) {
      const float f = w * c[l];
      const float* __restrict d = md + (4 * r + l) * lanes;
      for (int k = 0; k < lanes; ++k) g[k] += f * d[k];
    }
    const float* __restrict d = md + (4 * r + 3) * lanes;
    for (int k = 0; k < lanes; ++k) g[k] += w * d[k];
  }
  addWeightedPointValue(store.value(m), w, c, value);
}

inline void weightedPointsBody(const LaneMatrices& store, int first, const float* w, int count, const Vec3& c,
                               float* value, float* partials) {
  for (int j = 0; j < count; ++j) {
    const float wj = w[j];
    if (wj > 0.0f) weightedPointBody(store, first + j, wj, c, value, partials);
  }
}

inline void scaledLanesBody(float s, const float* __restrict a, int n, float* __restrict out) {
  for (int k = 0; k < n; ++k) out[k] += s * a[k];
}

}  // namespace

void LaneMatrices::resize(int count, int lanesPerEntry) {
  lanes = lanesPerEntry;
  values.resize(16 * static_cast<size_t>(count));
  partials.resize(16 * static_cast<size_t>(count) * lanes);
}

void setLaneMatrix(LaneMatrices& store, int m, const DualMat4& d) {
  float* v = store.value(m);
  float* p = store.partial(m);
  std::fill(p, p + 16 * store.lanes, 0.0f);
  for (int e = 0; e < 16; ++e) {
    v[e] = d.e[e].value;
    if (e >= 12 || store.lanes == 0) continue;
    const SparseGradient& g = d.e[e].gradient;
    const int32_t* idx = g.indexData();
    const float* val = g.valueData();
    for (int32_t k = 0; k < g.count; ++k) p[e * store.lanes + idx[k]] = val[k];
  }
}

void setLaneConstant(LaneMatrices& store, int m, const Mat4& c) {
  float* v = store.value(m);
  float* p = store.partial(m);
  std::copy(c.e, c.e + 16, v);
  std::fill(p, p + 16 * store.lanes, 0.0f);
}

void multiplyLanes(CpuIsa isa, LaneMatrices& store, int a, int b, bool bConstant, int out) {
  if (store.lanes == 0)
    multiplyValues(store.value(a), store.value(b), store.value(out));
  else
    runOnCpuIsa<multiplyBody>(isa, store, a, b, bConstant, out);
}

void addWeightedPoints(CpuIsa isa, const LaneMatrices& store, int first, const float* w, int count, const Vec3& c,
                       float* value, float* partials) {
  if (store.lanes > 0) {
    runOnCpuIsa<weightedPointsBody>(isa, store, first, w, count, c, value, partials);
    return;
  }
  float v[3] = {value[0], value[1], value[2]};  // a local sum, kept in registers
  for (int j = 0; j < count; ++j) {
    const float wj = w[j];
    if (wj > 0.0f) addWeightedPointValue(store.value(first + j), wj, c, v);
  }
  for (int r = 0; r < 3; ++r) value[r] = v[r];
}

void addScaledLanes(CpuIsa isa, float s, const float* a, int n, float* out) {
  runOnCpuIsa<scaledLanesBody>(isa, s, a, n, out);
}
