// The blob model's building blocks on small hand-made inputs, and the inputs too small for a build.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kernel/crt_rand.h"
#include "tracker/blobs/blob_model.h"

namespace {

// n vertices on a line along x, each fully weighted to joint `joint` of jointCount joints.
Array2D<float> weightsFor(int n, int jointCount, int joint) {
  Array2D<float> w(jointCount, n);
  for (int v = 0; v < n; ++v)
    for (int j = 0; j < jointCount; ++j) w(j, v) = j == joint ? 1.0f : 0.0f;
  return w;
}

// Weights of two joints, one (joint 0, joint 1) pair per vertex.
Array2D<float> twoJointWeights(const std::vector<std::array<float, 2>>& rows) {
  Array2D<float> w(2, static_cast<int>(rows.size()));
  for (size_t v = 0; v < rows.size(); ++v)
    for (int j = 0; j < 2; ++j) w(j, static_cast<int>(v)) = rows[v][j];
  return w;
}

std::vector<Vec3> line(int n) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) p.push_back(Vec3(0.01f * static_cast<float>(i), 0.0f, 0.0f));
  return p;
}

TEST(KMeansBodyPart, KeptSeedsGiveTheRootMeanSquareDistance) {
  // Vertices at x = 0, 1 (cluster of seed 0 at 0.5) and 10, 12 (seed 1 at 11).
  const std::vector<Vec3> p = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(10, 0, 0), Vec3(12, 0, 0)};
  const Array2D<float> w = weightsFor(4, 2, 1);
  std::vector<Blob> out;
  ASSERT_TRUE(kMeansBodyPart(p, w, {Vec3(0.5f, 0, 0), Vec3(11, 0, 0)}, 2, 1, 1, true, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x, 0.5f);
  EXPECT_EQ(out[1].x, 11.0f);
  EXPECT_FLOAT_EQ(out[0].sigma, 0.5f);
  EXPECT_FLOAT_EQ(out[1].sigma, 1.0f);
}

TEST(KMeansBodyPart, TooFewEligibleVerticesEndsInsteadOfDrawingForEver) {
  const std::vector<Vec3> p = line(10);
  const Array2D<float> w = weightsFor(10, 2, 1);
  std::vector<Blob> out;
  EXPECT_FALSE(kMeansBodyPart(p, w, {}, 11, 1, 5, false, out));
  EXPECT_FALSE(kMeansBodyPart(p, w, {}, 1, 0, 5, false, out));  // joint 0 has no vertex at all
  crtSrand(1);
  EXPECT_TRUE(kMeansBodyPart(p, w, {}, 10, 1, 5, false, out));  // exactly enough
  EXPECT_EQ(out.size(), 10u);
}

TEST(KMeansBodyPart, EmptyClusterKeepsItsCentreAndReachesTheNearestVertex) {
  // Five vertices at x = 0 .. 0.04; the centre at x = 100 never wins one.
  const std::vector<Vec3> p = line(5);
  const Array2D<float> w = weightsFor(5, 2, 1);
  for (bool keepSeeds : {true, false}) {
    std::vector<Blob> out;
    ASSERT_TRUE(kMeansBodyPart(p, w, {Vec3(0, 0, 0), Vec3(100, 0, 0)}, 2, 1, 3, keepSeeds, out)) << keepSeeds;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].x, 100.0f);
    EXPECT_EQ(out[1].y, 0.0f);
    EXPECT_FLOAT_EQ(out[1].sigma, 100.0f - 0.04f);
    // The other cluster holds all five: its centre moves to their mean unless the seeds are kept.
    EXPECT_FLOAT_EQ(out[0].x, keepSeeds ? 0.0f : 0.02f);
    EXPECT_TRUE(std::isfinite(out[0].sigma));
  }
}

TEST(KMeansBodyPart, FewerPartVerticesThanBlobsEnds) {
  // Vertices weighted exactly 0.5 may seed but belong to no cluster.
  const std::vector<Vec3> p = line(6);
  Array2D<float> w = weightsFor(6, 2, 1);
  for (int v = 0; v < 3; ++v) w(0, v) = w(1, v) = 0.5f;
  std::vector<Blob> out;
  crtSrand(1);
  EXPECT_FALSE(kMeansBodyPart(p, w, {}, 4, 1, 5, false, out));              // 6 may seed, 3 are members
  EXPECT_FALSE(kMeansBodyPart(p, w, {Vec3(0, 0, 0)}, 2, 1, 1, true, out));  // fewer seeds than blobs
  crtSrand(1);
  EXPECT_TRUE(kMeansBodyPart(p, w, {}, 3, 1, 5, false, out));
  EXPECT_EQ(out.size(), 3u);
}

