#include "tracker/blobs/blob_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kernel/crt_rand.h"
#include "tests/common/even_seams.h"
#include "tests/fitting/sample_model.h"
#include "tracker/fitting/blob_fit_energy.h"
#include "tracker/fitting/fit_drivers.h"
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

// Smallest distance from p to a vertex of joint's part (weight above 0.5).
float distanceToPart(const SkinnedModel& body, int joint, const Vec3& p) {
  float nearest = 1e9f;
  for (size_t v = 0; v < body.vertices.size(); ++v)
    if (isPartVertex(body.weights(joint, static_cast<int32_t>(v))))
      nearest = std::min(nearest, norm(body.vertices[v] - p));
  return nearest;
}

Vec3 centreOf(const Blob& b) { return Vec3(b.x, b.y, b.z); }

// The blob fit of one part from start, as the build runs it: `iterations` L-BFGS iterations.
std::vector<Blob> fitted(const SkinnedModel& body, int joint, std::vector<Blob> start, int iterations) {
  BlobFitProblem problem(&body, joint, start);
  unpackBlobParameters(minimizeBlobFitEnergy(problem, packBlobParameters(start), iterations), start);
  return start;
}

// The blob fit energy of blobs over joint's part.
double fitEnergy(const SkinnedModel& body, int joint, const std::vector<Blob>& blobs) {
  BlobFitProblem problem(&body, joint, blobs);
  const DynArray<float> params = packBlobParameters(blobs);
  std::vector<lbfgsfloatval_t> x(params.ptr, params.ptr + params.count), g(params.count);
  return evaluateBlobFitEnergy(&problem, x.data(), g.data(), params.count, 0.0);
}

// The limbs whose blobs start spread along a bone, from `from` to `to` (the joint further down),
// fitted to the vertices of `joint`, and the factor each blob's fitted sigma is scaled by.
struct LimbPart {
  int first, count, joint, mirror, from, to;
  enum { none, firstOnly, all } shrunk;
};
const LimbPart kLimbParts[] = {
    {75, 3, 16, 17, 16, 18, LimbPart::firstOnly}, {78, 3, 17, 16, 17, 19, LimbPart::firstOnly},
    {81, 5, 18, 19, 18, 20, LimbPart::none},      {86, 5, 19, 18, 19, 21, LimbPart::none},
    {91, 3, 1, 2, 1, 4, LimbPart::all},           {94, 3, 2, 1, 2, 5, LimbPart::all},
    {97, 4, 4, 5, 4, 7, LimbPart::none},          {101, 4, 5, 4, 5, 8, LimbPart::none},
    {105, 2, 7, 8, 7, 10, LimbPart::all},         {107, 2, 8, 7, 8, 11, LimbPart::all},
};

// Each blob of a part of one side lies nearer that part's vertices than the other side's.
void expectBlobsOnTheirOwnSide() {
  const SkinnedModel& body = sampleModel();
  const BlobModel& m = builtModel();
  struct Single {
    int blob, joint, mirror;
  };
  std::vector<Single> blobs = {{71, 20, 21}, {72, 21, 20}, {73, 10, 11}, {74, 11, 10}};
  for (const LimbPart& p : kLimbParts)
    for (int i = 0; i < p.count; ++i) blobs.push_back({p.first + i, p.joint, p.mirror});
  for (const Single& s : blobs) {
    const Vec3 c = centreOf(m.blobs[s.blob]);
    EXPECT_LT(distanceToPart(body, s.joint, c), distanceToPart(body, s.mirror, c))
        << "blob " << s.blob << " of " << jointName(s.joint) << " lies nearer " << jointName(s.mirror);
  }
}

// A limb's first blob is the one nearest the joint further down the limb.
void expectFirstBlobNearestTheLowerJoint() {
  const std::vector<Vec3> joints = sampleModel().restJointPositions();
  const BlobModel& m = builtModel();
  for (const LimbPart& p : kLimbParts) {
    int nearest = 0;
    for (int i = 1; i < p.count; ++i)
      if (norm(centreOf(m.blobs[p.first + i]) - joints[p.to]) <
          norm(centreOf(m.blobs[p.first + nearest]) - joints[p.to]))
        nearest = i;
    EXPECT_EQ(nearest, 0) << jointName(p.joint) << ": blob " << p.first + nearest << " lies nearest "
                          << jointName(p.to);
  }
}

