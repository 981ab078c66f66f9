#include "tracker/blobs/blob_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kernel/crt_rand.h"
#include "tests/fitting/sample_model.h"
#include "tracker/fitting/blob_fit_energy.h"
#include "tracker/model/kinematics.h"

namespace {

// One build of the sample body from the generator's starting state, shared by the tests.
const BlobModel& builtModel() {
  static BlobModel* model = [] {
    BlobModel* m = new BlobModel;
    crtSrand(1);
    if (!m->build(sampleModel())) std::fprintf(stderr, "the blob model build failed\n");
    return m;
  }();
  return *model;
}

TEST(CrtRand, FirstValuesOfTheStartingState) {
  crtSrand(1);
  EXPECT_EQ(crtRand(), 41);
  EXPECT_EQ(crtRand(), 18467);
  EXPECT_EQ(crtRand(), 6334);
}

void expect117BlobsInPartOrder() {
  const SkinnedModel& body = sampleModel();
  ASSERT_FALSE(body.empty());
  const BlobModel& m = builtModel();
  ASSERT_EQ(m.blobs.size(), 117u);
  ASSERT_EQ(m.colors.size(), 117u);
  ASSERT_EQ(m.colorFeatures.size(), 117u);
  ASSERT_EQ(m.weights.width, 24);
  ASSERT_EQ(m.weights.height, 117);
  // Blob ranges of the build order and the joint whose vertices each range was fitted to.
  struct Range {
    int first, last, joint;
  };
  const Range ranges[] = {{0, 69, 15},   {70, 70, 12},  {71, 71, 20},  {72, 72, 21},  {73, 73, 10},
                          {74, 74, 11},  {75, 77, 16},  {78, 80, 17},  {81, 85, 18},  {86, 90, 19},
                          {91, 93, 1},   {94, 96, 2},   {97, 100, 4},  {101, 104, 5}, {105, 106, 7},
                          {107, 108, 8}, {109, 110, 0}, {111, 112, 3}, {113, 114, 6}, {115, 116, 9}};
  const std::vector<Vec3> joints = body.restJointPositions();
  for (const Range& r : ranges) {
    for (int b = r.first; b <= r.last; ++b) {
      const Blob& blob = m.blobs[b];
      EXPECT_GE(blob.sigma, 0.0f) << b;
      EXPECT_TRUE(std::isfinite(blob.x) && std::isfinite(blob.y) && std::isfinite(blob.z)) << b;
      // A fitted blob lies among its part's vertices: within 0.25 m of some vertex of the part.
      float nearest = 1e9f;
      for (size_t v = 0; v < body.vertices.size(); ++v) {
        if (!isPartVertex(body.weights(r.joint, static_cast<int32_t>(v)))) continue;
        nearest = std::min(nearest, norm(body.vertices[v] - Vec3(blob.x, blob.y, blob.z)));
      }
      EXPECT_LT(nearest, 0.25f) << "blob " << b << " of " << jointName(r.joint);
    }
  }
  for (int b = 0; b < 117; ++b) {
    EXPECT_EQ(m.colors[b][0], 1.0f);
    EXPECT_EQ(m.colors[b][1], 0.0f);
    EXPECT_EQ(m.colors[b][2], 0.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.colorFeatures[b][k], 0.0f);
  }
}

void expectWeightRowsSumToOne() {
  const BlobModel& m = builtModel();
  ASSERT_EQ(m.weights.height, 117);
  for (int b = 0; b < m.weights.height; ++b) {
    double sum = 0.0;
    for (int j = 0; j < m.weights.width; ++j) {
      EXPECT_GE(m.weights(j, b), 0.0f);
      sum += m.weights(j, b);
    }
    EXPECT_NEAR(sum, 1.0, 1e-5) << "blob " << b;
  }
}

TEST(BlobModel, TwoBuildsFromTheStartingStateAreByteIdentical) {
  const BlobModel& first = builtModel();
  BlobModel second;
  crtSrand(1);
  ASSERT_TRUE(second.build(sampleModel()));
  ASSERT_EQ(second.blobs.size(), first.blobs.size());
  EXPECT_EQ(std::memcmp(second.blobs.data(), first.blobs.data(), sizeof(Blob) * first.blobs.size()), 0);
  ASSERT_EQ(second.weights.size(), first.weights.size());
  EXPECT_EQ(std::memcmp(second.weights.ptr, first.weights.ptr, sizeof(float) * first.weights.size()), 0);
}

void expectPosedCentresAtRestAreTheRestCentres() {
  const BlobModel& m = builtModel();
  const std::vector<Vec3> c = m.posedCentres(sampleModel(), makeRestPose());
  ASSERT_EQ(c.size(), m.blobs.size());
  for (size_t b = 0; b < c.size(); ++b) {
    EXPECT_NEAR(c[b][0], m.blobs[b].x, 1e-5f);
    EXPECT_NEAR(c[b][1], m.blobs[b].y, 1e-5f);
    EXPECT_NEAR(c[b][2], m.blobs[b].z, 1e-5f);
  }
}

void expectPosedCentresFollowScaleAndTranslation() {
  const BlobModel& m = builtModel();
  Pose<float> pose = makeRestPose(1.5f);
  pose.translation = Vec3(0.5f, -1.0f, 2.0f);
  const std::vector<Vec3> c = m.posedCentres(sampleModel(), pose);
  ASSERT_EQ(c.size(), m.blobs.size());
  for (size_t b = 0; b < c.size(); b += 13) {
    EXPECT_NEAR(c[b][0], 1.5f * m.blobs[b].x + 0.5f, 1e-5f);
    EXPECT_NEAR(c[b][1], 1.5f * m.blobs[b].y - 1.0f, 1e-5f);
    EXPECT_NEAR(c[b][2], 1.5f * m.blobs[b].z + 2.0f, 1e-5f);
  }
}

// One build serves these checks: a build of the sample body takes seconds in a sanitizer build.
TEST(BlobModel, BuildOfTheSampleBody) {
  {
    SCOPED_TRACE("117 blobs in part order");
    expect117BlobsInPartOrder();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("weight rows");
    expectWeightRowsSumToOne();
  }
  {
    SCOPED_TRACE("posed centres at rest");
    expectPosedCentresAtRestAreTheRestCentres();
  }
  {
    SCOPED_TRACE("posed centres with scale and translation");
    expectPosedCentresFollowScaleAndTranslation();
  }
}

}  // namespace
