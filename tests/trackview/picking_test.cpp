#include "tracker/view/picking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Ray ray(Vec3 o, Vec3 d) { return Ray{{o[0], o[1], o[2]}, {d[0], d[1], d[2]}}; }

// The hit of the ray on the triangle's plane in double, and whether it lies inside (barycentric
// coordinates of the hit point by areas): an oracle independent of Möller-Trumbore.
bool referenceHit(Vec3 o, Vec3 d, Vec3 a, Vec3 b, Vec3 c, double* t) {
  double ab[3], ac[3], n[3];
  for (int i = 0; i < 3; ++i) ab[i] = b[i] - a[i], ac[i] = c[i] - a[i];
  n[0] = ab[1] * ac[2] - ab[2] * ac[1];
  n[1] = ab[2] * ac[0] - ab[0] * ac[2];
  n[2] = ab[0] * ac[1] - ab[1] * ac[0];
  const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  if (dn == 0) return false;
  *t = ((a[0] - o[0]) * n[0] + (a[1] - o[1]) * n[1] + (a[2] - o[2]) * n[2]) / dn;
  double p[3];
  for (int i = 0; i < 3; ++i) p[i] = o[i] + *t * d[i];
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  auto sub = [&](const Vec3& u, const Vec3& v, double w[3]) {  // (v - u) x (p - u) . n / |n|^2
    const double e[3] = {v[0] - u[0], v[1] - u[1], v[2] - u[2]}, f[3] = {p[0] - u[0], p[1] - u[1], p[2] - u[2]};
    w[0] = e[1] * f[2] - e[2] * f[1];
    w[1] = e[2] * f[0] - e[0] * f[2];
    w[2] = e[0] * f[1] - e[1] * f[0];
    return (w[0] * n[0] + w[1] * n[1] + w[2] * n[2]) / nn;
  };
  double w[3];
  const double l0 = sub(b, c, w), l1 = sub(c, a, w), l2 = sub(a, b, w);
  return l0 >= -1e-9 && l1 >= -1e-9 && l2 >= -1e-9;
}

const Vec3 A(0.0f, 0.0f, 0.0f), B(1.0f, 0.0f, 0.0f), C(0.0f, 1.0f, 0.0f);

}  // namespace

TEST(IntersectRayTriangle, AgreesWithPlaneIntersection) {
  struct Case {
    const char* name;
    Vec3 origin, direction;
    bool hit;
  } cases[] = {
      {"centre from above", Vec3(0.25f, 0.25f, 2.0f), Vec3(0.0f, 0.0f, -1.0f), true},
      {"from below (no culling)", Vec3(0.25f, 0.25f, -2.0f), Vec3(0.0f, 0.0f, 1.0f), true},
      {"slanted, unnormalised", Vec3(-1.0f, -1.0f, 3.0f), Vec3(1.3f, 1.5f, -3.0f), true},
      {"corner a", Vec3(0.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), true},
      {"on edge u + v = 1", Vec3(0.5f, 0.5f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), true},
      {"outside beyond the hypotenuse", Vec3(0.6f, 0.6f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), false},
      {"outside u < 0", Vec3(-0.1f, 0.5f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), false},
      {"outside v < 0", Vec3(0.5f, -0.1f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), false},
      {"triangle behind the origin", Vec3(0.25f, 0.25f, 1.0f), Vec3(0.0f, 0.0f, 1.0f), false},
  };
  for (const Case& k : cases) {
    float t = -1.0f;
    const bool hit = intersectRayTriangle(ray(k.origin, k.direction), 1e-6f, kNoHitDistance, A, B, C, &t);
    EXPECT_EQ(hit, k.hit) << k.name;
    double tRef = 0;
    const bool refInside = referenceHit(k.origin, k.direction, A, B, C, &tRef);
    if (k.hit) {
      EXPECT_TRUE(refInside) << k.name;
      EXPECT_NEAR(t, tRef, 1e-5) << k.name;
    }
  }
}

