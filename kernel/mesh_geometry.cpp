/*
 * Computes per-simplex measures in double precision from a vertex matrix and an index matrix.
 * squared_edge_lengths feeds simplex_edge_lengths, whose triangle lengths feed double_area;
 * double_area sorts each row in descending order with sort_rows and then applies Kahan's form of
 * Heron's formula. The tetrahedron routines chain the same way: tet_face_areas gathers each face's
 * three length columns and reuses double_area, and tet_dihedral_angles combines those areas with
 * the lengths. The triangle, area and three-entry sort loops go through parallel_for, with each
 * call writing only its own row; the angle and volume loops run serially.
 */
#include "kernel/mesh_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "kernel/worker_pool.h"

namespace {

// |V(a) - V(b)|^2, summed over the columns in order (0 when V has no columns).
double squaredDistance(const Eigen::MatrixXd& V, int a, int b) {
  // The sum runs over however many columns V has, so 2D and 3D positions both work.
  double sum = 0.0;
  for (Eigen::Index c = 0; c < V.cols(); ++c) {
    const double d = V(a, c) - V(b, c);
    sum += d * d;
  }
  return sum;
}

// Orders positions by their values; a NaN sorts after every number, so the order stays a strict
// weak ordering (which the standard sort needs to stay inside its range) whatever the input holds.
struct IndexValueLess {
  const std::vector<double>& values;
  bool operator()(int x, int y) const {
    const double a = values[x];
    const double b = values[y];
    // A NaN is never less than anything, and every number is less than a NaN, so values {3, NaN,
    // 1} give the order {2, 0, 1}.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  }
};

// Entry j of the row (dim != 1) or column (dim == 1) `outer` of M.
template <class M>
auto entry(M& m, int dim, Eigen::Index outer, Eigen::Index j) -> decltype(m(0, 0)) {
  // On a non-const matrix this returns a reference, so callers can write through it into Y and IX.
  return dim == 1 ? m(j, outer) : m(outer, j);
}

// Y = X and IX = the position of every entry within its row (or column).
void presetSort(const Eigen::MatrixXd& X, int dim, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX) {
  Y = X;
  IX.resize(X.rows(), X.cols());
  // Identity positions: with dim 2, a row of three entries gets IX = 0, 1, 2, which the
  // compare-and-swap steps then permute along with Y.
  for (Eigen::Index c = 0; c < X.cols(); ++c)
    for (Eigen::Index r = 0; r < X.rows(); ++r) IX(r, c) = static_cast<int>(dim == 1 ? r : c);
}

}  // namespace

void squared_edge_lengths(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& L) {
  const int m = static_cast<int>(F.rows());
  switch (F.cols()) {
    case 2:
      L.resize(m, 1);
      // Distance is symmetric, so the corner order within each edge does not matter.
      for (int i = 0; i < m; ++i) L(i, 0) = squaredDistance(V, F(i, 1), F(i, 0));
      return;
    case 3: {
      L.resize(m, 3);
      auto squared_edge_lengths_triangle_row = [&V, &F, &L](int i) {
        L(i, 0) = squaredDistance(V, F(i, 1), F(i, 2));
        L(i, 1) = squaredDistance(V, F(i, 2), F(i, 0));
        L(i, 2) = squaredDistance(V, F(i, 0), F(i, 1));
      };
      // Each call writes only row i of L and only reads V and F, so rows may run on any thread.
      parallel_for(m, 1000, squared_edge_lengths_triangle_row);
      return;
    }
    case 4: {
      L.resize(m, 6);
      auto squared_edge_lengths_tet_row = [&V, &F, &L](int i) {
        // Columns j and j + 3 share no corner; for example (3, 0) and (1, 2).
        L(i, 0) = squaredDistance(V, F(i, 3), F(i, 0));
        L(i, 1) = squaredDistance(V, F(i, 3), F(i, 1));
        L(i, 2) = squaredDistance(V, F(i, 3), F(i, 2));
        L(i, 3) = squaredDistance(V, F(i, 1), F(i, 2));
        L(i, 4) = squaredDistance(V, F(i, 2), F(i, 0));
        L(i, 5) = squaredDistance(V, F(i, 0), F(i, 1));
      };
      parallel_for(m, 1000, squared_edge_lengths_tet_row);
      return;
    }
    default:
      // L keeps whatever size and contents it had before the call.
      std::cerr << "squared_edge_lengths: Error: Simplex size (" << F.cols() << ") not supported" << std::endl;
  }
}

void simplex_edge_lengths(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& L) {
  squared_edge_lengths(V, F, L);
  // Works element-wise, so any column count that squared_edge_lengths produced is kept; a squared
  // length of 25 becomes 5.
  L = L.array().sqrt().matrix();
}

void double_area(const Eigen::MatrixXd& l, double nanReplacement, Eigen::MatrixXd& dblA) {
  Eigen::MatrixXd Y;
  Eigen::MatrixXi IX;
  // Descending order gives a >= b >= c. Example 3, 4, 5 sorts to a = 5, b = 4, c = 3, and the
  // product is 24 * 4 * 6 = 576, so the value is 0.5 * 24 = 12, twice the area of 6.
  sort_rows(l, 2, false, Y, IX);
  const int64_t m = Y.rows();
  dblA.resize(m, 1);
  auto heron_double_area_row = [&Y, &dblA, nanReplacement](int64_t i) {
    const double a = Y(i, 0);
    const double b = Y(i, 1);
    const double c = Y(i, 2);
    // Kahan's arrangement needs a >= b >= c and exactly these parentheses to stay accurate for
    // needle-shaped triangles; rounded lengths that break the triangle inequality give sqrt(< 0) = NaN.
    const double value = 0.5 * std::sqrt(((c - (a - b)) * (a + (b + c))) * (c + (a - b)) * (a + (b - c)));
    dblA(i, 0) = std::isnan(value) ? nanReplacement : value;
  };
  parallel_for(m, 1000, heron_double_area_row);
}

void sort_rows(const Eigen::MatrixXd& X, int dim, bool ascending, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX) {
  // inner is the number of entries being sorted together; it is the row length for dim 2 and the
  // column length for dim 1.
  const Eigen::Index inner = dim == 1 ? X.rows() : X.cols();
  if (inner == 2) return sort_rows2(X, dim, ascending, Y, IX);
  if (inner == 3) return sort_rows3(X, dim, ascending, Y, IX);
  Y.resize(X.rows(), X.cols());
  IX.resize(X.rows(), X.cols());
  const Eigen::Index outer = dim == 1 ? X.cols() : X.rows();
  std::vector<double> values(inner);
  std::vector<int> order(inner);
  for (Eigen::Index o = 0; o < outer; ++o) {
    for (Eigen::Index j = 0; j < inner; ++j) values[j] = entry(X, dim, o, j);
    std::iota(order.begin(), order.end(), 0);
    // std::sort is not stable, so in this general path equal values may come out in either order.
    std::sort(order.begin(), order.end(), IndexValueLess{values});
    // Reversing the ascending order also moves NaNs to the front and reverses the order of ties.
    if (!ascending) std::reverse(order.begin(), order.end());
    for (Eigen::Index j = 0; j < inner; ++j) {
      entry(Y, dim, o, j) = values[order[j]];
      entry(IX, dim, o, j) = order[j];
    }
  }
}

void sort_rows2(const Eigen::MatrixXd& X, int dim, bool ascending, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX) {
  presetSort(X, dim, Y, IX);
  const Eigen::Index outer = dim == 1 ? X.cols() : X.rows();
  for (Eigen::Index o = 0; o < outer; ++o) {
    double& a = entry(Y, dim, o, 0);
    double& b = entry(Y, dim, o, 1);
    // The comparison is strict, so an equal pair stays in place; any comparison with a NaN is
    // false, so a pair holding a NaN is not swapped.
    if (ascending ? a > b : a < b) {
      std::swap(a, b);
      std::swap(entry(IX, dim, o, 0), entry(IX, dim, o, 1));
    }
  }
}

void sort_rows3(const Eigen::MatrixXd& X, int dim, bool ascending, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX) {
  presetSort(X, dim, Y, IX);
  const int outer = static_cast<int>(dim == 1 ? X.cols() : X.rows());
  // A fixed network of three compare-and-swap steps; equal entries are never swapped.
  auto sort3_row = [&Y, &IX, dim, ascending](int i) {
    double& a = entry(Y, dim, i, 0);
    double& b = entry(Y, dim, i, 1);
    double& c = entry(Y, dim, i, 2);
    int& ia = entry(IX, dim, i, 0);
    int& ib = entry(IX, dim, i, 1);
    int& ic = entry(IX, dim, i, 2);
    auto outOfOrder = [ascending](double x, double y) { return ascending ? x > y : x < y; };
    // Descending trace of (1, 3, 2): the first swap gives (3, 1, 2) with IX (1, 0, 2); the second
    // gives (3, 2, 1) with IX (1, 2, 0); the third test finds 3 before 2 already in order.
    if (outOfOrder(a, b)) {
      std::swap(a, b);
      std::swap(ia, ib);
    }
    if (outOfOrder(b, c)) {
      std::swap(b, c);
      std::swap(ib, ic);
      if (outOfOrder(a, b)) {
        std::swap(a, b);
        std::swap(ia, ib);
      }
    }
  };
  // Rows are independent; the threshold is higher than in the other loops because each row costs
  // only three comparisons.
  parallel_for(outer, 16000, sort3_row);
}

void tet_face_areas(const Eigen::MatrixXd& l, double nanReplacement, Eigen::MatrixXd& A) {
  // Face k uses the three edges that avoid corner k; face 0 spans corners 1, 2, 3, so it uses
  // columns (3, 1), (3, 2) and (1, 2), which are 1, 2 and 3.
  static const int faceEdges[4][3] = {{1, 2, 3}, {0, 2, 4}, {0, 1, 5}, {3, 4, 5}};
  const Eigen::Index m = l.rows();
  A.resize(m, 4);
  Eigen::MatrixXd faceLengths(m, 3);
  Eigen::MatrixXd dblA;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 3; ++j) faceLengths.col(j) = l.col(faceEdges[k][j]);
    // dblA is resized on every call and reused across the four faces.
    double_area(faceLengths, nanReplacement, dblA);
    A.col(k) = 0.5 * dblA.col(0);
  }
}

