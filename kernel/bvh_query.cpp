// Read-only queries on a built BVH: nearest ray hit, several hits along a ray, nearest triangle.
#include <algorithm>
#include <cmath>

#include "kernel/bvh.h"

namespace {

inline float tolerance(float epsScale) { return epsScale * 0x1p-23f; }

inline const float* vertexOf(const float* vertices, const uint32_t* triangles, uint32_t id, int corner) {
  return vertices + 3 * static_cast<size_t>(triangles[3 * static_cast<size_t>(id) + corner]);
}

// The node stack of one query. Each visited branch replaces its entry by at most two, so a tree of
// depth D needs D + 1 entries: trees of the usual depth use the frame's buffer, deeper ones
// (a large depth limit, or a loaded tree) get a heap buffer of their own size.
struct NodeStack {
  int32_t local[512];
  std::vector<int32_t> heap;
  int32_t* data = local;
  size_t capacity = 512;
  size_t size = 0;

  explicit NodeStack(int32_t treeDepth) {
    const size_t needed = static_cast<size_t>(treeDepth < 0 ? 0 : treeDepth) + 2;
    if (needed > capacity) {
      heap.resize(needed);
      data = heap.data();
      capacity = needed;
    }
  }
  void push(int32_t node) {
    KERNEL_CHECK_INDEX(static_cast<int64_t>(size), static_cast<int64_t>(capacity));
    data[size++] = node;
  }
  int32_t pop() { return data[--size]; }
  bool empty() const { return size == 0; }
};

// The per-ray constants of the slab test. A direction component counts as negative when its sign
// bit is set or it is not a number, so -0 pairs with its reciprocal -inf like any negative value.
struct RaySetup {
  float invDir[3];
  int dirSign[3];

  explicit RaySetup(const Ray& ray) {
    for (int a = 0; a < 3; ++a) {
      invDir[a] = 1.0f / ray.dir[a];
      dirSign[a] = (std::signbit(ray.dir[a]) || std::isnan(ray.dir[a])) ? 1 : 0;
    }
  }
};

inline float sub3(const float* a, const float* b, int k) { return a[k] - b[k]; }

inline Vec3 toVec3(const float* p) { return Vec3(p[0], p[1], p[2]); }

// Tests the leaf's triangles in order against ray and keeps the nearest accepted hit in hit.
bool intersectLeaf(RayHit& hit, const BVHNode& leaf, const uint32_t* indices, const float* vertices,
                   const uint32_t* triangles, const Ray& ray, float epsScale) {
  const float eps = tolerance(epsScale);
  bool improved = false;
  for (uint32_t k = 0; k < leaf.data[0]; ++k) {
    const uint32_t id = indices[leaf.data[1] + k];
    float t, u, v;
    if (intersectRayTriangle(&t, &u, &v, ray, vertexOf(vertices, triangles, id, 0),
                             vertexOf(vertices, triangles, id, 1), vertexOf(vertices, triangles, id, 2), eps, hit.t)) {
      hit.t = t;
      hit.u = u;
      hit.v = v;
      hit.id = id;
      improved = true;
    }
  }
  return improved;
}

inline bool hitFarther(const RayHit& a, const RayHit& b) { return a.t < b.t; }  // max-heap on t

// Adds the leaf's hits to the max-heap of at most k hits; a full heap takes only nearer hits.
bool intersectLeafMultiHit(RayHitList& heap, int k, const BVHNode& leaf, const uint32_t* indices, const float* vertices,
                           const uint32_t* triangles, const Ray& ray, float epsScale) {
  const float eps = tolerance(epsScale);
  bool added = false;
  for (uint32_t j = 0; j < leaf.data[0]; ++j) {
    const uint32_t id = indices[leaf.data[1] + j];
    const bool full = heap.size() >= static_cast<size_t>(k);
    const float bound = full ? heap[0].t : FLT_MAX;
    float t, u, v;
    if (!intersectRayTriangle(&t, &u, &v, ray, vertexOf(vertices, triangles, id, 0),
                              vertexOf(vertices, triangles, id, 1), vertexOf(vertices, triangles, id, 2), eps, bound)) {
      continue;
    }
    if (full) {
      if (!(t < bound)) continue;
      std::pop_heap(heap.items.begin(), heap.items.end(), hitFarther);
      heap.items.pop_back();
    }
    RayHit h;
    h.t = t;
    h.u = u;
    h.v = v;
    h.id = id;
    heap.items.push_back(h);
    std::push_heap(heap.items.begin(), heap.items.end(), hitFarther);
    added = true;
  }
  return added;
}

// Closest point of segment [a, b] to p, as a squared distance; a point segment gives |p - a|^2.
float pointSegmentDistance2(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const float len2 = dot(ab, ab);
  float s = 0.0f;
  if (len2 > 0.0f) {
    s = dot(p - a, ab) / len2;
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  }
  const Vec3 d = p - (a + ab * s);
  return dot(d, d);
}

}  // namespace