TEST(BlobModelWeights, NearestSurfaceTakesTheLowerIndexOnATie) {
  BlobModel m;
  // The vertex at the origin lies on both spheres' surfaces.
  m.blobs = {{1, 0, 0, 1}, {-2, 0, 0, 2}, {0, 5, 0, 1}};
  const std::vector<Vec3> v = {Vec3(0, 0, 0), Vec3(-4.5f, 0, 0), Vec3(0, 6, 0)};
  const Array2D<float> w = twoJointWeights({{0.25f, 0.75f}, {1.0f, 0.0f}, {0.5f, 0.5f}});
  ASSERT_TRUE(m.computeWeights(v, w));
  EXPECT_EQ(m.weights(0, 0), 0.25f);
  EXPECT_EQ(m.weights(1, 0), 0.75f);
  EXPECT_EQ(m.weights(0, 1), 1.0f);
  EXPECT_EQ(m.weights(0, 2), 0.5f);
}

TEST(BlobModelWeights, BlobNearestToNoVertexTakesTheRowOfTheVertexNearestItsSurface) {
  BlobModel m;
  m.blobs = {{0, 0, 0, 1}, {50, 0, 0, 1}, {0, 0, 80, 1}};
  // v0 and v1 lie on blob 0's surface; v2 on blob 1's, but without a weight; nothing near blob 2.
  const std::vector<Vec3> v = {Vec3(1, 0, 0), Vec3(0, 0.9f, 0), Vec3(49, 0, 0), Vec3(0, 0, 70)};
  const Array2D<float> w = twoJointWeights({{0.25f, 0.75f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 1.0f}});
  ASSERT_TRUE(m.computeWeights(v, w));
  ASSERT_EQ(m.weights.height, 3);
  EXPECT_FLOAT_EQ(m.weights(0, 0), 0.625f);
  EXPECT_FLOAT_EQ(m.weights(1, 0), 0.375f);
  // Blob 1 is nearest only to the unweighted v2; of the weighted vertices v0 is nearest its surface.
  EXPECT_EQ(m.weights(0, 1), 0.25f);
  EXPECT_EQ(m.weights(1, 1), 0.75f);
  // Blob 2 is the nearest of v3.
  EXPECT_EQ(m.weights(0, 2), 0.0f);
  EXPECT_EQ(m.weights(1, 2), 1.0f);
}

TEST(BlobModelWeights, FallbackVertexIsNearestTheSurfaceNotTheCentre) {
  BlobModel m;
  // Blob 1 (radius 8) is the nearest of no vertex: A lies on blob 0's surface, B inside the small
  // blob 2. Of the two, A is nearer blob 1's surface (gap 1 against 7.5), B nearer its centre.
  m.blobs = {{0, 0, 0, 1}, {10, 0, 0, 8}, {9.5f, 0, 0, 0.1f}};
  const std::vector<Vec3> v = {Vec3(1, 0, 0), Vec3(9.5f, 0.05f, 0)};
  const Array2D<float> w = twoJointWeights({{1.0f, 0.0f}, {0.0f, 1.0f}});
  ASSERT_TRUE(m.computeWeights(v, w));
  EXPECT_EQ(m.weights(0, 1), 1.0f);
  EXPECT_EQ(m.weights(1, 1), 0.0f);
  EXPECT_EQ(m.weights(0, 0), 1.0f);
  EXPECT_EQ(m.weights(1, 2), 1.0f);
}

TEST(BlobModelWeights, NoWeightedVertexIsReportedNotNaN) {
  BlobModel m;
  m.blobs = {{0, 0, 0, 1}, {50, 0, 0, 1}};
  for (const std::vector<Vec3>& v : {std::vector<Vec3>{}, std::vector<Vec3>{Vec3(1, 0, 0)}}) {
    Array2D<float> w(1, static_cast<int>(v.size()));
    for (int i = 0; i < w.size(); ++i) w[i] = 0.0f;
    EXPECT_FALSE(m.computeWeights(v, w));
    EXPECT_EQ(m.weights.height, 0);
  }
}

TEST(BlobModelBuild, TooSmallHeadEndsWithTheModelUnchanged) {
  SkinnedModel body;
  body.joints.assign(24, Joint{Vec3(0, 0, 0), 0});
  body.joints[0].parent = -1;
  body.vertices = line(30);
  body.weights = weightsFor(30, 24, 15);
  BlobModel m;
  m.blobs = {{1, 2, 3, 4}};
  crtSrand(1);
  EXPECT_FALSE(m.build(body));
  ASSERT_EQ(m.blobs.size(), 1u);
  EXPECT_EQ(m.blobs[0].sigma, 4.0f);
}

}  // namespace
