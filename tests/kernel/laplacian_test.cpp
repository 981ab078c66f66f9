/*
 * Checks cotangent_laplacian and cotmatrix_entries against a dense matrix built triangle by
 * triangle, and against properties the operator must have: symmetry, zero row sums, and a zero
 * result on linear functions at interior vertices of flat meshes and of a tetrahedral lattice. The
 * test meshes come from grid, a jittered triangulated square mapped by a lambda, and tetLattice, a
 * jittered cube lattice cut into tetrahedra. Both reseed their generators on every call, so each
 * test sees the same mesh on every run. Other tests cover scale, degenerate triangles, unused
 * vertices, empty input and simplex sizes that are not supported.
 */
#include "kernel/laplacian.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Sparse = Eigen::SparseMatrix<double>;

// A jittered n x n grid mapped by point(s, t), two triangles per cell.
template <class Map>
void grid(int n, double jitter, Map point, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  // A fixed seed makes the jitter repeat, so the tolerances and the fixed vertex indices in the
  // tests stay valid from run to run.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-jitter, jitter);
  V.resize(n * n, 3);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) V.row(x + y * n) = point(x + u(rng), y + u(rng));
  // There are two triangles for each of the (n - 1)^2 cells, so n = 12 gives 242 faces.
  F.resize(2 * (n - 1) * (n - 1), 3);
  int f = 0;
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const int i = x + y * n;
      // Both triangles split the cell along its diagonal from i to i + n + 1 and wind the same way
      // in the (s, t) plane.
      F.row(f++) << i, i + 1, i + n + 1;
      F.row(f++) << i, i + n + 1, i + n;
    }
}

// The cotangent Laplacian assembled independently as a dense matrix: at every corner, the weight of
// the opposite edge is cot / 2 with cot = dot / |cross| of the two edge vectors leaving the corner.
Eigen::MatrixXd denseReference(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  Eigen::MatrixXd L = Eigen::MatrixXd::Zero(V.rows(), V.rows());
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int j = 0; j < 3; ++j) {
      // Corner c gives its weight to the edge (a, b) opposite it. Cycling j over 0..2 visits all
      // three corners of the face.
      const int c = F(f, j), a = F(f, (j + 1) % 3), b = F(f, (j + 2) % 3);
      const Eigen::Vector3d ea = (V.row(a) - V.row(c)).transpose();
      const Eigen::Vector3d eb = (V.row(b) - V.row(c)).transpose();
      // Worked case: in the triangle (0,0), (1,0), (0,1), the corner at vertex 1 has ea = (-1,1,0)
      // and eb = (-1,0,0), so dot = 1 and |cross| = 1. That gives cot = 1 and w = 0.5 on edge (2,
      // 0).
      const double w = 0.5 * ea.dot(eb) / ea.cross(eb).norm();
      L(a, b) += w;
      L(b, a) += w;
      // The diagonal takes minus each off-diagonal weight, so every row sums to zero; the tests
      // below check that property.
      L(a, a) -= w;
      L(b, b) -= w;
    }
  return L;
}

// This decodes the grid's x + y * n layout. Boundary vertices have no full ring of triangles, so
// the zero result on linear functions is not expected there.
bool isBoundary(int index, int n) {
  const int x = index % n, y = index / n;
  return x == 0 || y == 0 || x == n - 1 || y == n - 1;
}

