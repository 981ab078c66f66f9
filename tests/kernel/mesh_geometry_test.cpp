/*
 * Tests the per-row mesh measures of kernel/mesh_geometry.h. These are squared_edge_lengths and
 * simplex_edge_lengths, with their column order for edges, triangles and tetrahedra, and
 * double_area by Heron's rule with a replacement value for impossible sides. The tests also cover
 * sort_rows along rows and columns, and tetrahedron face areas, dihedral angles and volumes
 * checked against direct vector geometry. The last test runs every measure on 8 pool threads and
 * requires the result to match, bit for bit, the same rows computed in small serial pieces. The
 * random vertices and simplices use fixed seeds, so every run sees the same data.
 */
#include "kernel/mesh_geometry.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "kernel/worker_pool.h"

namespace {

const double kNaN = std::nan("");

// Rows [begin, end) of M.
template <class M>
M rows(const M& m, Eigen::Index begin, Eigen::Index end) {
  // middleRows takes a start and a count, so the count is end - begin.
  return m.middleRows(begin, end - begin);
}

// True when a and b have the same shape and the same bits in every entry.
bool bitIdentical(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Eigen::Index i = 0; i < a.size(); ++i)
    if (std::memcmp(a.data() + i, b.data() + i, sizeof(double)) != 0) return false;
  return true;
}

Eigen::MatrixXd randomVertices(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::MatrixXd V(n, 3);
  // The generator fills the column-major storage directly, so every coordinate is uniform in [-1,
  // 1).
  for (Eigen::Index i = 0; i < V.size(); ++i) V.data()[i] = u(rng);
  return V;
}

Eigen::MatrixXi randomSimplices(int m, int k, int n, unsigned seed) {
  std::mt19937 rng(seed);
  // Indices are drawn independently, so a simplex may repeat a vertex; the parallel comparison
  // does not mind this.
  std::uniform_int_distribution<int> u(0, n - 1);
  Eigen::MatrixXi F(m, k);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < k; ++j) F(i, j) = u(rng);
  return F;
}

TEST(SquaredEdgeLengths, ColumnOrderOfEachSimplexKind) {
  Eigen::MatrixXd V(4, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3;
  Eigen::MatrixXd L;
  Eigen::MatrixXi tri(1, 3);
  tri << 0, 1, 2;
  squared_edge_lengths(V, tri, L);
  // Column j is the edge opposite corner j: (1,2) has squared length 2, (2,0) has 1, and (0,1) has
  // 1.
  EXPECT_EQ(L, (Eigen::MatrixXd(1, 3) << 2, 1, 1).finished());
  Eigen::MatrixXi edge(1, 2);
  edge << 3, 1;
  squared_edge_lengths(V, edge, L);
  // From (0,0,3) to (1,0,0) the squared length is 1 + 0 + 9 = 10, stored in a single column.
  EXPECT_EQ(L, (Eigen::MatrixXd(1, 1) << 10).finished());
  Eigen::MatrixXi tet(1, 4);
  tet << 0, 1, 2, 3;
  squared_edge_lengths(V, tet, L);  // (3,0), (3,1), (3,2), (1,2), (2,0), (0,1)
  // From the pairs listed: (3,0) = 9, (3,1) = (3,2) = 1 + 9 = 10, (1,2) = 2, and (2,0) = (0,1) =
  // 1.
  EXPECT_EQ(L, (Eigen::MatrixXd(1, 6) << 9, 10, 10, 2, 1, 1).finished());
  simplex_edge_lengths(V, tet, L);
  EXPECT_DOUBLE_EQ(L(0, 1), std::sqrt(10.0));

  // An empty face list still yields 3 columns, so the width follows the simplex size.
  Eigen::MatrixXi none(0, 3);
  squared_edge_lengths(V, none, L);
  EXPECT_EQ(L.rows(), 0);
  EXPECT_EQ(L.cols(), 3);
}

TEST(SquaredEdgeLengths, UnsupportedSimplexSizeLeavesOutput) {
  Eigen::MatrixXd V = randomVertices(6, 1);
  Eigen::MatrixXi F = randomSimplices(2, 5, 6, 2);
  // L is preset to 7s so the test can check that an unsupported simplex size leaves it untouched.
  Eigen::MatrixXd L = Eigen::MatrixXd::Constant(2, 2, 7.0);
  ::testing::internal::CaptureStderr();
  squared_edge_lengths(V, F, L);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "squared_edge_lengths: Error: Simplex size (5) not supported\n");
  EXPECT_EQ(L, Eigen::MatrixXd::Constant(2, 2, 7.0));
}