// Each limb blob against the same fit without the shrinking: n blobs of sigma 0.1 at
// t P_from + (1 - t) P_to, t = (2i + 1) / 2n, 100 iterations. Only the blobs of the table are scaled,
// by 0.8; the centres are the fit's.
void expectOnlyTheNamedSigmasScaled() {
  const SkinnedModel& body = sampleModel();
  const std::vector<Vec3> joints = body.restJointPositions();
  const BlobModel& m = builtModel();
  for (const LimbPart& p : kLimbParts) {
    std::vector<Blob> start;
    for (int i = 0; i < p.count; ++i) {
      const float t = static_cast<float>(2 * i + 1) / static_cast<float>(2 * p.count);
      const Vec3 c = t * joints[p.from] + (1.0f - t) * joints[p.to];
      start.push_back(Blob{c[0], c[1], c[2], 0.1f});
    }
    const std::vector<Blob> unscaled = fitted(body, p.joint, start, 100);
    for (int i = 0; i < p.count; ++i) {
      const Blob& b = m.blobs[p.first + i];
      const bool shrunk = p.shrunk == LimbPart::all || (p.shrunk == LimbPart::firstOnly && i == 0);
      ASSERT_GT(std::fabs(unscaled[i].sigma), 0.0f);
      EXPECT_NEAR(b.sigma / std::fabs(unscaled[i].sigma), shrunk ? 0.8f : 1.0f, 1e-6f)
          << "blob " << p.first + i << " of " << jointName(p.joint);
      EXPECT_LT(norm(centreOf(b) - centreOf(unscaled[i])), 1e-6f) << "blob " << p.first + i;
    }
  }
}

// The head's 70 blobs: the k-means clusters of the first draws, fitted with up to 10000
// iterations, well below the clusters' own energy. (On this body the fit stops after a few dozen
// iterations, wherever the limit lies above that.)
void expectHeadFitted() {
  const SkinnedModel& body = sampleModel();
  const BlobModel& m = builtModel();
  std::vector<Blob> clusters;
  crtSrand(1);
  ASSERT_TRUE(kMeansBodyPart(body.vertices, body.weights, {}, 70, 15, 10000, false, clusters));
  const std::vector<Blob> head(m.blobs.begin(), m.blobs.begin() + 70);
  EXPECT_LT(fitEnergy(body, 15, head), 0.9 * fitEnergy(body, 15, clusters));
  const std::vector<Blob> expected = fitted(body, 15, clusters, 10000);
  for (int b = 0; b < 70; ++b) {
    EXPECT_LT(norm(centreOf(head[b]) - centreOf(expected[b])), 1e-6f) << "blob " << b;
    EXPECT_NEAR(head[b].sigma, std::fabs(expected[b].sigma), 1e-6f) << "blob " << b;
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
  {
    SCOPED_TRACE("each side's blobs on their own side");
    expectBlobsOnTheirOwnSide();
  }
  {
    SCOPED_TRACE("a limb's first blob at its lower end");
    expectFirstBlobNearestTheLowerJoint();
  }
  {
    SCOPED_TRACE("which sigmas are scaled");
    expectOnlyTheNamedSigmasScaled();
  }
  {
    SCOPED_TRACE("head fit");
    expectHeadFitted();
  }
}

// A body whose Head / Neck and left elbow / wrist seams share their weight exactly 0.5 / 0.5: head
// seeds of weight 0.5 leave clusters empty (eight in the last k-means pass here), yet the model is
// whole.
TEST(BlobModel, SeamsSharedHalfAndHalfBuildAWholeModel) {
  int changed = 0;
  const SampleBody seamBody = withEvenSeams(makeSampleBody(), evenSeamJoints(), &changed);
  EXPECT_GT(changed, 100);
  SkinnedModel body;
  ASSERT_TRUE(loadSampleModel(body, seamBody));
  BlobModel m;
  crtSrand(1);
  ASSERT_TRUE(m.build(body));
  ASSERT_EQ(m.blobs.size(), 117u);
  ASSERT_EQ(m.weights.width, 24);
  ASSERT_EQ(m.weights.height, 117);
  for (int b = 0; b < 117; ++b) {
    const Blob& blob = m.blobs[b];
    EXPECT_TRUE(std::isfinite(blob.x) && std::isfinite(blob.y) && std::isfinite(blob.z) && std::isfinite(blob.sigma))
        << b;
    EXPECT_GE(blob.sigma, 0.0f) << b;
    double sum = 0.0;
    for (int j = 0; j < 24; ++j) {
      EXPECT_TRUE(std::isfinite(m.weights(j, b)) && m.weights(j, b) >= 0.0f) << b;
      sum += m.weights(j, b);
    }
    EXPECT_NEAR(sum, 1.0, 1e-5) << "blob " << b;
  }
}

}  // namespace
