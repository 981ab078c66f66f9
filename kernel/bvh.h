// Bounding-volume hierarchy over a triangle mesh (a vertex array of float triples and a triangle
// array of uint32 vertex-index triples): a top-down build by a binned surface-area heuristic with
// a median fallback, nearest ray hit, nearest triangle to a point, several hits along a ray, and a
// binary dump and load of the tree.
//
// The accelerator keeps no pointer to the mesh: every query receives the same arrays again, and
// they must stay unchanged while queries run. A finished tree is read-only, so queries may run
// from many threads at once.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/inline_arena.h"
#include "kernel/vec.h"

// Axis-aligned box; the default one is empty (minimum +FLT_MAX, maximum -FLT_MAX).
struct BBox {
  float bmin[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float bmax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

struct BVHOptions {
  float boxTestCost = 0.2f;                  // SAH cost of one box test; a triangle test costs 1 - this
  int32_t minLeafTriangles = 4;              // a node with fewer triangles becomes a leaf
  int32_t maxTreeDepth = 256;                // a node at this depth or deeper becomes a leaf
  int32_t binSize = 64;                      // SAH bins per axis
  int32_t shallowBuildDepth = 3;             // carried, not read by the build
  uint64_t parallelBuildThreshold = 131072;  // carried, not read by the build
  bool cacheTriangleBoxes = false;           // keep one box per triangle and build node boxes from them
};

// One tree node; also the 40-byte record of the dump file.
struct BVHNode {
  float bmin[3];
  float bmax[3];
  uint32_t flag;     // 1 leaf, 0 branch
  uint32_t axis;     // split axis of a branch (0 x, 1 y, 2 z)
  uint32_t data[2];  // leaf: triangle count, first position in indices; branch: left and right child
};

struct BVHStatistics {
  int32_t maxTreeDepth = 0;  // deepest node depth (root 0)
  int32_t numLeafNodes = 0;
  int32_t numBranchNodes = 0;
  float epsScale = 1.0f;
  double buildSecs = 0.0;
};

// A ray org + t dir, t >= 0; dir need not be unit length.
struct Ray {
  float org[3];
  float dir[3];
};

// A hit: distance t in multiples of dir, barycentric u and v relative to the triangle's second and
// third vertex, and the triangle id. No hit: t = FLT_MAX and id 0xFFFFFFFF.
struct RayHit {
  float t = FLT_MAX;
  float u = 0.0f;
  float v = 0.0f;
  uint32_t id = 0xFFFFFFFFu;
};

// Hits of traverseMultiHit: up to 128 in the object itself, more on the heap.
using RayHitList = InlineVector<RayHit, 128>;

// Per-split bin counters: [k * 3 * binSize + axis * binSize + bin], k = 0 for triangle-box minima,
// 1 for maxima.
struct SahBins {
  int32_t binSize = 0;
  std::vector<uint64_t> counts;
};

struct BVHAccel {
  BVHOptions options;
  std::vector<BVHNode> nodes;     // node 0 is the root; pre-order (branch, left subtree, right subtree)
  std::vector<uint32_t> indices;  // triangle ids; a leaf covers [first, first + count)
  BVHStatistics stats;
  float epsScale = 1.0f;     // largest extent of the scene box; tolerances are epsScale * 2^-23
  std::vector<BBox> bboxes;  // per triangle id, with cacheTriangleBoxes only

  // Builds the tree over triangles [0, n), replacing any earlier tree. n = 0 gives an empty tree,
  // which no query hits. Always true.
  bool build(const float* vertices, const uint32_t* triangles, size_t n, const BVHOptions& opts = BVHOptions());
  bool build(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
             const BVHOptions& opts = BVHOptions());

  // Nearest hit of ray; true when a triangle was hit. Of two hits at the same t the one tested later wins.
  bool traverse(RayHit& hit, const float* vertices, const uint32_t* triangles, const Ray& ray) const;
  bool traverse(RayHit& hit, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                const Ray& ray) const;

  // Up to k nearest hits along ray, sorted by increasing t; true when there is at least one.
  bool traverseMultiHit(RayHitList& hits, int k, const float* vertices, const uint32_t* triangles,
                        const Ray& ray) const;

  // Writes the tree (little-endian: node count, nodes, index count, indices; 16 + 40N + 4M bytes)
  // to path, replacing it atomically. False, with a message, on failure.
  bool dump(const std::string& path) const;
  // Reads a tree written by dump; epsScale is taken from the root box, or from the 4 trailing bytes
  // that files of an earlier version carry. Every count and index is checked; on any failure it
  // prints a message, returns false and leaves this accelerator unchanged. Options are not read.
  bool load(const std::string& path);
};

// The unwidened box of triangle id's three vertices.
BBox triangleBoundingBox(const float* vertices, const uint32_t* triangles, uint32_t id);

// Box of the triangles indices[left..right), every vertex widened by epsScale * 2^-23; needs left < right.
BBox computeBoundingBox(const float* vertices, const uint32_t* triangles, const uint32_t* indices, size_t left,
                        size_t right, float epsScale);
// The same box; the worker pool shares the work when the range holds more than 131072 triangles.
BBox computeBoundingBoxParallel(const float* vertices, const uint32_t* triangles, const uint32_t* indices, size_t left,
                                size_t right, float epsScale);
// The same box from cached per-triangle boxes.
BBox cachedBoundingBox(const std::vector<BBox>& bboxes, const uint32_t* indices, size_t left, size_t right,
                       float epsScale);

// 2 (dx dy + dy dz + dz dx).
float boxSurfaceArea(const BBox& box);

// 2 tAabb + (areaLeft invArea nLeft + areaRight invArea nRight) tTri.
float sahCost(uint64_t nLeft, float areaLeft, uint64_t nRight, float areaRight, float invArea, float tAabb, float tTri);

// Counts the triangle boxes of indices[left..right) into bins over nodeBox.
void countIntoBins(SahBins& bins, const BBox& nodeBox, const float* vertices, const uint32_t* triangles,
                   const uint32_t* indices, size_t left, size_t right, float epsScale);

// The cheapest cut per axis (cutPos) and the cheapest axis; always true.
bool chooseSplitFromBins(float cutPos[3], int* minCostAxis, const SahBins& bins, const BBox& nodeBox,
                         uint64_t triangleCount, float boxTestCost, float epsScale);

// Reorders indices[first..last) so that the triangles whose centroid lies below position on axis
// come first; returns the first position of the rest.
size_t partitionBySplit(uint32_t* indices, size_t first, size_t last, int axis, float position, const float* vertices,
                        const uint32_t* triangles);

// Slab test: [tmin, tmax] of the ray inside box; true when tmax > 0, tmin <= tmax and tmin <= tMax.
bool intersectRayAABB(float* tminOut, float* tmaxOut, const float bmin[3], const float bmax[3], const float org[3],
                      const float invDir[3], const int dirSign[3], float tMax);

// Moller-Trumbore test of ray against triangle (a, b, c): true with t, u, v when it hits at
// 0 <= t <= tMax with |det| >= eps.
bool intersectRayTriangle(float* t, float* u, float* v, const Ray& ray, const float a[3], const float b[3],
                          const float c[3], float eps, float tMax);

// Squared distance from p to box (0 inside).
float pointBoxDistance2(const Vec3& p, const float bmin[3], const float bmax[3]);

// Squared distance from p to the triangle (a, b, c); a degenerate triangle is measured as its edges.
float pointTriangleDistance2(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// Id of the triangle nearest to p, or -1 when none is (an empty or non-finite tree). Of two
// triangles at the same distance the first met stays.
int32_t nearestTriangle(const BVHAccel& accel, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                        const Vec3& p);
