// Evenly spread samples of the rest mesh that the user can pin in 3D: each sample's position, the
// triangle nearest to it, its barycentric coordinates there and its interpolated skin weights.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"

struct AnchorSampleSet {
  std::vector<Vec3> positions;     // S points on the rest mesh
  std::vector<Vec3i> triangles;    // per sample the nearest triangle's vertices; (0, 0, 0) when none
  std::vector<Vec3> barycentrics;  // per sample (w0, w1, w2) in that triangle; (0, 0, 0) when none
  Array2D<float> weights;          // width J, height S: (j, s) is joint j's weight of sample s

  // Poisson-disk samples of the mesh at spacing radius with their triangles, coordinates and skin
  // weights (the barycentric mix of the corners' rows of vertexWeights, width J, one row per
  // vertex). A sample without a nearest triangle keeps a zero row.
  static void build(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles,
                    const Array2D<float>& vertexWeights, const std::vector<Vec3>& normals, float radius,
                    AnchorSampleSet& set);
};

// The geometric half of the build: samplePoissonDisk at radius (the sample count left to the
// radius), then for every sample the nearest triangle by one BVH and its barycentric coordinates.
// Prints "BVH failed to find nearest triangle!" for each sample without one.
void sampleSurface(const std::vector<Vec3>& vertices, const std::vector<Vec3>& normals,
                   const std::vector<Vec3i>& triangles, float radius, std::vector<Vec3>& positions,
                   std::vector<Vec3i>& sampleTriangles, std::vector<Vec3>& barycentrics);
