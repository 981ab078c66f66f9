/*
 * Casts a ray against a mesh given as vertex and index lists. Every triangle is tested with a
 * two-sided Möller-Trumbore test, and the nearest hit is kept.
 */
#include "tracker/view/picking.h"

namespace {

Vec3 vec3(const float* v) { return Vec3(v[0], v[1], v[2]); }

}  // namespace

bool intersectRayTriangle(const Ray& ray, float tMin, float tMax, const Vec3& a, const Vec3& b, const Vec3& c,
                          float* t) {
  const Vec3 o = vec3(ray.org), d = vec3(ray.dir);
  const Vec3 e1 = b - a, e2 = c - a;
  const Vec3 p = cross(d, e2);
  const float det = dot(e1, p);
  if (det == 0.0f) return false;
  const Vec3 s = o - a;
  const float u = dot(s, p) / det;
  // Written as !(in range), so a NaN from a tiny determinant rejects the triangle.
  if (!(u >= 0.0f && u <= 1.0f)) return false;
  const Vec3 q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (!(v >= 0.0f && u + v <= 1.0f)) return false;
  const float hitT = dot(e2, q) / det;
  if (!(hitT >= tMin && hitT <= tMax)) return false;
  *t = hitT;
  return true;
}

TrianglePick pickTriangle(const Ray& ray, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles) {
  TrianglePick pick;
  const long long n = static_cast<long long>(vertices.size());
  for (size_t i = 0; i < triangles.size(); ++i) {
    const Vec3i& f = triangles[i];
    // Indices are compared as 64-bit values against the vertex count, so a face with a bad index
    // is skipped instead of read.
    if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= n || f[1] >= n || f[2] >= n) continue;
    float t = 0.0f;
    // Passing the current best as tMax means later tests accept only nearer or equally near hits.
    // The 1e-6 lower bound drops hits at the ray origin.
    if (intersectRayTriangle(ray, 1e-6f, pick.t, vertices[f[0]], vertices[f[1]], vertices[f[2]], &t)) {
      pick.hit = true;
      pick.triangle = static_cast<int>(i);
      pick.t = t;
    }
  }
  return pick;
}

Ray rayThrough(const Vec3& origin, const Vec3& point) {
  const Vec3 d = point - origin;
  return Ray{{origin[0], origin[1], origin[2]}, {d[0], d[1], d[2]}};
}
