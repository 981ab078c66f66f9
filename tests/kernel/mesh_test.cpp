/*
 * Checks computeVertexNormals, barycentricCoordinates and TriangleMesh moves. Normals are compared
 * with an Eigen double-precision reference that adds one unit normal per non-degenerate face to
 * each of its corners and then normalizes, so every face weighs the same whatever its area. Small
 * hand-made meshes pin down the sign set by corner order, the equal weighting, and the NaN normal
 * of a vertex with no usable face. Barycentric tests cover corners, the centroid, points outside
 * the triangle and points off its plane.
 */
#include "kernel/mesh.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Vertices with no usable face are expected to come back with all three components NaN; one NaN
// component is not enough.
bool allNaN(const Vec3& v) { return std::isnan(v.e[0]) && std::isnan(v.e[1]) && std::isnan(v.e[2]); }

// Vertex normals computed independently in double precision with Eigen.
std::vector<Eigen::Vector3d> referenceNormals(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& faces) {
  std::vector<Eigen::Vector3d> sums(vertices.size(), Eigen::Vector3d::Zero());
  auto pos = [&](int i) { return Eigen::Vector3d(vertices[i].e[0], vertices[i].e[1], vertices[i].e[2]); };
  for (const Vec3i& f : faces) {
    // Cross product of the two edges leaving corner 0, so swapping two corners flips its sign; its
    // length, twice the area, is dropped by the normalization below.
    const Eigen::Vector3d n = (pos(f.e[1]) - pos(f.e[0])).cross(pos(f.e[2]) - pos(f.e[0]));
    // Zero-area faces, with coincident or collinear corners, are skipped, as
    // DegenerateTrianglesAddNothing expects of the kernel too.
    if (n.norm() == 0.0) continue;
    for (int k = 0; k < 3; ++k) sums[f.e[k]] += n.normalized();
  }
  for (Eigen::Vector3d& s : sums) s.normalize();
  return sums;
}

// A wavy height field over an n x n grid, two triangles per cell.
void wavyGrid(int n, std::vector<Vec3>& vertices, std::vector<Vec3i>& faces) {
  // The fixed seed gives the same grid on every run; jitter of at most 0.2 keeps neighbouring grid
  // points at least 0.6 apart in x and y, so no cell collapses.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      vertices.emplace_back(x + jitter(rng), y + jitter(rng), std::sin(0.7f * x) * std::cos(0.4f * y) + jitter(rng));
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // Row-major index: for n = 20 the cell at x = 0, y = 0 gives faces (0, 1, 21) and (0, 21,
      // 20), both counter-clockwise seen from +z.
      const int i = x + y * n;
      faces.emplace_back(i, i + 1, i + n + 1);
      faces.emplace_back(i, i + n + 1, i + n);
    }
}

TEST(VertexNormals, MatchIndependentDoubleComputation) {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> faces;
  // 400 vertices and 19 * 19 * 2 = 722 faces.
  wavyGrid(20, vertices, faces);
  const std::vector<Vec3> normals = computeVertexNormals(vertices, faces);
  const std::vector<Eigen::Vector3d> ref = referenceNormals(vertices, faces);
  ASSERT_EQ(normals.size(), vertices.size());
  for (size_t i = 0; i < normals.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(normals[i].e[k], ref[i](k), 2e-6) << i;
}

TEST(VertexNormals, SingleTriangleFollowsCornerOrder) {
  const std::vector<Vec3> v = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  for (int sign : {1, -1}) {
    // Corners (0, 1, 2) give (1, 0, 0) x (0, 1, 0) = +z; swapping the last two gives -z, and both
    // are expected exactly.
    const std::vector<Vec3i> f = {sign > 0 ? Vec3i(0, 1, 2) : Vec3i(0, 2, 1)};
    for (const Vec3& n : computeVertexNormals(v, f)) {
      EXPECT_EQ(n.e[0], 0.0f);
      EXPECT_EQ(n.e[1], 0.0f);
      EXPECT_EQ(n.e[2], float(sign));
    }
  }
}

TEST(VertexNormals, EveryTriangleCountsEqually) {
  // Vertex 0 is shared by a large triangle in the plane z = 0 and a small one in the plane x = 0.
  const std::vector<Vec3> v = {Vec3(0, 0, 0), Vec3(100, 0, 0), Vec3(0, 100, 0), Vec3(0, 0.01f, 0), Vec3(0, 0, 0.01f)};
  const std::vector<Vec3i> f = {Vec3i(0, 1, 2), Vec3i(0, 3, 4)};
  // Area weighting would point almost along +z, since the large face's cross product is (0, 0,
  // 10000) and the small one's (0.0001, 0, 0); equal unit weights give (1, 0, 1) / sqrt(2).
  const Vec3 n = computeVertexNormals(v, f)[0];
  const float h = 1.0f / std::sqrt(2.0f);
  EXPECT_NEAR(n.e[0], h, 1e-6);
  EXPECT_NEAR(n.e[1], 0.0f, 1e-6);
  EXPECT_NEAR(n.e[2], h, 1e-6);
}

TEST(VertexNormals, UnreferencedVerticesAndEmptyMeshes) {
  const std::vector<Vec3> v = {Vec3(0, 0, 0), Vec3(1, 0, 0)};
  // With no faces every vertex is unreferenced.
  for (const Vec3& n : computeVertexNormals(v, {})) EXPECT_TRUE(allNaN(n));
  EXPECT_TRUE(computeVertexNormals({}, {}).empty());
}

TEST(VertexNormals, DegenerateTrianglesAddNothing) {
  std::vector<Vec3> v = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 2), Vec3(3, 3, 3)};
  const std::vector<Vec3i> valid = {Vec3i(0, 1, 2), Vec3i(1, 3, 2)};
  std::vector<Vec3i> withDegenerate = valid;
  withDegenerate.emplace_back(0, 1, 1);  // coincident corners
  withDegenerate.emplace_back(0, 1, 0);
  v.emplace_back(2, 0, 0);  // vertex 5, collinear with 0 and 1
  withDegenerate.emplace_back(0, 1, 5);
  withDegenerate.emplace_back(4, 4, 4);  // vertex 4 lies on degenerate triangles only
  const std::vector<Vec3> a = computeVertexNormals(v, valid);
  const std::vector<Vec3> b = computeVertexNormals(v, withDegenerate);
  // Exact comparison: the degenerate faces must not change the first four normals even by
  // rounding.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a[i].e[k], b[i].e[k]) << i;
  EXPECT_TRUE(allNaN(b[4]));  // no direction at all: like an unreferenced vertex
  EXPECT_TRUE(allNaN(b[5]));
}

