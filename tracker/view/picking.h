// Picking a triangle of the shown mesh under the cursor: the ray-triangle test and the nearest
// hit over a whole mesh. Pure functions, no OpenGL.
#pragma once

#include <vector>

#include "kernel/bvh.h"
#include "kernel/vec.h"

// Largest finite float: the distance of "no hit".
constexpr float kNoHitDistance = 3.4028235e38f;

// Möller-Trumbore without culling: true with *t set when the ray org + t dir meets triangle
// (a, b, c) at tMin <= t <= tMax with barycentric u, v >= 0 and u + v <= 1. A triangle whose
// determinant is exactly 0 (ray in its plane, or degenerate) is never hit.
bool intersectRayTriangle(const Ray& ray, float tMin, float tMax, const Vec3& a, const Vec3& b, const Vec3& c,
                          float* t);

// Nearest hit of the ray on a mesh.
struct TrianglePick {
  bool hit = false;
  int triangle = -1;         // index into the triangle list; -1 without a hit
  float t = kNoHitDistance;  // distance in multiples of the ray's direction
};

// Tests every triangle in index order on [1e-6, best], best shrinking to each hit, so a later
// triangle at exactly the same distance replaces an earlier one. A triangle with a corner index
// outside the vertices is skipped.
TrianglePick pickTriangle(const Ray& ray, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles);

// The ray from origin through point (direction point - origin, not normalised).
Ray rayThrough(const Vec3& origin, const Vec3& point);
