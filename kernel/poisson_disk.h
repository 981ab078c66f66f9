// Poisson-disk sampling of a triangle mesh's surface: dense area-weighted random points
// (Montecarlo oversampling), then pruning on a cell hash grid, where a shuffled walk over the
// cells keeps one point per visit and removes every remaining point within the radius of it.
// All draws come from samplerGenerator(), so the same mesh gives the same samples in every run.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/sample_mesh.h"
#include "kernel/vec.h"

// What to sample.
struct PoissonParams {
  float radius = 0.0f;
  int32_t sampleCount = 1000;
  int32_t montecarloRate = 20;         // Montecarlo points per wanted sample
  bool skipMontecarlo = false;         // prune the input mesh's own vertices instead
  bool geodesicDistance = false;       // measure with normalCorrectedDistance instead of straight
  bool seedWithInputVertices = false;  // every input vertex is a sample before the pruning starts
};

// What the pruning needs beyond the radius.
struct PruningParams {
  bool geodesicDistance = false;
  bool seedWithMesh = false;
  const SampleMesh* seedMesh = nullptr;  // set when seedWithMesh is
};

// Samples at spacing radius (count ignored when radius > 0; otherwise the radius comes from count)
// on the mesh of vertices, per-vertex normals and triangles (three vertex indices each), with the
// approximate along-the-surface distance. Both outputs are replaced by one entry per sample, in the
// order the samples were accepted. Prints its progress on one standard-output line.
void samplePoissonDisk(float radius, int32_t count, const std::vector<Vec3>& vertices, const std::vector<Vec3>& normals,
                       const std::vector<int32_t>& triangles, std::vector<Vec3>& positionsOut,
                       std::vector<Vec3>& normalsOut);

// The core: samples of input (with vertex normals and an up-to-date box) appended to output.
void poissonDiskSampling(const SampleMesh& input, PoissonParams params, SampleMesh& output);

// The radius that gives about n samples on mesh.
float radiusForSampleCount(const SampleMesh& mesh, int32_t n);

// Appends n area-weighted random surface points of mesh, with blended vertex normals, to target.
void montecarloSampling(const SampleMesh& mesh, SampleMesh& target, int32_t n);

// Appends to output the points of points kept by the pruning at radius r; the grid covers
// boxMesh's bounding box grown by one cell.
void prunePoissonDisk(const SampleMesh& boxMesh, SampleMesh& output, const SampleMesh& points, float r,
                      const PruningParams& params);

// Approximate along-the-surface distance of a and b from the chord and the two normals.
float normalCorrectedDistance(const Vec3& a, const Vec3& normalA, const Vec3& b, const Vec3& normalB);
