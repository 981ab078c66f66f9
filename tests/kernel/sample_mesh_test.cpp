/*
 * Exercises the sample mesh's bounding box and area, the helpers that grow its vertex and face
 * storage, and a hash grid that stores vertex pointers by cell. The grid tests insert pointers to
 * vertices the test owns. They look up a cell's entries as one contiguous run in insertion order
 * and list the occupied cells. They also remove entries within a radius, where a caller-supplied
 * predicate decides each removal. The last grid test checks every run and removal count against a
 * brute-force scan of 20000 random points.
 */
#include "kernel/sample_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>

TEST(SampleMesh, BoxAndArea) {
  SampleMesh m;
  EXPECT_TRUE(m.box.isEmpty());
  // An empty box has min above max, 1 against -1 on the axes shown.
  EXPECT_EQ(m.box.min.e[0], 1.0f);
  EXPECT_EQ(m.box.max.e[2], -1.0f);
  m.updateBoundingBox();
  // With no vertices, the update leaves the box empty.
  EXPECT_TRUE(m.box.isEmpty());

  const Vec3 p(0.5f, -2.0f, 3.0f);
  // One vertex and no faces, so the face pointer is passed as null.
  m.fromArrays(&p, nullptr, 1, 0);
  m.updateBoundingBox();
  // A single point gives a box of zero extent that still counts as non-empty, with min equal to
  // max on each axis.
  EXPECT_FALSE(m.box.isEmpty());
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(m.box.min.e[a], p.e[a]);
    EXPECT_EQ(m.box.max.e[a], p.e[a]);
  }

  const Vec3 tri[5] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(2.0f, 2.0f, 2.0f),
                       Vec3(4.0f, 4.0f, 4.0f)};
  // The first face is the right triangle with legs 1, area 0.5. The second uses the collinear
  // points (0,0,0), (2,2,2) and (4,4,4), area 0.
  const int32_t faces[6] = {0, 1, 2, 0, 3, 4};
  SampleMesh t;
  t.fromArrays(tri, faces, 5, 1);
  EXPECT_EQ(t.vertexCount, 5);
  EXPECT_EQ(t.faceCount, 1);
  EXPECT_EQ(t.area(), 0.5f);
  SampleMesh degenerate;
  // Only the second face is taken, starting three indices in.
  degenerate.fromArrays(tri, faces + 3, 5, 1);
  EXPECT_EQ(degenerate.area(), 0.0f);
  t.updateBoundingBox();
  // No face of t uses vertices 3 and 4, yet max y is 4, so the box spans every vertex and not only
  // those in faces.
  EXPECT_EQ(t.box.max.e[1], 4.0f);
  EXPECT_EQ(t.box.min.e[2], 0.0f);
}

TEST(SampleMesh, AppendingKeepsFacesOnTheirVertices) {
  const Vec3 tri[3] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)};
  const int32_t faces[3] = {2, 0, 1};
  SampleMesh m;
  m.fromArrays(tri, faces, 3, 1);
  // Returns the index of the first new vertex: 3 for both calls, since the first call adds none.
  EXPECT_EQ(appendVertices(m, 0), 3);
  EXPECT_EQ(appendVertices(m, 1000), 3);  // the vertex storage moves
  EXPECT_EQ(m.vertexCount, 1003);
  EXPECT_EQ(m.vertices.size(), 1003u);
  // Faces hold indices, so after the storage moves, face 0's first corner (vertex 2) still has y =
  // 1 and its third corner (vertex 1) has x = 1.
  EXPECT_EQ(m.vertices[m.faces[0].v[0]].position.e[1], 1.0f);
  EXPECT_EQ(m.vertices[m.faces[0].v[2]].position.e[0], 1.0f);
  // Returns the first new face's index, 1; the face count goes from 1 to 3.
  EXPECT_EQ(appendFaces(m, 2), 1);
  EXPECT_EQ(m.faceCount, 3);
  const Vec3 normals[3] = {Vec3(0.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, 2.0f), Vec3(0.0f, 0.0f, 3.0f)};
  SampleMesh n;
  n.fromArrays(tri, faces, 3, 1);
  // Normals are copied by index, so vertex 2 takes the third normal, z = 3.
  copyVertexNormals(n, normals);
  EXPECT_EQ(n.vertices[2].normal.e[2], 3.0f);
}

