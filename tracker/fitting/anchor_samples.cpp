/*
 * Places Poisson-disk samples on a mesh and gives each sample its nearest triangle, its
 * barycentric coordinates there and interpolated skin weights. sampleSurface does the geometry
 * with one BVH built over the whole mesh. build then mixes the corner vertices' weight rows by
 * those coordinates. A sample whose triangle search failed keeps zero coordinates, which build
 * reads as the sign to leave its weight row at zero.
 */
#include "tracker/fitting/anchor_samples.h"

#include <cstdio>

#include "kernel/bvh.h"
#include "kernel/mesh.h"
#include "kernel/poisson_disk.h"

void sampleSurface(const std::vector<Vec3>& vertices, const std::vector<Vec3>& normals,
                   const std::vector<Vec3i>& triangles, float radius, std::vector<Vec3>& positions,
                   std::vector<Vec3i>& sampleTriangles, std::vector<Vec3>& barycentrics) {
  // The sampler takes the triangle corners as one flat index list, three entries per triangle.
  std::vector<int32_t> flat;
  flat.reserve(3 * triangles.size());
  for (const Vec3i& t : triangles) {
    for (int k = 0; k < 3; ++k) flat.push_back(t.e[k]);
  }
  std::vector<Vec3> sampleNormals;
  samplePoissonDisk(radius, 0, vertices, normals, flat, positions, sampleNormals);

  BVHAccel bvh;
  bvh.build(vertices, triangles);
  // These zero defaults remain for any sample whose search fails.
  sampleTriangles.assign(positions.size(), Vec3i(0, 0, 0));
  barycentrics.assign(positions.size(), Vec3(0.0f, 0.0f, 0.0f));
  for (size_t s = 0; s < positions.size(); ++s) {
    const int32_t id = nearestTriangle(bvh, vertices, triangles, positions[s]);
    if (id < 0) {
      std::printf("BVH failed to find nearest triangle!\n");
      continue;
    }
    const Vec3i& t = triangles[id];
    sampleTriangles[s] = t;
    barycentrics[s] = barycentricCoordinates(positions[s], vertices[t.e[0]], vertices[t.e[1]], vertices[t.e[2]]);
  }
}

void AnchorSampleSet::build(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                            const Array2D<float>& vertexWeights, const std::vector<Vec3>& normals, float radius,
                            AnchorSampleSet& set) {
  sampleSurface(vertices, normals, triangles, radius, set.positions, set.triangles, set.barycentrics);
  const int32_t jointCount = vertexWeights.width;
  const int32_t sampleCount = static_cast<int32_t>(set.positions.size());
  set.weights = Array2D<float>(jointCount, sampleCount);
  // Every entry starts at zero because the loop below only adds to it.
  for (int32_t i = 0; i < set.weights.size(); ++i) set.weights.ptr[i] = 0.0f;
  for (int32_t s = 0; s < sampleCount; ++s) {
    // A failed search left (0, 0, 0) coordinates, and its row stays zero.
    const Vec3& bs = set.barycentrics[s];
    if (bs.e[0] == 0.0f && bs.e[1] == 0.0f && bs.e[2] == 0.0f) continue;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = set.triangles[s].e[k];
      const float b = set.barycentrics[s].e[k];
      // For example, coordinates (0.5, 0.25, 0.25) with joint j weighing 1, 0 and 0 at the three
      // corners give the sample a weight of 0.5 for joint j.
      for (int32_t j = 0; j < jointCount; ++j) set.weights(j, s) += vertexWeights(j, v) * b;
    }
  }
}