bool intersectRayAABB(float* tminOut, float* tmaxOut, const float bmin[3], const float bmax[3], const float org[3],
                      const float invDir[3], const int dirSign[3], float tMax) {
  float tnear[3], tfar[3];
  for (int a = 0; a < 3; ++a) {
    const float nearPlane = dirSign[a] == 0 ? bmin[a] : bmax[a];
    const float farPlane = dirSign[a] == 0 ? bmax[a] : bmin[a];
    tnear[a] = (nearPlane - org[a]) * invDir[a];
    tfar[a] = (farPlane - org[a]) * invDir[a];
  }
  // A product 0 * inf (origin on a slab plane of a parallel ray) is not a number and fails the test.
  float tmin = tnear[0];
  if (tnear[1] > tmin) tmin = tnear[1];
  if (tnear[2] > tmin) tmin = tnear[2];
  float tmax = tfar[0];
  if (tfar[1] < tmax) tmax = tfar[1];
  if (tfar[2] < tmax) tmax = tfar[2];
  *tminOut = tmin;
  *tmaxOut = tmax;
  return tmax > 0.0f && tmin <= tmax && tmin <= tMax;
}

bool intersectRayTriangle(float* tOut, float* uOut, float* vOut, const Ray& ray, const float a[3], const float b[3],
                          const float c[3], float eps, float tMax) {
  const Vec3 e1(sub3(b, a, 0), sub3(b, a, 1), sub3(b, a, 2));
  const Vec3 e2(sub3(c, a, 0), sub3(c, a, 1), sub3(c, a, 2));
  const Vec3 dir = toVec3(ray.dir);
  const Vec3 p = cross(dir, e2);
  const float det = dot(e1, p);
  // Parallel rays, degenerate triangles and a det that is not a number fail here.
  if (!(std::fabs(det) >= eps)) return false;
  const float invDet = 1.0f / det;
  const Vec3 s(sub3(ray.org, a, 0), sub3(ray.org, a, 1), sub3(ray.org, a, 2));
  const float u = dot(s, p) * invDet;
  if (!(u >= 0.0f && u <= 1.0f)) return false;
  const Vec3 q = cross(s, e1);
  const float v = dot(dir, q) * invDet;
  if (!(v >= 0.0f && u + v <= 1.0f)) return false;
  const float t = dot(e2, q) * invDet;
  if (!(t >= 0.0f && t <= tMax)) return false;
  *tOut = t;
  *uOut = u;
  *vOut = v;
  return true;
}

bool BVHAccel::traverse(RayHit& hit, const float* vertices, const uint32_t* triangles, const Ray& ray) const {
  hit = RayHit();
  if (nodes.empty()) return false;
  const RaySetup setup(ray);
  NodeStack stack(stats.maxTreeDepth);
  stack.push(0);
  while (!stack.empty()) {
    const BVHNode& node = nodes[static_cast<size_t>(stack.pop())];
    float tmin, tmax;
    if (!intersectRayAABB(&tmin, &tmax, node.bmin, node.bmax, ray.org, setup.invDir, setup.dirSign, hit.t)) continue;
    if (node.flag == 1) {
      intersectLeaf(hit, node, indices.data(), vertices, triangles, ray, epsScale);
    } else {
      const int sign = setup.dirSign[node.axis];
      stack.push(static_cast<int32_t>(node.data[1 - sign]));  // far child, popped second
      stack.push(static_cast<int32_t>(node.data[sign]));
    }
  }
  return hit.t < FLT_MAX;
}

