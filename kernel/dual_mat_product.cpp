#include "kernel/dual_mat_product.h"

#include <algorithm>
#include <cstdint>

namespace {

// Makes room for the stamps of one output entry (1 for its sum, 2 per product): every mark is
// cleared when the counter could wrap before the entry is done, so a stale mark never matches.
constexpr uint32_t kStampsPerEntry = 9;
void reserveStamps(DenseProductBuffers& buffers) {
  if (buffers.stamp > UINT32_MAX - kStampsPerEntry) {
    std::fill(buffers.productMark.begin(), buffers.productMark.end(), 0u);
    std::fill(buffers.sumMark.begin(), buffers.sumMark.end(), 0u);
    buffers.stamp = 0;
  }
}

// A stamp that no mark holds (after reserveStamps for the entry).
uint32_t nextStamp(DenseProductBuffers& buffers) { return ++buffers.stamp; }

// One past the largest gradient index of the matrix's entries; -1 when an index is negative.
int32_t indexBound(const DualMat4& m) {
  int32_t bound = 0;
  for (const SparseDual& d : m.e) {
    const SparseGradient& g = d.gradient;
    if (g.count == 0) continue;
    if (g.indexData()[0] < 0) return -1;
    bound = std::max(bound, g.indexData()[g.count - 1] + 1);
  }
  return bound;
}

// The running sum of one output entry: sum[i] := p + sum[i] where it holds i, else sum[i] := p,
// as the in-place gradient sum of operator+= does.
struct EntrySum {
  DenseProductBuffers& buffers;
  uint32_t stamp;
  int32_t lo, hi;

  void add(int32_t i, float p) {
    if (buffers.sumMark[i] == stamp) {
      buffers.sum[i] = p + buffers.sum[i];
      return;
    }
    buffers.sum[i] = p;
    buffers.sumMark[i] = stamp;
    lo = std::min(lo, i);
    hi = std::max(hi, i);
  }
};

// sum += x * y for the gradients: the product rule's terms y.value * x.g and x.value * y.g, at an
// index held by both (y.value * x.g) + (x.value * y.g), as combineGradientsInto forms them.
void addProductGradient(const SparseDual& x, const SparseDual& y, EntrySum& sum) {
  const int32_t* xi = x.gradient.indexData();
  const float* xv = x.gradient.valueData();
  const int32_t* yi = y.gradient.indexData();
  const float* yv = y.gradient.valueData();
  // A constant factor (the rest-pose inverse, the offsets and last rows) contributes one term.
  if (y.gradient.count == 0) {
    for (int32_t k = 0; k < x.gradient.count; ++k) sum.add(xi[k], y.value * xv[k]);
    return;
  }
  if (x.gradient.count == 0) {
    for (int32_t k = 0; k < y.gradient.count; ++k) sum.add(yi[k], x.value * yv[k]);
    return;
  }
  DenseProductBuffers& b = sum.buffers;
  const uint32_t inY = nextStamp(b), inBoth = nextStamp(b);
  for (int32_t k = 0; k < y.gradient.count; ++k) {
    b.product[yi[k]] = x.value * yv[k];
    b.productMark[yi[k]] = inY;
  }
  for (int32_t k = 0; k < x.gradient.count; ++k) {
    const int32_t i = xi[k];
    float p = y.value * xv[k];
    if (b.productMark[i] == inY) {
      p = p + b.product[i];
      b.productMark[i] = inBoth;
    }
    sum.add(i, p);
  }
  for (int32_t k = 0; k < y.gradient.count; ++k)
    if (b.productMark[yi[k]] != inBoth) sum.add(yi[k], b.product[yi[k]]);
}

}  // namespace

void multiplyDense(const DualMat4& a, const DualMat4& b, DenseProductBuffers& buffers, DualMat4& out) {
  const int32_t boundA = indexBound(a), boundB = indexBound(b);
  if (boundA < 0 || boundB < 0) {
    out = a * b;
    return;
  }
  const size_t n = static_cast<size_t>(std::max(boundA, boundB));
  if (buffers.sum.size() < n) {
    buffers.product.resize(n);
    buffers.sum.resize(n);
    buffers.productMark.resize(n, 0u);
    buffers.sumMark.resize(n, 0u);
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The accumulator of operator*: the constant 0, then += a(r, i) b(i, c) for i ascending.
      float value = 0.0f;
      reserveStamps(buffers);
      EntrySum sum{buffers, nextStamp(buffers), INT32_MAX, -1};
      for (int i = 0; i < 4; ++i) {
        const SparseDual& x = a.e[r * 4 + i];
        const SparseDual& y = b.e[i * 4 + c];
        value = value + x.value * y.value;
        addProductGradient(x, y, sum);
      }
      // The held indices in increasing order, into lists grown as appending them would grow them.
      SparseDual& o = out.e[r * 4 + c];
      o.value = value;
      SparseGradient& g = o.gradient;
      g.setWrittenCount(0);
      int32_t n = 0;
      for (int32_t i = sum.lo; i <= sum.hi; ++i) n += buffers.sumMark[i] == sum.stamp;
      g.indices.items.growAsAppending(static_cast<size_t>(n));
      g.values.items.growAsAppending(static_cast<size_t>(n));
      int32_t* gi = g.indices.items.first;
      float* gv = g.values.items.first;
      n = 0;
      for (int32_t i = sum.lo; i <= sum.hi; ++i)
        if (buffers.sumMark[i] == sum.stamp) {
          gi[n] = i;
          gv[n++] = buffers.sum[i];
        }
      g.setWrittenCount(n);
    }
}
