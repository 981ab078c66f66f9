#include "kernel/linalg.h"

#include <cmath>
#include <utility>

#include "kernel/c_locale.h"

namespace {

// In-place Gauss-Jordan inverse of the N x N row-major matrix a, full pivoting, no singularity test.
template <int N>
void gaussJordanInvert(Mat<float, N, N>& a) {
  bool used[N] = {};
  int pivotRows[N];
  int pivotCols[N];
  int row = 0;  // the pivot row and column persist across passes: an all-zero candidate set keeps them
  int col = 0;
  for (int pass = 0; pass < N; ++pass) {
    float best = 0.0f;
    for (int r = 0; r < N; ++r) {
      if (used[r]) continue;
      for (int c = 0; c < N; ++c) {
        if (used[c]) continue;
        const float magnitude = std::fabs(a(r, c));
        if (magnitude > best) {  // strictly greater: the first maximum in row-major order wins
          best = magnitude;
          row = r;
          col = c;
        }
      }
    }
    used[col] = true;
    if (row != col)
      for (int c = 0; c < N; ++c) std::swap(a(row, c), a(col, c));
    pivotRows[pass] = row;
    pivotCols[pass] = col;
    const float p = 1.0f / a(col, col);
    a(col, col) = 1.0f;
    for (int c = 0; c < N; ++c) a(col, c) *= p;
    for (int r = 0; r < N; ++r) {
      if (r == col) continue;
      const float f = a(r, col);
      a(r, col) = 0.0f;
      for (int c = 0; c < N; ++c) a(r, c) -= a(col, c) * f;
    }
  }
  for (int pass = N - 1; pass >= 0; --pass) {
    if (pivotRows[pass] == pivotCols[pass]) continue;
    for (int r = 0; r < N; ++r) std::swap(a(r, pivotRows[pass]), a(r, pivotCols[pass]));
  }
}

// Writes the R x C row-major values of m in the calibration text format.
bool writeMatrixValues(FILE* file, const float* values, int rows, int cols) {
  CLocaleScope scope;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c)
      if (std::fprintf(file, "%e ", static_cast<double>(values[r * cols + c])) < 0) return false;
    if (std::fputs("\n", file) == EOF) return false;
  }
  return std::fputs("\n", file) != EOF;
}

}  // namespace

Mat3 invert3x3(const Mat3& m) {
  Mat3 result = m;
  gaussJordanInvert<3>(result);
  return result;
}

Mat4 invert4x4(const Mat4& m) {
  Mat4 result = m;
  gaussJordanInvert<4>(result);
  return result;
}

bool writeMatrix3x3(FILE* file, const Mat3& m) { return writeMatrixValues(file, m.e, 3, 3); }

bool writeMatrix3x4(FILE* file, const Mat34& m) { return writeMatrixValues(file, m.e, 3, 4); }

bool readMatrix3x4(FILE* file, Mat34* m) {
  CLocaleScope scope;
  Mat34 local;
  for (int i = 0; i < 12; ++i)
    if (std::fscanf(file, "%f", &local.e[i]) != 1) return false;
  if (m) *m = local;
  return true;
}

bool solveQuadratic(float a, float b, float c, float& x0, float& x1) {
  const float d = b * b - (a * 4.0f) * c;
  if (!(d >= 0.0f)) return false;  // negative or NaN
  // The root of larger magnitude first, without cancellation; the other one from x0 * x1 = c / a.
  const float q = b >= 0.0f ? -0.5f * b - 0.5f * std::sqrt(d) : -0.5f * (b - std::sqrt(d));
  float r0 = q / a;
  float r1 = c / q;
  if (r0 > r1) std::swap(r0, r1);
  x0 = r0;
  x1 = r1;
  return true;
}