TEST(CellHashGrid, HashOfCells) {
  // Each axis alone yields its multiplier, matching the xor of per-axis products spelled out
  // below.
  EXPECT_EQ(cellHash(GridCell{1, 0, 0}), 73856093u);
  EXPECT_EQ(cellHash(GridCell{0, 1, 0}), 19349663u);
  EXPECT_EQ(cellHash(GridCell{0, 0, 1}), 83492791u);
  // A negative coordinate wraps in 64-bit arithmetic: -1 times the multiplier is its two's
  // complement.
  EXPECT_EQ(cellHash(GridCell{-1, 0, 0}), ~uint64_t(73856093u) + 1u);
  EXPECT_EQ(cellHash(GridCell{2, 3, -4}), (2ull * 73856093u) ^ (3ull * 19349663u) ^ (uint64_t(-4ll) * 83492791u));
}

namespace {

// A grid over the unit cube with the same count on each axis, so each cell is 1/cells wide.
CellHashGrid unitGrid(int cells) {
  CellHashGrid g;
  const int32_t counts[3] = {cells, cells, cells};
  g.setup(Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), counts);
  return g;
}

// The normal is fixed; the grid tests look only at positions.
SampleVertex at(float x, float y, float z) {
  SampleVertex v;
  v.position = Vec3(x, y, z);
  v.normal = Vec3(0.0f, 0.0f, 1.0f);
  return v;
}

}  // namespace