TEST(DoubleArea, HeronCases) {
  Eigen::MatrixXd l(9, 3);
  // The rows are four orderings of 3-4-5, an equilateral unit triangle, the collinear sides 2-1-1,
  // the impossible sides 3-1-1 and 1-3-1, and a NaN side.
  l << 3, 4, 5, 5, 3, 4, 4, 5, 3, 5, 4, 3, 1, 1, 1, 2, 1, 1, 3, 1, 1, 1, 3, 1, kNaN, 1, 1;
  Eigen::MatrixXd dblA;
  double_area(l, -7.0, dblA);
  ASSERT_EQ(dblA.rows(), 9);
  ASSERT_EQ(dblA.cols(), 1);
  // A 3-4-5 triangle has area 6, so its double area is 12 in every order of the sides.
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(dblA(i), 12.0);
  EXPECT_DOUBLE_EQ(dblA(4), 0.5 * std::sqrt(3.0));
  EXPECT_EQ(dblA(5), 0.0);   // collinear corners
  EXPECT_EQ(dblA(6), -7.0);  // breaks the triangle inequality: the replacement value
  EXPECT_EQ(dblA(7), -7.0);
  EXPECT_EQ(dblA(8), -7.0);  // a NaN length
  double_area(Eigen::MatrixXd(0, 3), 0.0, dblA);
  EXPECT_EQ(dblA.rows(), 0);
}

TEST(DoubleArea, NeedleTriangleStaysAccurate) {
  // Sides 1, 1 and 1e-9: the naive Heron product cancels catastrophically, Kahan's form does not.
  const double c = 1e-9;
  Eigen::MatrixXd l(1, 3);
  l << 1, c, 1;
  Eigen::MatrixXd dblA;
  double_area(l, 0.0, dblA);
  // For sides 1, c, 1 the double area is the base c times the height sqrt(1 - c^2 / 4).
  const double exact = c * std::sqrt(1.0 - c * c / 4.0);  // base c, height sqrt(1 - c^2 / 4)
  EXPECT_NEAR(dblA(0), exact, 1e-15 * exact * 1e3);
}

struct SortCase {
  Eigen::RowVector3d in;
  bool ascending;
  Eigen::RowVector3d out;
  Eigen::RowVector3i ix;
};

TEST(SortRows, ThreeEntryRowsKeepTies) {
  // IX gives the original column of each sorted entry, and equal values keep their original order.
  // For example, (2,1,1) ascending becomes (1,1,2) with IX (1,2,0).
  const SortCase cases[] = {
      {{1, 3, 2}, false, {3, 2, 1}, {1, 2, 0}}, {{2, 2, 1}, false, {2, 2, 1}, {0, 1, 2}},
      {{3, 1, 2}, true, {1, 2, 3}, {1, 2, 0}},  {{1, 1, 1}, true, {1, 1, 1}, {0, 1, 2}},
      {{2, 1, 1}, true, {1, 1, 2}, {1, 2, 0}},  {{1, 2, 3}, false, {3, 2, 1}, {2, 1, 0}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << (c.ascending ? " ascending" : " descending"));
    Eigen::MatrixXd Y;
    Eigen::MatrixXi IX;
    sort_rows(Eigen::MatrixXd(c.in), 2, c.ascending, Y, IX);
    EXPECT_EQ(Eigen::MatrixXd(c.out), Y);
    EXPECT_EQ(Eigen::MatrixXi(c.ix), IX);
  }
}