bool BVHAccel::traverse(RayHit& hit, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                        const Ray& ray) const {
  if (indices.size() > triangles.size()) {  // a tree over another mesh: nothing to test against
    hit = RayHit();
    return false;
  }
  return traverse(hit, reinterpret_cast<const float*>(vertices.data()),
                  reinterpret_cast<const uint32_t*>(triangles.data()), ray);
}

bool BVHAccel::traverseMultiHit(RayHitList& hits, int k, const float* vertices, const uint32_t* triangles,
                                const Ray& ray) const {
  hits.items.clear();
  if (k <= 0 || nodes.empty()) return false;
  const RaySetup setup(ray);
  NodeStack stack(stats.maxTreeDepth);
  stack.push(0);
  while (!stack.empty()) {
    const BVHNode& node = nodes[static_cast<size_t>(stack.pop())];
    const float bound = hits.size() >= static_cast<size_t>(k) ? hits[0].t : FLT_MAX;
    float tmin, tmax;
    if (!intersectRayAABB(&tmin, &tmax, node.bmin, node.bmax, ray.org, setup.invDir, setup.dirSign, bound)) continue;
    if (node.flag == 1) {
      intersectLeafMultiHit(hits, k, node, indices.data(), vertices, triangles, ray, epsScale);
    } else {
      const int sign = setup.dirSign[node.axis];
      stack.push(static_cast<int32_t>(node.data[1 - sign]));
      stack.push(static_cast<int32_t>(node.data[sign]));
    }
  }
  std::sort_heap(hits.items.begin(), hits.items.end(), hitFarther);  // ascending t
  return hits.size() > 0;
}

float pointBoxDistance2(const Vec3& p, const float bmin[3], const float bmax[3]) {
  float d2 = 0.0f;
  for (int a = 0; a < 3; ++a) {
    if (p.e[a] < bmin[a]) {
      const float d = bmin[a] - p.e[a];
      d2 += d * d;
    } else if (p.e[a] > bmax[a]) {
      const float d = p.e[a] - bmax[a];
      d2 += d * d;
    }
  }
  return d2;
}

// The minimiser over u in [0, 1] of a u^2 + 2 b u (a > 0): the clamp along one edge of the triangle.
static float edgeMinimiser(float a, float b) { return b >= 0.0f ? 0.0f : (-b >= a ? 1.0f : -b / a); }

// Region 2 of Eberly's method (s < 0, s + t > det): the minimum lies on the edge s + t = 1 or on
// the edge s = 0. denom = a00 - 2 a01 + a11. Region 6 is the same with s and t, a00 and a11, and b0
// and b1 exchanged.
static void cornerRegion(float a01, float a11, float b0, float b1, float denom, float& s, float& t) {
  const float tmp0 = a01 + b0;
  const float tmp1 = a11 + b1;
  if (tmp1 > tmp0) {
    const float numer = tmp1 - tmp0;
    s = numer >= denom ? 1.0f : numer / denom;
    t = 1.0f - s;
  } else {
    s = 0.0f;
    t = tmp1 <= 0.0f ? 1.0f : (b1 >= 0.0f ? 0.0f : -b1 / a11);
  }
}

