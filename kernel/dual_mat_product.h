// The 4x4 SparseDual matrix product of dual_vec.h formed in dense buffers indexed by parameter:
// the same roundings, values and gradient index sets, without merging sorted index lists.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/dual_vec.h"

// Scratch of multiplyDense, by parameter index: one product's gradient and the running sum's,
// each with a mark telling which indices the current product or sum holds. Reused across calls;
// one per thread.
struct DenseProductBuffers {
  std::vector<float> product, sum;
  std::vector<uint32_t> productMark, sumMark;
  uint32_t stamp = 0;
};

// out = a * b exactly as operator* forms it (every entry the same float, every gradient the same
// indices in the same order); out may not be a or b.
void multiplyDense(const DualMat4& a, const DualMat4& b, DenseProductBuffers& buffers, DualMat4& out);