TEST(Barycentric, CornersCentroidAndOutside) {
  const Vec3 a(0.3f, -1.2f, 0.5f), b(2.1f, 0.4f, -0.7f), c(-0.6f, 1.9f, 1.3f);
  const Vec3 atA = barycentricCoordinates(a, a, b, c);
  // Weights at corner a are expected exactly; those at c below only to within 1e-6.
  EXPECT_EQ(atA.e[0], 1.0f);
  EXPECT_EQ(atA.e[1], 0.0f);
  EXPECT_EQ(atA.e[2], 0.0f);
  const Vec3 atC = barycentricCoordinates(c, a, b, c);
  EXPECT_NEAR(atC.e[0], 0.0f, 1e-6);
  EXPECT_NEAR(atC.e[1], 0.0f, 1e-6);
  EXPECT_NEAR(atC.e[2], 1.0f, 1e-6);
  const Vec3 centroid = barycentricCoordinates((a + b + c) * (1.0f / 3.0f), a, b, c);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(centroid.e[k], 1.0f / 3.0f, 1e-6);
  // The point lies beyond edge bc, away from a, so a's weight turns negative while the three still
  // sum to 1.
  const Vec3 beyond = barycentricCoordinates(b + (c - a) * 0.5f, a, b, c);
  EXPECT_LT(beyond.e[0], 0.0f);
  EXPECT_NEAR(beyond.e[0] + beyond.e[1] + beyond.e[2], 1.0f, 1e-6);
}

TEST(Barycentric, OffPlanePointGetsItsFootWeights) {
  // With a at the origin, a + u (b - a) + v (c - a) is (2u, 3v, 0), so the foot (0.4, 0.9, 0) has
  // u = 0.2, v = 0.3 and a's weight 0.5; lifting it by 5 along the normal must leave all three
  // unchanged.
  const Vec3 a(0, 0, 0), b(2, 0, 0), c(0, 3, 0);
  const Vec3 foot(0.4f, 0.9f, 0);
  const Vec3 w0 = barycentricCoordinates(foot, a, b, c);
  const Vec3 w1 = barycentricCoordinates(foot + Vec3(0, 0, 5), a, b, c);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(w0.e[k], w1.e[k], 1e-6);
  EXPECT_NEAR(w0.e[1], 0.2f, 1e-6);
  EXPECT_NEAR(w0.e[2], 0.3f, 1e-6);
}

// Move construction and move assignment must both leave all six arrays of the source empty.
TEST(TriangleMesh, MoveLeavesTheSourceEmpty) {
  TriangleMesh src;
  src.faces = {Vec3i(0, 1, 2)};
  src.vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  src.normals = src.vertices;
  src.colors = src.vertices;
  src.texcoords = {Vec2(0, 0)};
  src.texcoordFaces = {Vec3i(0, 0, 0)};
  auto expectEmpty = [](const TriangleMesh& m) {
    EXPECT_TRUE(m.faces.empty() && m.vertices.empty() && m.normals.empty() && m.colors.empty() && m.texcoords.empty() &&
                m.texcoordFaces.empty());
  };
  TriangleMesh moved(std::move(src));
  expectEmpty(src);
  EXPECT_EQ(moved.vertices.size(), 3u);
  EXPECT_EQ(moved.texcoordFaces.size(), 1u);
  TriangleMesh assigned;
  assigned = std::move(moved);
  expectEmpty(moved);
  EXPECT_EQ(assigned.faces.size(), 1u);
  EXPECT_EQ(assigned.colors.size(), 3u);
  expectEmpty(TriangleMesh());
}

}  // namespace
