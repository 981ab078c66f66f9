// Small meshes for the BVH and sampler tests, made at test time from a fixed seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/vec.h"

struct TestMesh {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;
};

inline float uniformIn(std::mt19937& rng, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

inline Vec3 randomPoint(std::mt19937& rng, float lo, float hi) {
  return Vec3(uniformIn(rng, lo, hi), uniformIn(rng, lo, hi), uniformIn(rng, lo, hi));
}

inline void addTriangle(TestMesh& m, const Vec3& a, const Vec3& b, const Vec3& c) {
  const int32_t i = static_cast<int32_t>(m.vertices.size());
  m.vertices.push_back(a);
  m.vertices.push_back(b);
  m.vertices.push_back(c);
  m.triangles.push_back(Vec3i(i, i + 1, i + 2));
}

// n triangles with corners within size of a random centre in the unit cube.
inline TestMesh randomTriangles(int n, float size, uint32_t seed) {
  std::mt19937 rng(seed);
  TestMesh m;
  for (int i = 0; i < n; ++i) {
    const Vec3 c = randomPoint(rng, 0.0f, 1.0f);
    addTriangle(m, c + randomPoint(rng, -size, size), c + randomPoint(rng, -size, size),
                c + randomPoint(rng, -size, size));
  }
  return m;
}

// n triangles of random shape and orientation that all have the centroid (0.5, 0.5, 0.5).
inline TestMesh sameCentroidTriangles(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  TestMesh m;
  const Vec3 centre(0.5f, 0.5f, 0.5f);
  for (int i = 0; i < n; ++i) {
    const Vec3 a = randomPoint(rng, -0.4f, 0.4f);
    const Vec3 b = randomPoint(rng, -0.4f, 0.4f);
    const Vec3 c = -(a + b);
    addTriangle(m, centre + a, centre + b, centre + c);
  }
  return m;
}

// Long thin triangles: every third one exactly collinear, the others a hair wide.
inline TestMesh sliverTriangles(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  TestMesh m;
  for (int i = 0; i < n; ++i) {
    const Vec3 a = randomPoint(rng, 0.0f, 1.0f);
    const Vec3 b = randomPoint(rng, 0.0f, 1.0f);
    const float w = (i % 3 == 0) ? 0.0f : 1e-4f;
    Vec3 c = a * 0.5f + b * 0.5f;
    c.e[i % 3] += w;
    addTriangle(m, a, b, c);
  }
  return m;
}

// A UV sphere of the given radius around centre with rings x segments quads.
inline TestMesh uvSphere(float radius, int rings, int segments, const Vec3& centre) {
  TestMesh m;
  const double pi = 3.14159265358979323846;
  for (int r = 0; r <= rings; ++r) {
    const double theta = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2.0 * pi * s / segments;
      m.vertices.push_back(Vec3(static_cast<float>(centre.e[0] + radius * std::sin(theta) * std::cos(phi)),
                                static_cast<float>(centre.e[1] + radius * std::cos(theta)),
                                static_cast<float>(centre.e[2] + radius * std::sin(theta) * std::sin(phi))));
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const int32_t a = r * segments + s;
      const int32_t b = r * segments + (s + 1) % segments;
      const int32_t c = a + segments;
      const int32_t d = b + segments;
      if (r != 0) m.triangles.push_back(Vec3i(a, b, c));
      if (r != rings - 1) m.triangles.push_back(Vec3i(b, d, c));
    }
  }
  return m;
}

inline const float* flatVertices(const TestMesh& m) { return reinterpret_cast<const float*>(m.vertices.data()); }
inline const uint32_t* flatTriangles(const TestMesh& m) {
  return reinterpret_cast<const uint32_t*>(m.triangles.data());
}