TEST(CellHashGrid, CellOrderAndLookUp) {
  CellHashGrid g = unitGrid(10);
  // With cells 0.1 wide, points 0, 2 and 4 fall in cell (5,5,5), point 1 in (0,0,0) and point 3 in
  // (9,0,5): three occupied cells.
  const SampleVertex pts[5] = {at(0.51f, 0.52f, 0.53f), at(0.05f, 0.05f, 0.05f), at(0.55f, 0.58f, 0.51f),
                               at(0.99f, 0.01f, 0.5f), at(0.59f, 0.5f, 0.5f)};
  for (const SampleVertex& v : pts) g.insert(&v);
  int64_t n = 0;
  // lookUp returns the first entry of the cell's run and writes the run's length to n.
  const GridEntry* first = g.lookUp(g.cellOf(pts[0].position), &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(first[0].vertex, &pts[0]);
  EXPECT_EQ(first[1].vertex, &pts[2]);
  EXPECT_EQ(first[2].vertex, &pts[4]);
  EXPECT_EQ(g.lookUp(GridCell{7, 7, 7}, &n), nullptr);
  EXPECT_EQ(n, 0);

  std::vector<GridCell> cells;
  g.occupiedCells(cells);
  EXPECT_EQ(cells.size(), 3u);

  // Removing the first point of the cell makes the second one first.
  g.removeInRadius(pts[0].position, 0.001f, [&](const SampleVertex& q) { return &q == &pts[0]; });
  first = g.lookUp(g.cellOf(pts[0].position), &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(first->vertex, &pts[2]);
}

TEST(CellHashGrid, OccupiedCellsIndependentOfInsertionOrder) {
  const SampleVertex pts[3] = {at(0.1f, 0.1f, 0.1f), at(0.9f, 0.1f, 0.1f), at(0.1f, 0.9f, 0.9f)};
  // Three insertion orders of the same points must list the occupied cells in the same order.
  const int orders[3][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  std::vector<GridCell> reference;
  for (const auto& order : orders) {
    CellHashGrid g = unitGrid(4);
    for (int i : order) g.insert(&pts[i]);
    std::vector<GridCell> cells;
    g.occupiedCells(cells);
    ASSERT_EQ(cells.size(), 3u);
    if (reference.empty()) reference = cells;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cells[i], reference[i]) << "table order depends only on the cells";
  }
}

TEST(CellHashGrid, RemovalBoundaryAndNaN) {
  CellHashGrid g = unitGrid(8);
  // Cells here are 0.125 wide, equal to the radius.
  const float r = 0.125f;
  const SampleVertex on = at(0.5f + r, 0.5f, 0.5f);
  const SampleVertex beyond = at(std::nextafter(0.5f + r, 1.0f), 0.5f, 0.5f);
  const SampleVertex nan = at(NAN, 0.2f, 0.2f);
  g.insert(&on);
  g.insert(&beyond);
  g.insert(&nan);
  const Vec3 p(0.5f, 0.5f, 0.5f);
  auto straight = [&](const Vec3& c) {
    // The test is written as not-greater, so a NaN distance, whose comparison is false, counts as
    // inside.
    return [c, r](const SampleVertex& q) {
      const Vec3 d = q.position - c;
      return !(r * r < dot(d, d));
    };
  };
  // Only the point at exactly r goes, since its squared distance equals r*r; the next float beyond
  // stays.
  EXPECT_EQ(g.removeInRadius(p, r, straight(p)), 1);
  int64_t n = 0;
  g.lookUp(g.cellOf(beyond.position), &n);
  EXPECT_EQ(n, 1) << "a point just beyond the radius stays";
  // A point whose distance is not a number is removed around its own position.
  EXPECT_EQ(g.removeInRadius(nan.position, r, straight(nan.position)), 1);
  // Only the point just beyond the radius remains.
  EXPECT_EQ(g.entryCount, 1);
}

// Many points: the table's growth keeps every cell's entries together and in insertion order, and a
// removal takes exactly the points a brute-force distance test names.
TEST(CellHashGrid, LargeTableAgainstBruteForce) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<SampleVertex> pts(20000);
  for (SampleVertex& v : pts) v = at(u(rng), u(rng), u(rng));
  CellHashGrid g = unitGrid(17);
  for (const SampleVertex& v : pts) g.insert(&v);
  // At 4 entries per bucket, 4096 buckets hold 16384 entries, fewer than 20000, so the table
  // doubles once more to 8192.
  EXPECT_EQ(g.buckets.size(), 8192u);  // 8, 64, 512, then doubling past every 4 entries per bucket
  EXPECT_LE(static_cast<double>(g.entryCount) / g.buckets.size(), 4.0);

  // This reference groups the points by cell, each list in insertion order, as the grid's runs
  // must be.
  std::map<std::tuple<int, int, int>, std::vector<const SampleVertex*>> byCell;
  for (const SampleVertex& v : pts) {
    const GridCell c = g.cellOf(v.position);
    byCell[std::make_tuple(c.x, c.y, c.z)].push_back(&v);
  }
  std::vector<GridCell> cells;
  g.occupiedCells(cells);
  EXPECT_EQ(cells.size(), byCell.size());
  for (const GridCell& c : cells) {
    int64_t n = 0;
    const GridEntry* first = g.lookUp(c, &n);
    const auto& want = byCell[std::make_tuple(c.x, c.y, c.z)];
    ASSERT_EQ(static_cast<size_t>(n), want.size());
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(first[i].vertex, want[static_cast<size_t>(i)]);
  }

  // Marks the points removed so far, so each later removal expects only points still present.
  std::vector<unsigned char> gone(pts.size(), 0);
  for (int k = 0; k < 200; ++k) {
    const Vec3 p(u(rng), u(rng), u(rng));
    const float r = 0.02f + 0.1f * u(rng);
    int64_t want = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const Vec3 d = pts[i].position - p;
      // This is the same comparison as the predicate passed to the grid, so the counts must match
      // exactly.
      if (!gone[i] && !(r * r < dot(d, d))) {
        gone[i] = 1;
        ++want;
      }
    }
    const int64_t got = g.removeInRadius(p, r, [&](const SampleVertex& q) {
      const Vec3 d = q.position - p;
      return !(r * r < dot(d, d));
    });
    ASSERT_EQ(got, want) << "removal " << k;
  }
  int64_t left = 0;
  for (unsigned char x : gone) left += x ? 0 : 1;
  // After all removals, the grid holds exactly the points never marked.
  EXPECT_EQ(g.entryCount, left);
}
