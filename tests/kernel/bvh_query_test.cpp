/*
 * Checks the BVHAccel queries (the nearest ray hit, the k nearest hits and the nearest triangle to
 * a point) against brute-force loops over every triangle, on the test meshes built under several
 * BVHOptions. Each test builds the tree, then derives the intersection tolerance as epsScale times
 * 2^-23, so the brute force uses the same eps as the traversal and hit distances can be compared
 * bit for bit. Further tests check pointTriangleDistance2 against a double-precision reference,
 * pin down hand-made edge cases, and traverse a hand-built chain tree that has been dumped and
 * loaded back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/bvh.h"
#include "tests/common/temp_dir.h"
#include "tests/kernel/bvh_test_meshes.h"

namespace {

// Returns a pointer to the three floats of corner k of triangle id, the form intersectRayTriangle
// takes.
const float* corner(const TestMesh& m, uint32_t id, int k) { return m.vertices[m.triangles[id].e[k]].e; }

// The nearest hit by testing every triangle in id order.
RayHit bruteForceHit(const TestMesh& m, const Ray& ray, float eps) {
  RayHit best;
  for (uint32_t id = 0; id < m.triangles.size(); ++id) {
    float t, u, v;
    // Passing best.t as the far limit makes each triangle compete only against the nearest hit
    // found so far; which triangle wins an exact tie in t is left to the caller's check.
    if (intersectRayTriangle(&t, &u, &v, ray, corner(m, id, 0), corner(m, id, 1), corner(m, id, 2), eps, best.t)) {
      best.t = t;
      best.u = u;
      best.v = v;
      best.id = id;
    }
  }
  return best;
}

// Every hit along the ray, by increasing t.
std::vector<RayHit> bruteForceAllHits(const TestMesh& m, const Ray& ray, float eps) {
  std::vector<RayHit> hits;
  for (uint32_t id = 0; id < m.triangles.size(); ++id) {
    RayHit h;
    // FLT_MAX as the far limit accepts every hit on the ray, however far.
    if (intersectRayTriangle(&h.t, &h.u, &h.v, ray, corner(m, id, 0), corner(m, id, 1), corner(m, id, 2), eps,
                             FLT_MAX)) {
      h.id = id;
      hits.push_back(h);
    }
  }
  // std::sort is not stable, so hits with equal t may come in any order; callers therefore compare
  // only t, never ids.
  std::sort(hits.begin(), hits.end(), [](const RayHit& a, const RayHit& b) { return a.t < b.t; });
  return hits;
}

float triangleDistance2(const TestMesh& m, uint32_t id, const Vec3& p) {
  const Vec3i& t = m.triangles[id];
  return pointTriangleDistance2(p, m.vertices[t.e[0]], m.vertices[t.e[1]], m.vertices[t.e[2]]);
}

// Rays from around the unit cube: half aimed at a random point of a random triangle, half random.
std::vector<Ray> testRays(const TestMesh& m, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Ray> rays;
  for (int i = 0; i < n; ++i) {
    const Vec3 o = randomPoint(rng, -0.5f, 1.5f);
    Vec3 d;
    if (i % 2 == 0 && !m.triangles.empty()) {
      const uint32_t id = static_cast<uint32_t>(rng() % m.triangles.size());
      // Two uniform numbers with a + b > 1 are folded back into the triangle; for example a = 0.7
      // and b = 0.6 become 0.3 and 0.4, so the target always lies inside it.
      float a = uniformIn(rng, 0.0f, 1.0f), b = uniformIn(rng, 0.0f, 1.0f);
      if (a + b > 1.0f) {
        a = 1.0f - a;
        b = 1.0f - b;
      }
      const Vec3i& t = m.triangles[id];
      const Vec3 target = m.vertices[t.e[0]] * (1.0f - a - b) + m.vertices[t.e[1]] * a + m.vertices[t.e[2]] * b;
      // Scaling the direction by 0.5 to 2 puts the hit at t = 1 / factor rather than at 1, which
      // checks that t counts multiples of the direction.
      d = (target - o) * uniformIn(rng, 0.5f, 2.0f);
    } else {
      // Odd rays, and every ray on an empty mesh, get a random direction and may miss everything.
      d = randomPoint(rng, -1.0f, 1.0f);
    }
    rays.push_back(Ray{{o.e[0], o.e[1], o.e[2]}, {d.e[0], d.e[1], d.e[2]}});
  }
  return rays;
}

struct MeshCase {
  const char* name;
  TestMesh mesh;
  BVHOptions options;
};

std::vector<MeshCase> meshCases() {
  BVHOptions deflt;
  BVHOptions cached;
  cached.cacheTriangleBoxes = true;
  BVHOptions coarse;
  // Coarse bins and a large minimum leaf size give a shallower tree with bigger leaves.
  coarse.binSize = 3;
  coarse.minLeafTriangles = 9;
  std::vector<MeshCase> cases;
  cases.push_back({"random", randomTriangles(4000, 0.03f, 21), deflt});
  cases.push_back({"random cached boxes", randomTriangles(2000, 0.08f, 22), cached});
  cases.push_back({"random coarse bins", randomTriangles(2000, 0.05f, 23), coarse});
  cases.push_back({"same centroid", sameCentroidTriangles(800, 24), deflt});
  cases.push_back({"slivers", sliverTriangles(1500, 25), deflt});
  cases.push_back({"sphere", uvSphere(0.5f, 30, 40, Vec3(0.5f, 0.5f, 0.5f)), deflt});
  return cases;
}

}  // namespace

TEST(BvhQuery, TraverseEqualsBruteForce) {
  for (const MeshCase& c : meshCases()) {
    SCOPED_TRACE(c.name);
    BVHAccel bvh;
    bvh.build(c.mesh.vertices, c.mesh.triangles, c.options);
    // The same tolerance the brute force receives below, so both sides test each triangle
    // identically.
    const float eps = bvh.epsScale * 0x1p-23f;
    int hits = 0;
    for (const Ray& ray : testRays(c.mesh, 1000, 31)) {
      RayHit got;
      const bool any = bvh.traverse(got, c.mesh.vertices, c.mesh.triangles, ray);
      const RayHit want = bruteForceHit(c.mesh, ray, eps);
      ASSERT_EQ(any, want.t < FLT_MAX);
      // The nearest t must match exactly even where the id differs.
      ASSERT_EQ(got.t, want.t);
      if (!any) continue;
      ++hits;
      // A different id is accepted only if the triangle the tree reported also hits at exactly the
      // brute-force t.
      if (got.id != want.id) {
        // An exact tie: the other triangle is hit at the very same t.
        float t, u, v;
        ASSERT_TRUE(intersectRayTriangle(&t, &u, &v, ray, corner(c.mesh, got.id, 0), corner(c.mesh, got.id, 1),
                                         corner(c.mesh, got.id, 2), eps, FLT_MAX));
        EXPECT_EQ(t, want.t);
      } else {
        EXPECT_EQ(got.u, want.u);
        EXPECT_EQ(got.v, want.v);
      }
    }
    // Requires at least 200 of the 1000 rays to hit, so the comparison is not passing on misses
    // alone.
    EXPECT_GT(hits, 200);
  }
}

TEST(BvhQuery, MultiHitEqualsBruteForce) {
  for (const MeshCase& c : meshCases()) {
    SCOPED_TRACE(c.name);
    BVHAccel bvh;
    bvh.build(c.mesh.vertices, c.mesh.triangles, c.options);
    const float eps = bvh.epsScale * 0x1p-23f;
    for (const Ray& ray : testRays(c.mesh, 200, 32)) {
      const std::vector<RayHit> all = bruteForceAllHits(c.mesh, ray, eps);
      // k of 1, 5 and 300 cover a single hit, a few hits and more hits than most rays have, where
      // every hit must come back.
      for (int k : {1, 5, 300}) {
        RayHitList hits;
        const bool any = bvh.traverseMultiHit(hits, k, flatVertices(c.mesh), flatTriangles(c.mesh), ray);
        // The list holds min(all hits, k) entries, nearest first.
        const size_t want = std::min(all.size(), static_cast<size_t>(k));
        ASSERT_EQ(any, want > 0);
        ASSERT_EQ(hits.size(), want);
        for (size_t i = 0; i < want; ++i) ASSERT_EQ(hits[i].t, all[i].t) << "k " << k << " hit " << i;
        // The test expects a list of more than 128 hits to have moved to heap storage.
        if (want > 128) {
          EXPECT_TRUE(hits.onHeap());
        }
      }
    }
  }
}

TEST(BvhQuery, NearestTriangleEqualsBruteForce) {
  for (const MeshCase& c : meshCases()) {
    SCOPED_TRACE(c.name);
    BVHAccel bvh;
    bvh.build(c.mesh.vertices, c.mesh.triangles, c.options);
    std::mt19937 rng(41);
    for (int i = 0; i < 600; ++i) {
      // Mostly near the mesh, some far outside it.
      const Vec3 p = (i % 10 == 0) ? randomPoint(rng, -20.0f, 20.0f) : randomPoint(rng, -0.2f, 1.2f);
      const int32_t got = nearestTriangle(bvh, c.mesh.vertices, c.mesh.triangles, p);
      float best = FLT_MAX;
      int32_t want = -1;
      for (uint32_t id = 0; id < c.mesh.triangles.size(); ++id) {
        const float d = triangleDistance2(c.mesh, id, p);
        if (d < best) {
          best = d;
          want = static_cast<int32_t>(id);
        }
      }
      ASSERT_GE(got, 0);
      // Distances are compared rather than ids because several triangles can lie at the same
      // distance; equality is exact since both sides use the same float function.
      EXPECT_EQ(triangleDistance2(c.mesh, static_cast<uint32_t>(got), p), best) << "point " << i;
      (void)want;
    }
  }
}

// An independent reference in double: the plane projection when it falls inside, else the edges.
double referenceDistance2(const Vec3& pf, const Vec3& af, const Vec3& bf, const Vec3& cf) {
  auto d3 = [](const Vec3& v) { return std::array<double, 3>{v.e[0], v.e[1], v.e[2]}; };
  const auto p = d3(pf), a = d3(af), b = d3(bf), c = d3(cf);
  auto sub = [](std::array<double, 3> x, std::array<double, 3> y) {
    return std::array<double, 3>{x[0] - y[0], x[1] - y[1], x[2] - y[2]};
  };
  auto dotd = [](std::array<double, 3> x, std::array<double, 3> y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  auto segment = [&](std::array<double, 3> s, std::array<double, 3> e) {
    const auto se = sub(e, s);
    const double l2 = dotd(se, se);
    // A zero-length edge gives t = 0, so the distance falls back to the distance to its start
    // point.
    double t = l2 > 0 ? dotd(sub(p, s), se) / l2 : 0.0;
    t = std::max(0.0, std::min(1.0, t));
    const std::array<double, 3> q{s[0] + t * se[0], s[1] + t * se[1], s[2] + t * se[2]};
    const auto d = sub(p, q);
    return dotd(d, d);
  };
  double best = std::min(segment(a, b), std::min(segment(b, c), segment(c, a)));
  const auto e0 = sub(b, a), e1 = sub(c, a), w = sub(p, a);
  const double a00 = dotd(e0, e0), a01 = dotd(e0, e1), a11 = dotd(e1, e1);
  const double det = a00 * a11 - a01 * a01;
  // The relative threshold on the Gram determinant skips near-collinear triangles; for those the
  // three edge distances alone decide the result.
  if (det > 1e-12 * a00 * a11) {
    const double r0 = dotd(w, e0), r1 = dotd(w, e1);
    // s and t solve the 2 x 2 normal equations by Cramer's rule, giving the plane projection as a
    // + s e0 + t e1.
    const double s = (a11 * r0 - a01 * r1) / det, t = (a00 * r1 - a01 * r0) / det;
    // The projection counts only when it lies inside the triangle; otherwise the nearest point is
    // on an edge, already in best.
    if (s >= 0 && t >= 0 && s + t <= 1) {
      const std::array<double, 3> q{a[0] + s * e0[0] + t * e1[0], a[1] + s * e0[1] + t * e1[1],
                                    a[2] + s * e0[2] + t * e1[2]};
      const auto d = sub(p, q);
      best = std::min(best, dotd(d, d));
    }
  }
  return best;
}

TEST(BvhQuery, PointTriangleDistanceMatchesDoubleReference) {
  const TestMesh shapes[] = {randomTriangles(300, 0.3f, 51), sliverTriangles(300, 52)};
  std::mt19937 rng(53);
  for (const TestMesh& m : shapes) {
    for (uint32_t id = 0; id < m.triangles.size(); ++id) {
      for (int k = 0; k < 8; ++k) {
        const Vec3 p = randomPoint(rng, -0.5f, 1.5f);
        const Vec3i& t = m.triangles[id];
        const double want = referenceDistance2(p, m.vertices[t.e[0]], m.vertices[t.e[1]], m.vertices[t.e[2]]);
        const double got = triangleDistance2(m, id, p);
        ASSERT_NEAR(got, want, 1e-5 * (1.0 + want)) << "triangle " << id;
      }
    }
  }
  // Fully degenerate triangles: all corners on one point.
  const Vec3 q(0.25f, 0.5f, 0.75f);
  // All three corners coincide at q and p lies 1 above it in z, so the squared distance is 1.
  EXPECT_FLOAT_EQ(pointTriangleDistance2(Vec3(0.25f, 0.5f, 1.75f), q, q, q), 1.0f);
}

TEST(BvhQuery, RayEdgeCases) {
  // Two triangles sharing the edge x = 0.5 in the plane z = 1, in one leaf.
  TestMesh m;
  addTriangle(m, Vec3(0.0f, 0.0f, 1.0f), Vec3(0.5f, 0.0f, 1.0f), Vec3(0.5f, 1.0f, 1.0f));
  addTriangle(m, Vec3(0.5f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, 1.0f), Vec3(0.5f, 1.0f, 1.0f));
  BVHAccel bvh;
  bvh.build(m.vertices, m.triangles);
  // A single node means both triangles share one leaf, so tie-breaking depends only on their order
  // within it.
  ASSERT_EQ(bvh.nodes.size(), 1u);
  RayHit hit;

  Ray onEdge{{0.5f, 0.25f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  ASSERT_TRUE(bvh.traverse(hit, m.vertices, m.triangles, onEdge));
  // The ray runs along the shared edge at x = 0.5 and meets both triangles at z = 1, that is t =
  // 1.
  EXPECT_EQ(hit.t, 1.0f);
  EXPECT_EQ(hit.id, 1u) << "the later triangle of the leaf wins a tie";

  Ray fromSurface{{0.4f, 0.1f, 1.0f}, {0.0f, 0.0f, 1.0f}};
  ASSERT_TRUE(bvh.traverse(hit, m.vertices, m.triangles, fromSurface));
  // An origin lying on the surface counts as a hit at t = 0.
  EXPECT_EQ(hit.t, 0.0f);
  EXPECT_EQ(hit.id, 0u);

  Ray inPlane{{-1.0f, 0.1f, 1.0f}, {1.0f, 0.0f, 0.0f}};
  // A ray lying in the triangles' plane is reported as no hit.
  EXPECT_FALSE(bvh.traverse(hit, m.vertices, m.triangles, inPlane));

  Ray scaled{{0.75f, 0.1f, -1.0f}, {0.0f, 0.0f, 4.0f}};
  ASSERT_TRUE(bvh.traverse(hit, m.vertices, m.triangles, scaled));
  // The ray travels from z = -1 to z = 1, a distance of 2, with a direction of length 4, so t =
  // 0.5.
  EXPECT_EQ(hit.t, 0.5f) << "t counts multiples of dir";
  EXPECT_EQ(hit.id, 1u);
  // The hit point (0.75, 0.1, 1) equals corner 0 plus 0.5 times (corner 1 - corner 0) plus 0.1
  // times (corner 2 - corner 0), so u weights the second corner and v the third.
  EXPECT_NEAR(hit.u, 0.5f, 1e-6f);
  EXPECT_NEAR(hit.v, 0.1f, 1e-6f);

  // Zero direction components of either sign: the ray runs inside those slabs.
  for (float zero : {0.0f, -0.0f}) {
    Ray straight{{0.3f, 0.2f, 3.0f}, {zero, zero, -1.0f}};
    ASSERT_TRUE(bvh.traverse(hit, m.vertices, m.triangles, straight)) << std::signbit(zero);
    // From z = 3 down to the plane at z = 1 gives t = 2.
    EXPECT_EQ(hit.t, 2.0f);
    EXPECT_EQ(hit.id, 0u);
  }
  Ray away{{0.3f, 0.2f, 3.0f}, {0.0f, 0.0f, 1.0f}};
  EXPECT_FALSE(bvh.traverse(hit, m.vertices, m.triangles, away));
}

TEST(BvhQuery, NearestTriangleEdgeCases) {
  TestMesh m;
  addTriangle(m, Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
  addTriangle(m, Vec3(0.0f, 0.0f, 2.0f), Vec3(1.0f, 0.0f, 2.0f), Vec3(0.0f, 1.0f, 2.0f));
  BVHAccel bvh;
  bvh.build(m.vertices, m.triangles);
  // The point at z = 1 lies exactly 1 from both parallel triangles.
  EXPECT_EQ(nearestTriangle(bvh, m.vertices, m.triangles, Vec3(0.2f, 0.2f, 1.0f)), 0) << "a tie keeps the first";
  EXPECT_EQ(nearestTriangle(bvh, m.vertices, m.triangles, Vec3(0.2f, 0.2f, 2.0f)), 1);
  EXPECT_EQ(pointTriangleDistance2(Vec3(0.2f, 0.2f, 2.0f), m.vertices[3], m.vertices[4], m.vertices[5]), 0.0f);
  // The far point's z of 5e5 is nearer to the plane at z = 2, so triangle 1 wins.
  EXPECT_EQ(nearestTriangle(bvh, m.vertices, m.triangles, Vec3(1e6f, -1e6f, 5e5f)), 1);
  const float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {1.0f, 1.0f, 2.0f};
  EXPECT_EQ(pointBoxDistance2(Vec3(0.5f, 0.5f, 0.5f), lo, hi), 0.0f);
  // The point lies 1 outside the box in x and 2 outside in y, so the squared distance is 1 + 4 =
  // 5.
  EXPECT_EQ(pointBoxDistance2(Vec3(-1.0f, 3.0f, 0.5f), lo, hi), 5.0f);

  // A mesh of nothing but collinear triangles still has a nearest triangle.
  const TestMesh flat = sliverTriangles(30, 61);
  TestMesh lines;
  // Copies every third sliver triangle into a fresh mesh; building over it replaces the previous
  // tree held in bvh.
  for (size_t i = 0; i < flat.triangles.size(); i += 3) {
    const Vec3i& t = flat.triangles[i];
    addTriangle(lines, flat.vertices[t.e[0]], flat.vertices[t.e[1]], flat.vertices[t.e[2]]);
  }
  bvh.build(lines.vertices, lines.triangles);
  // Only a valid index is required, not a particular one.
  EXPECT_GE(nearestTriangle(bvh, lines.vertices, lines.triangles, Vec3(0.5f, 0.5f, 0.5f)), 0);
}

// A chain tree far deeper than the 512-entry frame stack: each branch holds one triangle on the
// left and the rest on the right. Loaded from a file, it is served by a stack of its own depth.
TEST(BvhM6, DeepLoadedTreeIsTraversedSafely) {
  const int n = 3000;
  TestMesh m;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) / n;
    addTriangle(m, Vec3(x, 0.0f, 0.0f), Vec3(x, 1.0f, 0.0f), Vec3(x, 0.0f, 1.0f));
  }
  BVHAccel chain;
  chain.epsScale = 1.0f;
  // Node 2i is the branch for step i, its left child 2i + 1 is the leaf holding triangle i, and
  // its right child 2i + 2 is the next branch; this is pre-order numbering. The last step adds
  // only a leaf, which becomes the previous branch's right child, giving 2n - 1 nodes and a depth
  // of n - 1.
  for (int i = 0; i < n; ++i) {
    const bool last = i == n - 1;
    BVHNode branch{};
    branch.bmin[0] = static_cast<float>(i) / n - 1e-6f;
    // Each branch box spans x from i / n to the last triangle's x, widened by 1e-6, so it encloses
    // every triangle that follows it.
    branch.bmax[0] = static_cast<float>(n - 1) / n + 1e-6f;
    for (int a = 1; a < 3; ++a) {
      branch.bmin[a] = -1e-6f;
      branch.bmax[a] = 1.0f + 1e-6f;
    }
    BVHNode leaf = branch;
    leaf.bmax[0] = static_cast<float>(i) / n + 1e-6f;
    leaf.flag = 1;
    leaf.data[0] = 1;
    // A leaf holds one triangle, starting at position i of the identity index list filled below.
    leaf.data[1] = static_cast<uint32_t>(i);
    if (last) {
      chain.nodes.push_back(leaf);
      break;
    }
    const uint32_t self = static_cast<uint32_t>(chain.nodes.size());
    branch.flag = 0;
    branch.axis = 0;
    branch.data[0] = self + 1;
    branch.data[1] = self + 2;
    chain.nodes.push_back(branch);
    chain.nodes.push_back(leaf);
  }
  for (int i = 0; i < n; ++i) chain.indices.push_back(static_cast<uint32_t>(i));
  const TempDir dir("bvh_chain_");
  const std::string path = dir.file("chain.bvh");
  ASSERT_TRUE(chain.dump(path));
  BVHAccel bvh;
  ASSERT_TRUE(bvh.load(path));
  EXPECT_EQ(bvh.stats.maxTreeDepth, n - 1);

  for (float dirX : {1.0f, -1.0f}) {
    // The small y and z slopes keep the ray at y + z near 0.5 over its whole run, so it crosses
    // every triangle. Going +x from x = -1 it meets triangle 0 first; going -x from x = 2 it meets
    // triangle n - 1 first.
    Ray ray{{dirX > 0 ? -1.0f : 2.0f, 0.25f, 0.25f}, {dirX, 0.001f, 0.002f}};
    RayHit hit;
    ASSERT_TRUE(bvh.traverse(hit, m.vertices, m.triangles, ray));
    const RayHit want = bruteForceHit(m, ray, bvh.epsScale * 0x1p-23f);
    EXPECT_EQ(hit.id, want.id);
    EXPECT_EQ(hit.t, want.t);
    RayHitList hits;
    ASSERT_TRUE(bvh.traverseMultiHit(hits, 200, flatVertices(m), flatTriangles(m), ray));
    // Exactly 200 of the 3000 hits are returned.
    EXPECT_EQ(hits.size(), 200u);
  }
  EXPECT_EQ(nearestTriangle(bvh, m.vertices, m.triangles, Vec3(1.5f, 0.5f, 0.5f)), n - 1);
  EXPECT_EQ(nearestTriangle(bvh, m.vertices, m.triangles, Vec3(-0.5f, 0.5f, 0.5f)), 0);

  // A build with a large depth limit works without recursion limits and records its depth.
  BVHOptions deep;
  deep.maxTreeDepth = 1000000;
  deep.minLeafTriangles = 2;
  BVHAccel built;
  built.build(m.vertices, m.triangles, deep);
  RayHit hit;
  Ray ray{{2.0f, 0.25f, 0.25f}, {-1.0f, 0.001f, 0.002f}};
  ASSERT_TRUE(built.traverse(hit, m.vertices, m.triangles, ray));
  // From x = 2 along -x, the first triangle met is the last one.
  EXPECT_EQ(hit.id, static_cast<uint32_t>(n - 1));
}