TEST(CotangentLaplacian, SingleTriangle) {
  Eigen::MatrixXd V(3, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  Eigen::MatrixXd C;
  cotmatrix_entries(V, F, C);
  // Column j holds half the cotangent at corner j. The right angle at vertex 0 gives 0, and the
  // two 45-degree corners give 0.5.
  EXPECT_NEAR(C(0, 0), 0.0, 1e-15);
  EXPECT_NEAR(C(0, 1), 0.5, 1e-15);
  EXPECT_NEAR(C(0, 2), 0.5, 1e-15);
  Sparse L;
  cotangent_laplacian(V, F, L);
  Eigen::MatrixXd expected(3, 3);
  // L(1,2) is 0 because the corner opposite edge (1,2) is the right angle. Each diagonal entry is
  // minus the sum of its row's other entries.
  expected << -1, 0.5, 0.5, 0.5, -0.5, 0, 0.5, 0, -0.5;
  EXPECT_LT((Eigen::MatrixXd(L) - expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(CotangentLaplacian, MatchesDenseAssemblyOnACurvedMesh) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  // The sine-cosine height curves the surface, so the weights differ from edge to edge rather than
  // repeating a flat pattern.
  grid(
      12, 0.3, [](double s, double t) { return Eigen::RowVector3d(s, t, std::sin(0.6 * s) * std::cos(0.5 * t)); }, V,
      F);
  Sparse L;
  cotangent_laplacian(V, F, L);
  ASSERT_EQ(L.rows(), V.rows());
  ASSERT_EQ(L.cols(), V.rows());
  const Eigen::MatrixXd dense(L);
  const Eigen::MatrixXd ref = denseReference(V, F);
  // Tolerances are relative to the largest reference entry, so they do not depend on how large the
  // weights are.
  const double scale = ref.cwiseAbs().maxCoeff();
  EXPECT_LT((dense - ref).cwiseAbs().maxCoeff(), 1e-12 * scale);
  EXPECT_LT((dense - dense.transpose()).cwiseAbs().maxCoeff(), 1e-15 * scale);
  EXPECT_LT(dense.rowwise().sum().cwiseAbs().maxCoeff(), 1e-12 * scale);
  // Interior edges join exactly two triangles: their weight is the sum of both halves.
  EXPECT_GT(dense(13, 14), 0.0);
}

TEST(CotangentLaplacian, LinearPrecisionOnAPlanarGrid) {
  const int n = 9;
  // u and v are orthonormal (0.36 + 0.64 = 1), so the plane is tilted but the grid keeps its
  // spacing.
  const Eigen::RowVector3d origin(0.3, -1, 2), u(0.6, 0.0, 0.8), v(0.0, 1.0, 0.0);  // a tilted plane
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  grid(
      n, 0.25, [&](double s, double t) { return Eigen::RowVector3d(origin + s * u + t * v); }, V, F);
  Sparse L;
  cotangent_laplacian(V, F, L);
  // Row i of L * V applies the Laplacian to each coordinate function at vertex i.
  const Eigen::MatrixXd LV = L * V;  // every coordinate is a linear function on the plane
  for (int i = 0; i < n * n; ++i) {
    if (isBoundary(i, n)) continue;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(LV(i, k), 0.0, 1e-12) << "vertex " << i;
  }
}

TEST(CotangentLaplacian, SharedEdgeSumsBothTriangles) {
  Eigen::MatrixXd V(4, 3);
  // The two triangles share edge (0,1) with opposite corners 2 and 3. Vertex 3 is lifted to z =
  // 0.3, so the pair does not lie in one plane.
  V << 0, 0, 0, 2, 0, 0, 0.5, 1, 0, 1.5, -0.5, 0.3;
  Eigen::MatrixXi F(2, 3);
  F << 0, 1, 2, 1, 0, 3;
  Eigen::MatrixXd C;
  cotmatrix_entries(V, F, C);
  Sparse L;
  cotangent_laplacian(V, F, L);
  // Column 2 of each face is its corner opposite edge (0,1): vertex 2 in the first face and vertex
  // 3 in the second.
  EXPECT_NEAR(L.coeff(0, 1), C(0, 2) + C(1, 2), 1e-15);
  const Eigen::MatrixXd dense(L);
  EXPECT_LT(dense.rowwise().sum().cwiseAbs().maxCoeff(), 1e-14);
  EXPECT_LT((dense - denseReference(V, F)).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(CotangentLaplacian, UnusedVerticesAndOtherSimplexSizes) {
  Eigen::MatrixXd V(5, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 0, 0, 1;
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  Sparse L;
  cotangent_laplacian(V, F, L);
  const Eigen::MatrixXd dense(L);
  // Vertex 3 is in V but no face uses it, so its whole row and column must be zero while the
  // matrix keeps all 5 rows.
  EXPECT_EQ(dense.row(3).cwiseAbs().sum() + dense.col(3).cwiseAbs().sum(), 0.0);

  // With 0 columns, 2 columns, or the 5 columns that cotmatrix_entries rejects, the result must be
  // an empty 5 x 5 matrix with nothing written to stderr.
  for (int k : {0, 2, 5}) {
    ::testing::internal::CaptureStderr();
    cotangent_laplacian(V, Eigen::MatrixXi::Zero(2, k), L);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(L.rows(), 5);
    EXPECT_EQ(L.cols(), 5);
    EXPECT_EQ(L.nonZeros(), 0);
  }
  cotangent_laplacian(V, Eigen::MatrixXi(0, 3), L);
  EXPECT_EQ(L.rows(), 5);
  EXPECT_EQ(L.nonZeros(), 0);

  // C is preset to 4 so the test can see that the rejected call leaves it as it was.
  Eigen::MatrixXd C = Eigen::MatrixXd::Constant(1, 1, 4.0);
  ::testing::internal::CaptureStderr();
  cotmatrix_entries(V, Eigen::MatrixXi::Zero(1, 5), C);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cotmatrix_entries: Error: Simplex size (5) not supported\n");
  EXPECT_EQ(C, Eigen::MatrixXd::Constant(1, 1, 4.0));
}

// The cotangent is dot / |cross|, and both scale with the square of the size. Multiplying V by
// 1000 should therefore change the entries only by rounding.
TEST(CotangentLaplacian, ScaleFree) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  grid(
      5, 0.3, [](double s, double t) { return Eigen::RowVector3d(s, t, 0.1 * s * t); }, V, F);
  Eigen::MatrixXd C1, C2;
  cotmatrix_entries(V, F, C1);
  cotmatrix_entries(V * 1000.0, F, C2);
  EXPECT_LT((C1 - C2).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(CotangentLaplacian, DegenerateTrianglesWeighNothing) {
  Eigen::MatrixXd V(7, 3);
  // Vertex 4 at (2,0,0) lies on the line through 0 and 1, vertex 5 at (0.5,0,0) lies between them,
  // and vertex 6 has a NaN x.
  V << 0, 0, 0, 1, 0, 0, 0.4, 1, 0, 0.6, -1, 0.2, 2, 0, 0, 0.5, 0.0, 0, NAN, 0, 0;
  Eigen::MatrixXi valid(2, 3);
  valid << 0, 1, 2, 1, 0, 3;
  Eigen::MatrixXi all(6, 3);
  all.topRows(2) = valid;
  all.row(2) << 0, 1, 4;  // collinear corners: double area exactly 0
  all.row(3) << 0, 5, 1;  // collinear, with a vertex between the others
  all.row(4) << 2, 2, 3;  // coincident corners
  all.row(5) << 0, 1, 6;  // a non-finite corner
  Eigen::MatrixXd C;
  cotmatrix_entries(V, all, C);
  EXPECT_TRUE(C.allFinite());
  EXPECT_EQ(C.bottomRows(4).cwiseAbs().maxCoeff(), 0.0);
  Sparse Lvalid, Lall;
  cotangent_laplacian(V, valid, Lvalid);
  cotangent_laplacian(V, all, Lall);
  const Eigen::MatrixXd dense(Lall);
  EXPECT_TRUE(dense.allFinite());
  // Exact equality means each degenerate face adds nothing, not even a NaN or an infinity, to the
  // assembled matrix.
  EXPECT_EQ(dense, Eigen::MatrixXd(Lvalid));
}

// A jittered (n+1)^3 lattice, every cube cut into six tetrahedra along its main diagonal.
void tetLattice(int n, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  // Each axis has s = n + 1 lattice points, and id(x, y, z) = x + s * (y + s * z).
  const int s = n + 1;
  auto id = [s](int x, int y, int z) { return x + s * (y + s * z); };
  V.resize(s * s * s, 3);
  for (int z = 0; z < s; ++z)
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) V.row(id(x, y, z)) << x + u(rng), y + u(rng), z + u(rng);
  std::vector<Eigen::RowVector4i> tets;
  // Each of the 3! orders of the axes is a path of unit steps from (x,y,z) to (x+1,y+1,z+1). Its
  // four points form a tetrahedron, and all six share the main diagonal.
  int perm[3] = {0, 1, 2};
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Resetting to ascending order makes the do-while visit all six permutations for every
        // cube.
        std::sort(perm, perm + 3);
        do {
          int c[3] = {x, y, z};
          Eigen::RowVector4i t;
          t(0) = id(c[0], c[1], c[2]);
          for (int k = 0; k < 3; ++k) {
            ++c[perm[k]];
            t(k + 1) = id(c[0], c[1], c[2]);
          }
          tets.push_back(t);
        } while (std::next_permutation(perm, perm + 3));
      }
  // With n = 2 there are 8 cubes times 6 tetrahedra, so 48 rows, over 27 vertices.
  F.resize(static_cast<Eigen::Index>(tets.size()), 4);
  for (size_t i = 0; i < tets.size(); ++i) F.row(static_cast<Eigen::Index>(i)) = tets[i];
}

TEST(CotangentLaplacian, TetrahedraSymmetricWithLinearPrecision) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  tetLattice(2, V, F);
  Sparse L;
  cotangent_laplacian(V, F, L);
  const Eigen::MatrixXd dense(L);
  EXPECT_TRUE(dense.allFinite());
  EXPECT_LT((dense - dense.transpose()).cwiseAbs().maxCoeff(), 1e-14);
  EXPECT_LT(dense.rowwise().sum().cwiseAbs().maxCoeff(), 1e-12);
  // The centre is lattice point (1,1,1), so its index is 1 + 3 * (1 + 3 * 1) = 13.
  const int center = 1 + 3 * (1 + 3 * 1);  // the only interior vertex of the 3 x 3 x 3 lattice
  const Eigen::MatrixXd LV = L * V;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(LV(center, k), 0.0, 1e-12);
  EXPECT_LT(dense(center, center), 0.0);

  // A flat tetrahedron has no volume: its weights are 0, not infinities.
  Eigen::MatrixXd flatV(4, 3);
  // All four points have z = 0, so the tetrahedron has zero volume.
  flatV << 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0;
  Eigen::MatrixXd C;
  cotmatrix_entries(flatV, (Eigen::MatrixXi(1, 4) << 0, 1, 2, 3).finished(), C);
  EXPECT_TRUE(C.allFinite());
}

}  // namespace
