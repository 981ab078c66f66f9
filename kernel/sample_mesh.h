// The surface sampler's working containers: a small triangle mesh of positions and normals, and a
// hash grid of integer cells over a box that indexes points of such a mesh and removes the
// points near a position.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/vec.h"

// A mesh vertex: position and (not necessarily unit) normal.
struct SampleVertex {
  Vec3 position;
  Vec3 normal;
};

// A triangle: the indices of its three vertices in corner order.
struct SampleFace {
  int32_t v[3];
};

// Axis-aligned box; empty when some minimum exceeds its maximum.
struct SampleBox {
  Vec3 min = Vec3(1.0f, 1.0f, 1.0f);
  Vec3 max = Vec3(-1.0f, -1.0f, -1.0f);

  bool isEmpty() const { return min.e[0] > max.e[0] || min.e[1] > max.e[1] || min.e[2] > max.e[2]; }
  // Grows the box to hold p (an empty box becomes the point p).
  void extend(const Vec3& p);
};

// Vertices, faces referring to them by index, and the bounding box.
struct SampleMesh {
  std::vector<SampleVertex> vertices;
  int32_t vertexCount = 0;  // always vertices.size()
  std::vector<SampleFace> faces;
  int32_t faceCount = 0;  // always faces.size()
  SampleBox box;

  // Appends vn vertices at positions[0..vn) and fn faces with corners indices[3t..3t+2]; normals are left unset.
  void fromArrays(const Vec3* positions, const int32_t* indices, int32_t vn, int32_t fn);
  // Recomputes the box from every vertex position (empty for a mesh without vertices).
  void updateBoundingBox();
  // Half the sum over faces of |(V1 - V0) x (V2 - V0)|, in single precision.
  float area() const;
};

// Appends n vertices (position and normal for the caller to set); returns the index of the first.
int32_t appendVertices(SampleMesh& mesh, int32_t n);

// Appends n faces (corners for the caller to set); returns the index of the first.
int32_t appendFaces(SampleMesh& mesh, int32_t n);

// Sets vertex i's normal to normals[i] for every vertex.
void copyVertexNormals(SampleMesh& mesh, const Vec3* normals);

// An integer grid cell.
struct GridCell {
  int32_t x, y, z;
};

inline bool operator==(const GridCell& a, const GridCell& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const GridCell& a, const GridCell& b) { return !(a == b); }

// Cell order inside a bucket: z first, then y, then x.
inline bool cellLess(const GridCell& a, const GridCell& b) {
  if (a.z != b.z) return a.z < b.z;
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

// (x * 73856093) xor (y * 19349663) xor (z * 83492791) on 64-bit unsigned values, the coordinates
// sign-extended and the products wrapping.
uint64_t cellHash(const GridCell& c);

// One point of the grid: its cell and the vertex it stands for (not owned).
struct GridEntry {
  GridCell cell;
  const SampleVertex* vertex;
};

// A hash multimap from cells to the vertices in them, laid over a box. Buckets are powers of two
// (8 at set-up; x8 below 512, x2 from then on, whenever the entries exceed four per bucket); inside a
// bucket the entries stay in cell order, and the entries of one cell in insertion order. The order
// of everything depends only on the cells and the insertion order, never on addresses, so the
// traversal is the same in every run.
//
// The table holds pointers to vertices: their mesh must not gain or lose vertices while it is used.
struct CellHashGrid {
  Vec3 boxMin = Vec3(0.0f, 0.0f, 0.0f);
  Vec3 boxMax = Vec3(0.0f, 0.0f, 0.0f);
  Vec3 extent = Vec3(0.0f, 0.0f, 0.0f);
  int32_t cellCounts[3] = {1, 1, 1};
  Vec3 cellSize = Vec3(0.0f, 0.0f, 0.0f);
  std::vector<std::vector<GridEntry>> buckets;
  int64_t entryCount = 0;
  // Smallest and largest cell coordinates ever inserted per axis: removals scan no cell outside them.
  int32_t occupiedMin[3] = {0, 0, 0};
  int32_t occupiedMax[3] = {-1, -1, -1};

  // Lays the grid over [bmin, bmax] with counts[a] cells per axis and drops all entries.
  void setup(const Vec3& bmin, const Vec3& bmax, const int32_t counts[3]);
  // The cell of p: per axis (p - boxMin) / cellSize truncated toward zero (saturated; NaN gives 0).
  GridCell cellOf(const Vec3& p) const;
  // Adds one entry for v under the cell of its position.
  void insert(const SampleVertex* v);
  // The entries of cell c, in insertion order: [*first, *first + count).
  const GridEntry* lookUp(const GridCell& c, int64_t* count) const;
  // Replaces cells by every occupied cell once, in table order.
  void occupiedCells(std::vector<GridCell>& cells) const;
  // Removes every entry in the cells from cellOf(p - r) to cellOf(p + r) (x outermost, then y, z;
  // always including the cell of p) whose vertex passes test(vertex); returns how many were removed.
  template <class Test>
  int64_t removeInRadius(const Vec3& p, float r, Test test);

 private:
  void insertInto(std::vector<std::vector<GridEntry>>& table, const GridEntry& entry);
  std::vector<GridEntry>& bucketOf(const GridCell& c) { return buckets[cellHash(c) & (buckets.size() - 1)]; }
};

template <class Test>
int64_t CellHashGrid::removeInRadius(const Vec3& p, float r, Test test) {
  if (entryCount == 0) return 0;
  const GridCell centre = cellOf(p);
  const GridCell a = cellOf(Vec3(p.e[0] - r, p.e[1] - r, p.e[2] - r));
  const GridCell b = cellOf(Vec3(p.e[0] + r, p.e[1] + r, p.e[2] + r));
  // The range always holds p's own cell (a radius that is not a number maps both ends to cell 0)
  // and is cut to the occupied cells, so a huge radius scans no empty space.
  int32_t lo[3] = {a.x, a.y, a.z};
  int32_t hi[3] = {b.x, b.y, b.z};
  const int32_t mid[3] = {centre.x, centre.y, centre.z};
  for (int k = 0; k < 3; ++k) {
    if (mid[k] < lo[k]) lo[k] = mid[k];
    if (mid[k] > hi[k]) hi[k] = mid[k];
    if (lo[k] < occupiedMin[k]) lo[k] = occupiedMin[k];
    if (hi[k] > occupiedMax[k]) hi[k] = occupiedMax[k];
  }
  int64_t removed = 0;
  for (int64_t x = lo[0]; x <= hi[0]; ++x) {
    for (int64_t y = lo[1]; y <= hi[1]; ++y) {
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const GridCell c{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
        std::vector<GridEntry>& bucket = bucketOf(c);
        // The test does not depend on the table, so erasing cell by cell removes the same entries
        // as collecting them all first; the survivors keep their order.
        auto out = bucket.begin();
        for (auto it = bucket.begin(); it != bucket.end(); ++it) {
          if (it->cell == c && test(*it->vertex)) {
            ++removed;
            continue;
          }
          *out++ = *it;
        }
        bucket.erase(out, bucket.end());
      }
    }
  }
  entryCount -= removed;
  return removed;
}