TEST(IntersectRayTriangle, RangeAndDegenerateCases) {
  float t = -1.0f;
  const Ray down = ray(Vec3(0.25f, 0.25f, 2.0f), Vec3(0.0f, 0.0f, -1.0f));  // hits at t = 2
  EXPECT_TRUE(intersectRayTriangle(down, 2.0f, 2.0f, A, B, C, &t));         // both ends inclusive
  EXPECT_EQ(t, 2.0f);
  t = -1.0f;
  EXPECT_FALSE(intersectRayTriangle(down, 1e-6f, 1.999f, A, B, C, &t));
  EXPECT_FALSE(intersectRayTriangle(down, 2.001f, 10.0f, A, B, C, &t));
  EXPECT_EQ(t, -1.0f) << "t is written only on a hit";
  // A ray in the triangle's plane has determinant 0.
  EXPECT_FALSE(intersectRayTriangle(ray(Vec3(-1.0f, 0.25f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)), 0.0f, 10.0f, A, B, C, &t));
  // A degenerate (zero-area) triangle is never hit.
  EXPECT_FALSE(intersectRayTriangle(down, 0.0f, 10.0f, A, B, Vec3(2.0f, 0.0f, 0.0f), &t));
  // The origin on the triangle is at t = 0, below the pick range.
  EXPECT_FALSE(intersectRayTriangle(ray(Vec3(0.25f, 0.25f, 0.0f), Vec3(0.0f, 0.0f, -1.0f)), 1e-6f, 10.0f, A, B, C, &t));
}

TEST(PickTriangle, NearestWinsAndLaterTiesReplace) {
  const Ray down = ray(Vec3(0.25f, 0.25f, 5.0f), Vec3(0.0f, 0.0f, -1.0f));
  // Triangles at heights 0, 2 and 1; the one at 2 is nearest to the origin at z = 5.
  std::vector<Vec3> v = {A, B, C};
  for (float z : {2.0f, 1.0f, 2.0f})
    for (int i = 0; i < 3; ++i) v.push_back(v[i] + Vec3(0.0f, 0.0f, z));
  const std::vector<Vec3i> nearestFirst = {Vec3i(0, 1, 2), Vec3i(3, 4, 5), Vec3i(6, 7, 8)};
  TrianglePick p = pickTriangle(down, v, nearestFirst);
  EXPECT_TRUE(p.hit);
  EXPECT_EQ(p.triangle, 1);
  EXPECT_FLOAT_EQ(p.t, 3.0f);

  // Triangles 1 and 3 lie at the same distance: the later one replaces the earlier.
  const std::vector<Vec3i> tie = {Vec3i(0, 1, 2), Vec3i(3, 4, 5), Vec3i(6, 7, 8), Vec3i(9, 10, 11)};
  p = pickTriangle(down, v, tie);
  EXPECT_EQ(p.triangle, 3);
  // The same triangle listed twice, either corner order: the second listing wins.
  p = pickTriangle(down, v, {Vec3i(3, 4, 5), Vec3i(3, 5, 4)});
  EXPECT_EQ(p.triangle, 1);
}

TEST(PickTriangle, NoHitAndBadIndices) {
  const Ray away = ray(Vec3(0.25f, 0.25f, 5.0f), Vec3(0.0f, 0.0f, 1.0f));
  const std::vector<Vec3> v = {A, B, C};
  TrianglePick p = pickTriangle(away, v, {Vec3i(0, 1, 2)});
  EXPECT_FALSE(p.hit);
  EXPECT_EQ(p.t, 3.4028235e38f);
  EXPECT_EQ(p.triangle, -1);
  // A triangle naming a vertex that does not exist is skipped, the others still tested.
  const Ray down = ray(Vec3(0.25f, 0.25f, 5.0f), Vec3(0.0f, 0.0f, -1.0f));
  p = pickTriangle(down, v, {Vec3i(0, 1, 2), Vec3i(0, 1, 7), Vec3i(-1, 1, 2)});
  EXPECT_TRUE(p.hit);
  EXPECT_EQ(p.triangle, 0);
  EXPECT_FALSE(pickTriangle(down, v, {}).hit);
}
