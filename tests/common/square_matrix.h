// Row-major square matrices of doubles, for reference computations in tests.
#pragma once

#include <array>
#include <cstddef>

template <size_t N>
using SquareMatrix = std::array<double, N * N>;

// The product a b of two row-major N x N matrices, each sum taken in ascending order.
template <size_t N>
SquareMatrix<N> multiply(const SquareMatrix<N>& a, const SquareMatrix<N>& b) {
  SquareMatrix<N> r{};
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j)
      for (size_t k = 0; k < N; ++k) r[i * N + j] += a[i * N + k] * b[k * N + j];
  return r;
}