float pointTriangleDistance2(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  // Eberly's region method: minimise |A + s e0 + t e1 - P|^2 over the triangle s, t >= 0, s + t <= 1.
  // The unconstrained minimum (s, t) / det decides the region; outside region 0 the minimum lies on
  // an edge or a vertex. The distance is measured to the closest point itself, which never
  // cancels below 0.
  const Vec3 e0 = b - a;
  const Vec3 e1 = c - a;
  const Vec3 diff = a - p;
  const float a00 = dot(e0, e0);
  const float a01 = dot(e0, e1);
  const float a11 = dot(e1, e1);
  const float b0 = dot(diff, e0);
  const float b1 = dot(diff, e1);
  const float det = std::fabs(a00 * a11 - a01 * a01);
  // det = a00 a11 sin^2 of the angle at a. A degenerate triangle (corners on one line or one
  // point) is the union of its edges; for a nearly degenerate one the rounding in det makes the
  // minimiser below a point of the triangle, but not the closest one, so the edges are measured too.
  const bool thin = !(det > 1e-3f * a00 * a11);
  const float edges = thin ? std::min(pointSegmentDistance2(p, a, b),
                                      std::min(pointSegmentDistance2(p, b, c), pointSegmentDistance2(p, c, a)))
                           : FLT_MAX;
  if (!(det > 0.0f)) return edges;
  float s = a01 * b1 - a11 * b0;
  float t = a01 * b0 - a00 * b1;
  if (s + t <= det) {
    if (s < 0.0f) {
      if (t < 0.0f) {  // region 4
        if (b0 < 0.0f) {
          t = 0.0f;
          s = edgeMinimiser(a00, b0);
        } else {
          s = 0.0f;
          t = edgeMinimiser(a11, b1);
        }
      } else {  // region 3
        s = 0.0f;
        t = edgeMinimiser(a11, b1);
      }
    } else if (t < 0.0f) {  // region 5
      t = 0.0f;
      s = edgeMinimiser(a00, b0);
    } else {  // region 0: inside
      const float invDet = 1.0f / det;
      s *= invDet;
      t *= invDet;
    }
  } else if (s < 0.0f) {  // region 2
    cornerRegion(a01, a11, b0, b1, a00 - 2.0f * a01 + a11, s, t);
  } else if (t < 0.0f) {  // region 6: region 2 with the roles of s and t exchanged
    cornerRegion(a01, a00, b1, b0, a00 - 2.0f * a01 + a11, t, s);
  } else {  // region 1
    const float numer = a11 + b1 - a01 - b0;
    if (numer <= 0.0f) {
      s = 0.0f;
      t = 1.0f;
    } else {
      const float denom = a00 - 2.0f * a01 + a11;
      s = numer >= denom ? 1.0f : numer / denom;
      t = 1.0f - s;
    }
  }
  const Vec3 d = diff + e0 * s + e1 * t;
  const float d2 = dot(d, d);
  return d2 < edges ? d2 : edges;
}

int32_t nearestTriangle(const BVHAccel& accel, const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                        const Vec3& p) {
  if (accel.nodes.empty() || accel.indices.size() > triangles.size()) return -1;
  float best = FLT_MAX;
  int32_t result = -1;
  NodeStack stack(accel.stats.maxTreeDepth);
  stack.push(0);
  while (!stack.empty()) {
    const BVHNode& node = accel.nodes[static_cast<size_t>(stack.pop())];
    if (node.flag == 1) {
      for (uint32_t k = 0; k < node.data[0]; ++k) {
        const uint32_t id = accel.indices[node.data[1] + k];
        const Vec3i& tri = triangles[id];
        const float d = pointTriangleDistance2(p, vertices[tri.e[0]], vertices[tri.e[1]], vertices[tri.e[2]]);
        if (d < best) {
          best = d;
          result = static_cast<int32_t>(id);
        }
      }
      continue;
    }
    const BVHNode& left = accel.nodes[node.data[0]];
    const BVHNode& right = accel.nodes[node.data[1]];
    const float d0 = pointBoxDistance2(p, left.bmin, left.bmax);
    const float d1 = pointBoxDistance2(p, right.bmin, right.bmax);
    // The nearer child is popped first; on equal distances that is the right one.
    const bool leftNear = d0 < d1;
    const int32_t nearChild = static_cast<int32_t>(leftNear ? node.data[0] : node.data[1]);
    const int32_t farChild = static_cast<int32_t>(leftNear ? node.data[1] : node.data[0]);
    const float dNear = leftNear ? d0 : d1;
    const float dFar = leftNear ? d1 : d0;
    if (dFar <= best) stack.push(farChild);
    if (dNear <= best) stack.push(nearChild);
  }
  return result;
}