void tet_face_areas(const Eigen::MatrixXd& l, Eigen::MatrixXd& A) {
  tet_face_areas(l, std::numeric_limits<double>::quiet_NaN(), A);
}

void tet_dihedral_angles(const Eigen::MatrixXd& l, const Eigen::MatrixXd& A, Eigen::MatrixXd& theta,
                         Eigen::MatrixXd& cosTheta) {
  // The two faces that contain edge j.
  static const int edgeFaces[6][2] = {{1, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
  const Eigen::Index m = l.rows();
  theta.resize(m, 6);
  cosTheta.resize(m, 6);
  for (Eigen::Index i = 0; i < m; ++i) {
    for (int j = 0; j < 6; ++j) {
      // col % 6 wraps the index, so for edge j the column j + 3 is its opposite edge and the
      // others cycle through the remaining four.
      auto sq = [&l, i](int col) { return l(i, col % 6) * l(i, col % 6); };
      const double outer = (sq(j + 1) + sq(j + 4)) - (sq(j + 2) + sq(j + 5));
      const double h2 = (4.0 * sq(j) * sq(j + 3) - outer * outer) * 0.0625;
      const double ap = A(i, edgeFaces[j][0]);
      const double aq = A(i, edgeFaces[j][1]);
      // This is h2 = ap^2 + aq^2 - 2 ap aq cos solved for the cosine, with h2 = (4 l_j^2 l_{j+3}^2
      // - outer^2) / 16.
      cosTheta(i, j) = (h2 - ap * ap - aq * aq) / (-2.0 * ap * aq);
      theta(i, j) = std::acos(cosTheta(i, j));
    }
  }
}

void tet_volumes(const Eigen::MatrixXd& l, Eigen::MatrixXd& vol) {
  const Eigen::Index m = l.rows();
  vol.resize(m, 1);
  for (Eigen::Index i = 0; i < m; ++i) {
    // u, v and w are the edges at corner 3 (columns 0 to 2); U, V and W are their opposite edges.
    const double u = l(i, 0), v = l(i, 1), w = l(i, 2), U = l(i, 3), V = l(i, 4), W = l(i, 5);
    const double X = (w - U + v) * (U + v + w);
    const double x = (U - v + w) * (v - w + U);
    const double Y = (u - V + w) * (V + w + u);
    const double y = (V - w + u) * (w - u + V);
    const double Z = (v - W + u) * (W + u + v);
    const double z = (W - u + v) * (u - v + W);
    const double a = std::sqrt(x * Y * Z);
    const double b = std::sqrt(y * Z * X);
    const double c = std::sqrt(z * X * Y);
    const double d = std::sqrt(x * y * z);
    // With all six lengths equal to 1: X = Y = Z = 3 and x = y = z = 1, so a = b = c = 3 and d =
    // 1. The product is 4 * 4 * 4 * 8 = 512, and sqrt(512) / 192 is about 0.11785, which equals 1
    // / (6 sqrt 2).
    vol(i, 0) = std::sqrt((-a + b + c + d) * (a - b + c + d) * (a + b - c + d) * (a + b + c - d)) / (192.0 * u * v * w);
  }
}