// With dim 1 each column is sorted down the rows. Column 0 (3,1,2) becomes (1,2,3) with IX
// (1,2,0), and the all-ones column keeps IX (0,1,2).
TEST(SortRows, ColumnsWithDimOne) {
  Eigen::MatrixXd X(3, 3);
  X << 3, 1, 5, 1, 1, 4, 2, 1, 6;
  Eigen::MatrixXd Y;
  Eigen::MatrixXi IX;
  sort_rows(X, 1, true, Y, IX);
  EXPECT_EQ(Y, (Eigen::MatrixXd(3, 3) << 1, 1, 4, 2, 1, 5, 3, 1, 6).finished());
  EXPECT_EQ(IX, (Eigen::MatrixXi(3, 3) << 1, 0, 1, 2, 1, 0, 0, 2, 2).finished());
}

TEST(SortRows, TwoEntryAndGeneralPaths) {
  Eigen::MatrixXd X2(2, 2);
  X2 << 2, 1, 1, 2;
  Eigen::MatrixXd Y;
  Eigen::MatrixXi IX;
  sort_rows(X2, 2, true, Y, IX);
  EXPECT_EQ(Y, (Eigen::MatrixXd(2, 2) << 1, 2, 1, 2).finished());
  EXPECT_EQ(IX, (Eigen::MatrixXi(2, 2) << 1, 0, 0, 1).finished());
  sort_rows(X2, 1, false, Y, IX);
  EXPECT_EQ(Y, (Eigen::MatrixXd(2, 2) << 2, 2, 1, 1).finished());
  EXPECT_EQ(IX, (Eigen::MatrixXi(2, 2) << 0, 1, 1, 0).finished());

  // These rows have five entries, and row 1 holds a NaN at column 2.
  Eigen::MatrixXd X5(2, 5);
  X5 << 4, 0, 3, 1, 2, -1, 7, kNaN, 2, 0;
  sort_rows(X5, 2, false, Y, IX);
  EXPECT_EQ(Y.row(0), (Eigen::RowVectorXd(5) << 4, 3, 2, 1, 0).finished());
  EXPECT_EQ(IX.row(0), (Eigen::RowVectorXi(5) << 0, 2, 4, 3, 1).finished());
  // Every sorted entry must equal the original entry its index points to, unless it is the NaN.
  for (int j = 0; j < 5; ++j) EXPECT_TRUE(Y(1, j) == X5(1, IX(1, j)) || std::isnan(Y(1, j)));
  EXPECT_EQ(IX(1, 0), 2);  // a NaN is ordered after every number, so it leads a descending row
}

TEST(TetMeasures, RegularTetrahedron) {
  // Six unit edges make a regular tetrahedron, with face area sqrt(3)/4, dihedral cosine 1/3 and
  // volume 1/(6 sqrt 2).
  Eigen::MatrixXd l = Eigen::MatrixXd::Ones(1, 6);
  Eigen::MatrixXd A, theta, cosTheta, vol;
  tet_face_areas(l, A);
  // The dihedral angles take the face areas A computed by the call before them, so the two calls
  // must run in this order.
  tet_dihedral_angles(l, A, theta, cosTheta);
  tet_volumes(l, vol);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(A(0, k), std::sqrt(3.0) / 4.0, 1e-15);
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(cosTheta(0, j), 1.0 / 3.0, 1e-14);
    EXPECT_NEAR(theta(0, j), std::acos(1.0 / 3.0), 1e-14);
  }
  EXPECT_NEAR(vol(0), 1.0 / (6.0 * std::sqrt(2.0)), 1e-15);
}

