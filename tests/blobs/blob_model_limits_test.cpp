// The blob model's building blocks on small hand-made inputs, and the inputs too small for a build.
#include <gtest/gtest.h>

#include <cmath>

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

TEST(KMeansBodyPart, EmptyClusterIsReported) {
  const std::vector<Vec3> p = line(5);
  const Array2D<float> w = weightsFor(5, 2, 1);
  std::vector<Blob> out;
  EXPECT_FALSE(kMeansBodyPart(p, w, {Vec3(0, 0, 0), Vec3(100, 0, 0)}, 2, 1, 1, true, out));
  EXPECT_FALSE(kMeansBodyPart(p, w, {Vec3(0, 0, 0)}, 2, 1, 1, true, out));  // fewer seeds than blobs
}

TEST(BlobModelWeights, NearestSurfaceTakesTheLowerIndexOnATie) {
  BlobModel m;
  // The vertex at the origin lies on both spheres' surfaces.
  m.blobs = {{1, 0, 0, 1}, {-2, 0, 0, 2}, {0, 5, 0, 1}};
  const std::vector<Vec3> v = {Vec3(0, 0, 0), Vec3(-4.5f, 0, 0), Vec3(0, 6, 0)};
  Array2D<float> w(2, 3);
  w(0, 0) = 0.25f, w(1, 0) = 0.75f;
  w(0, 1) = 1.0f, w(1, 1) = 0.0f;
  w(0, 2) = 0.5f, w(1, 2) = 0.5f;
  ASSERT_TRUE(m.computeWeights(v, w));
  EXPECT_EQ(m.weights(0, 0), 0.25f);
  EXPECT_EQ(m.weights(1, 0), 0.75f);
  EXPECT_EQ(m.weights(0, 1), 1.0f);
  EXPECT_EQ(m.weights(0, 2), 0.5f);
}

TEST(BlobModelWeights, BlobNearestToNoVertexIsReportedNotNaN) {
  BlobModel m;
  m.blobs = {{0, 0, 0, 1}, {50, 0, 0, 1}};
  const std::vector<Vec3> v = {Vec3(1, 0, 0)};
  Array2D<float> w(1, 1);
  w(0, 0) = 1.0f;
  EXPECT_FALSE(m.computeWeights(v, w));
  EXPECT_EQ(m.weights.height, 0);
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
