/*
 * Checks the anchor samples built over the loaded sample body at a spacing of 0.03. Every sample
 * must lie inside its triangle and be rebuilt from that triangle's vertices by its barycentrics.
 * Its weight row over the 24 columns must sum to one. Two builds with the sampler's generator
 * reseeded before each must match byte for byte. A mesh with no triangles must leave every weight
 * entry zero. `sampleSet` builds one shared set that the first test reads.
 */
#include "tracker/fitting/anchor_samples.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/mesh.h"
#include "kernel/sampler_rng.h"
#include "tests/fitting/sample_model.h"

namespace {

const AnchorSampleSet& sampleSet() {
  // The set is built on the first call and never freed, so later calls return the same object
  // without building again.
  static AnchorSampleSet* set = [] {
    const SkinnedModel& m = sampleModel();
    AnchorSampleSet* s = new AnchorSampleSet;
    AnchorSampleSet::build(m.vertices, m.triangles, m.weights, computeVertexNormals(m.vertices, m.triangles), 0.03f,
                           *s);
    return s;
  }();
  return *set;
}

TEST(AnchorSamples, BarycentricsSumToOneAndReconstructEachSample) {
  const SkinnedModel& m = sampleModel();
  ASSERT_FALSE(m.empty());
  const AnchorSampleSet& s = sampleSet();
  // About one sample per 0.03 m disk over roughly 2 m^2 of skin.
  ASSERT_GT(s.positions.size(), 500u);
  ASSERT_EQ(s.triangles.size(), s.positions.size());
  ASSERT_EQ(s.barycentrics.size(), s.positions.size());
  ASSERT_EQ(s.weights.width, 24);
  ASSERT_EQ(s.weights.height, static_cast<int32_t>(s.positions.size()));
  for (size_t i = 0; i < s.positions.size(); ++i) {
    const Vec3& b = s.barycentrics[i];
    const Vec3i& t = s.triangles[i];
    EXPECT_NEAR(b[0] + b[1] + b[2], 1.0f, 1e-5f) << i;
    const Vec3 p = b[0] * m.vertices[t[0]] + b[1] * m.vertices[t[1]] + b[2] * m.vertices[t[2]];
    EXPECT_LT(norm(p - s.positions[i]), 1e-5f) << i;
    for (int k = 0; k < 3; ++k) EXPECT_GT(b[k], -1e-4f) << i;  // the sample lies inside its triangle
    float rowSum = 0.0f;
    // The table is indexed as (column, row): column j is one of the 24 weight entries, and row i
    // is the sample, matching width 24 and height equal to the sample count.
    for (int j = 0; j < 24; ++j) rowSum += s.weights(j, static_cast<int32_t>(i));
    EXPECT_NEAR(rowSum, 1.0f, 1e-5f) << i;
  }
}

TEST(AnchorSamples, SameInEveryRun) {
  // Each program start draws from the sampler's generator in its seeded state; reseeding it
  // stands in for a second start.
  const SkinnedModel& m = sampleModel();
  const std::vector<Vec3> normals = computeVertexNormals(m.vertices, m.triangles);
  AnchorSampleSet runs[2];
  for (AnchorSampleSet& run : runs) {
    // Setting the same seed before each build makes both runs draw from one generator state,
    // whatever earlier builds consumed.
    samplerGenerator().setSeed(5489u);
    AnchorSampleSet::build(m.vertices, m.triangles, m.weights, normals, 0.03f, run);
  }
  ASSERT_GT(runs[0].positions.size(), 500u);
  ASSERT_EQ(runs[1].positions.size(), runs[0].positions.size());
  const size_t n = runs[0].positions.size();
  // memcmp compares bits, so a difference in the last float bit also fails, which is stricter than
  // a tolerance.
  EXPECT_EQ(std::memcmp(runs[0].positions.data(), runs[1].positions.data(), n * sizeof(Vec3)), 0);
  EXPECT_EQ(std::memcmp(runs[0].triangles.data(), runs[1].triangles.data(), n * sizeof(Vec3i)), 0);
  EXPECT_EQ(std::memcmp(runs[0].barycentrics.data(), runs[1].barycentrics.data(), n * sizeof(Vec3)), 0);
  // n * 24 floats cover the whole weight table, since its height is n and its width 24.
  EXPECT_EQ(std::memcmp(runs[0].weights.ptr, runs[1].weights.ptr, n * 24 * sizeof(float)), 0);
}

TEST(AnchorSamples, MeshWithoutTrianglesGivesZeroRows) {
  const std::vector<Vec3> vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  // Two columns by three rows filled with 0.5, so any entry taken over from the input weights
  // would show up as nonzero.
  Array2D<float> weights(2, 3);
  for (int32_t i = 0; i < weights.size(); ++i) weights.ptr[i] = 0.5f;
  AnchorSampleSet s;
  AnchorSampleSet::build(vertices, {}, weights, {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)}, 0.03f, s);
  // Both checks also pass when no sample is produced at all, since zero rows leave the loop below
  // empty.
  ASSERT_EQ(s.weights.height, static_cast<int32_t>(s.positions.size()));
  for (int32_t i = 0; i < s.weights.size(); ++i) EXPECT_EQ(s.weights.ptr[i], 0.0f);
}

}  // namespace