TEST(TetMeasures, MatchIndependentVectorComputation) {
  const Eigen::MatrixXd V = randomVertices(40, 5);
  Eigen::MatrixXi F(10, 4);
  // Each tetrahedron uses its own four vertices, so no two share a corner.
  for (int i = 0; i < 10; ++i) F.row(i) << 4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3;
  Eigen::MatrixXd l, A, theta, cosTheta, vol;
  simplex_edge_lengths(V, F, l);
  tet_face_areas(l, A);
  tet_dihedral_angles(l, A, theta, cosTheta);
  tet_volumes(l, vol);
  // This is the same edge order as the tetrahedron columns of squared_edge_lengths.
  const int edges[6][2] = {{3, 0}, {3, 1}, {3, 2}, {1, 2}, {2, 0}, {0, 1}};
  for (int i = 0; i < 10; ++i) {
    Eigen::Vector3d P[4];
    for (int k = 0; k < 4; ++k) P[k] = V.row(F(i, k)).transpose();
    // The volume is the absolute scalar triple product of three edge vectors divided by 6.
    const double volume = std::abs((P[1] - P[0]).cross(P[2] - P[0]).dot(P[3] - P[0])) / 6.0;
    EXPECT_NEAR(vol(i), volume, 1e-9 * (1 + volume)) << i;
    for (int k = 0; k < 4; ++k) {  // face k: the three corners other than k
      const Eigen::Vector3d a = P[(k + 1) % 4], b = P[(k + 2) % 4], c = P[(k + 3) % 4];
      EXPECT_NEAR(A(i, k), 0.5 * (b - a).cross(c - a).norm(), 1e-9) << i << " face " << k;
    }
    for (int j = 0; j < 6; ++j) {
      // Interior dihedral angle at edge (p, q): between the two other corners projected onto the
      // plane orthogonal to the edge.
      const Eigen::Vector3d p = P[edges[j][0]], q = P[edges[j][1]];
      int others[2], n = 0;
      for (int k = 0; k < 4; ++k)
        if (k != edges[j][0] && k != edges[j][1]) others[n++] = k;
      const Eigen::Vector3d e = (q - p).normalized();
      Eigen::Vector3d u = P[others[0]] - p, w = P[others[1]] - p;
      u -= u.dot(e) * e;
      w -= w.dot(e) * e;
      const double angle = std::acos(u.normalized().dot(w.normalized()));
      EXPECT_NEAR(theta(i, j), angle, 1e-6) << i << " edge " << j;
    }
  }
}

// The rows are split into pieces below every threshold (serial, in order on this thread) and
// compared with one call over all rows on 8 threads: the results must agree bit for bit.
TEST(MeshGeometryParallel, BitIdenticalToSerialPieces) {
  // The reference results are computed once over all rows with 8 pool threads.
  worker_pool_set_threads(8);
  const int n = 3000, m = 17000;
  const Eigen::MatrixXd V = randomVertices(n, 11);
  const Eigen::MatrixXi T = randomSimplices(m, 3, n, 12);
  const Eigen::MatrixXi Tet = randomSimplices(2500, 4, n, 13);

  Eigen::MatrixXd l2, dblA, sorted, tetL2;
  Eigen::MatrixXi ix;
  squared_edge_lengths(V, T, l2);
  const Eigen::MatrixXd l = l2.array().sqrt().matrix();
  double_area(l, 0.0, dblA);
  sort_rows(l, 2, false, sorted, ix);
  squared_edge_lengths(V, Tet, tetL2);
  worker_pool_set_threads(0);

  Eigen::MatrixXd l2s(m, 3), dblAs(m, 1), sorteds(m, 3), tetL2s(Tet.rows(), 6);
  Eigen::MatrixXi ixs(m, 3);
  // With 17000 rows this gives 18 pieces of 999 rows, and the last piece has 17000 - 16983 = 17
  // rows.
  for (int begin = 0; begin < m; begin += 999) {
    const int end = std::min(m, begin + 999);
    Eigen::MatrixXd piece;
    Eigen::MatrixXi pieceIx;
    squared_edge_lengths(V, rows(T, begin, end), piece);
    l2s.middleRows(begin, end - begin) = piece;
    double_area(rows(l, begin, end), 0.0, piece);
    dblAs.middleRows(begin, end - begin) = piece;
    sort_rows(rows(l, begin, end), 2, false, piece, pieceIx);
    sorteds.middleRows(begin, end - begin) = piece;
    ixs.middleRows(begin, end - begin) = pieceIx;
    // The 2500 tetrahedra span only the first three pieces; the third is cut at row 2500, leaving
    // 502 rows.
    if (begin < Tet.rows()) {
      const int tetEnd = std::min<int>(Tet.rows(), end);
      squared_edge_lengths(V, rows(Tet, begin, tetEnd), piece);
      tetL2s.middleRows(begin, tetEnd - begin) = piece;
    }
  }
  EXPECT_TRUE(bitIdentical(l2, l2s));
  EXPECT_TRUE(bitIdentical(dblA, dblAs));
  EXPECT_TRUE(bitIdentical(sorted, sorteds));
  EXPECT_EQ(ix, ixs);
  EXPECT_TRUE(bitIdentical(tetL2, tetL2s));
}

}  // namespace
