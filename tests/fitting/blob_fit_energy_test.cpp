/*
 * Tests the energy that fits blobs, each packed as four floats (x, y, z, sigma), to the vertices
 * of one joint. A vertex takes part only when its weight for that joint is above 0.5. It is then
 * assigned to its nearest blob, with ties going to the lower index, and `problem.nearestBlob`
 * records the choice or -1. It adds w² (|centre − p|² − sigma²)², which `energyInDouble`
 * recomputes in double for the gradient check. Further cases cover an empty part, a sphere fit
 * through `minimizeBlobFitEnergy` and the pack and unpack round trip.
 */
#include "tracker/fitting/blob_fit_energy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracker/fitting/fit_drivers.h"
#include "tracker/fitting/lbfgs_driver.h"

namespace {

// A two-joint point cloud: vertex v has weight weightOfPart[v] for joint 1 and the rest for joint 0.
SkinnedModel makeCloud(const std::vector<Vec3>& points, const std::vector<float>& weightOfPart) {
  SkinnedModel m;
  m.vertices = points;
  // Column 0 and column 1 hold complementary weights, so each vertex's two weights sum to one. No
  // triangles are set, only points.
  m.weights = Array2D<float>(2, static_cast<int32_t>(points.size()));
  for (size_t v = 0; v < points.size(); ++v) {
    m.weights(1, static_cast<int32_t>(v)) = weightOfPart[v];
    m.weights(0, static_cast<int32_t>(v)) = 1.0f - weightOfPart[v];
  }
  return m;
}

SkinnedModel pseudoRandomCloud(int n) {
  std::vector<Vec3> points;
  std::vector<float> weights;
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i);
    points.push_back(
        Vec3(0.3f * std::sin(1.3f * t), 0.2f * std::cos(0.7f * t) + 0.01f * t, 0.25f * std::sin(2.1f * t + 1)));
    // Every fifth index gets exactly 0.5 and every other third index gets 0.3, so neither takes
    // part. The rest get 0.55 to 0.95 and do take part; for example i = 1 gives 0.55 + 0.4·|sin 1|
    // ≈ 0.89.
    weights.push_back(i % 5 == 0 ? 0.5f : (i % 3 == 0 ? 0.3f : 0.55f + 0.4f * std::fabs(std::sin(t))));
  }
  return makeCloud(points, weights);
}

EnergyResult evaluate(BlobFitProblem& problem, const DynArray<float>& x) {
  // The float parameters are widened to double and turned into one sparse dual variable each, so
  // the result's gradient has x.count entries.
  std::vector<double> xd(x.ptr, x.ptr + x.count);
  const DynArray<SparseDual> params = makeParameterVariables(xd.data(), x.count);
  EnergyResult result(x.count);
  BlobFitEnergy(problem, params, result);
  return result;
}

// The energy in double with the assignment held at nearest.
double energyInDouble(const SkinnedModel& m, int joint, const std::vector<int>& nearest, const std::vector<double>& x) {
  double e = 0.0;
  for (size_t v = 0; v < m.vertices.size(); ++v) {
    const int b = nearest[v];
    if (b < 0) continue;
    const double w = m.weights(joint, static_cast<int32_t>(v));
    double d2 = 0.0;
    // Entries 4b to 4b+2 are blob b's centre and entry 4b+3 its sigma. r is zero exactly when the
    // vertex lies on the blob's sphere, and sigma enters only squared.
    for (int k = 0; k < 3; ++k) d2 += (x[4 * b + k] - m.vertices[v].e[k]) * (x[4 * b + k] - m.vertices[v].e[k]);
    const double r = d2 - x[4 * b + 3] * x[4 * b + 3];
    e += w * w * r * r;
  }
  return e;
}

TEST(BlobFitEnergy, GradientMatchesCentralDifferencesInDouble) {
  const SkinnedModel m = pseudoRandomCloud(200);
  // The third blob sits at y = 10, while the cloud's y stays below about 2.2 (0.2 + 0.01·199), so
  // it is never nearest and owns parameters 8 to 11.
  const std::vector<Blob> blobs = {{0.1f, 0.0f, 0.05f, 0.12f}, {-0.2f, 0.3f, 0.0f, -0.08f}, {0.0f, 10.0f, 0.0f, 0.2f}};
  BlobFitProblem problem(&m, 1, blobs);
  const DynArray<float> x = packBlobParameters(blobs);
  const EnergyResult r = evaluate(problem, x);

  std::vector<double> xd(x.ptr, x.ptr + x.count);
  // The double energy reuses the assignment that the evaluation recorded, so the finite
  // differences hold the assignment fixed, as the analytic gradient does.
  const double e = energyInDouble(m, 1, problem.nearestBlob, xd);
  EXPECT_NEAR(r.value, e, 1e-5 * e);
  // Starting at 1e-3 gives the tolerance an absolute floor of 1e-7 when every gradient component
  // is near zero.
  double scale = 1e-3;
  std::vector<double> numeric(x.count);
  for (int i = 0; i < x.count; ++i) {
    const double h = 1e-6;
    std::vector<double> plus = xd, minus = xd;
    plus[i] += h;
    minus[i] -= h;
    numeric[i] =
        (energyInDouble(m, 1, problem.nearestBlob, plus) - energyInDouble(m, 1, problem.nearestBlob, minus)) / (2 * h);
    scale = std::max(scale, std::fabs(numeric[i]));
  }
  // The tolerance is relative to the largest numeric component, because the tested gradient is
  // accumulated in float.
  for (int i = 0; i < x.count; ++i) EXPECT_NEAR(r.gradient.ptr[i], numeric[i], 1e-4 * scale) << "parameter " << i;
  // The far blob is nobody's nearest: no gradient.
  for (int i = 8; i < 12; ++i) EXPECT_EQ(r.gradient.ptr[i], 0.0f);
}

TEST(BlobFitEnergy, AssignmentRules) {
  // Vertex 0 lies at equal distance from both centres (lower index wins), vertex 1 has weight
  // exactly 0.5 (not of the part), vertex 2 weight 0.8 at distance 1 from blob 1 with sigma 0.5.
  const SkinnedModel m = makeCloud({Vec3(0, 0, 0), Vec3(5, 5, 5), Vec3(3, 0, 0)}, {0.9f, 0.5f, 0.8f});
  // Vertex 0: weight 0.9, squared distance 1 to blob 0 and sigma² 1, so r = 0. Vertex 2 at
  // (3,0,0): squared distance 4 to blob 1 and sigma² 0.25, so r = 3.75 and the term is 0.64 ·
  // 14.0625 = 9.
  const std::vector<Blob> blobs = {{-1, 0, 0, 1}, {1, 0, 0, 0.5f}};
  BlobFitProblem problem(&m, 1, blobs);
  const EnergyResult r = evaluate(problem, packBlobParameters(blobs));
  EXPECT_EQ(problem.nearestBlob, (std::vector<int>{0, -1, 1}));
  // Vertex 0 sits on blob 0's surface: 0. Vertex 2: 0.64 (4 - 0.25)^2.
  EXPECT_NEAR(r.value, 0.64f * 3.75f * 3.75f, 1e-5f);
}

TEST(BlobFitEnergy, PartWithoutVerticesGivesZeroAndKeepsTheBlobs) {
  // Weights 0.5 and 0.2 both fail the threshold, so the blob owns no vertex; the minimizer must
  // then return its start bit for bit.
  const SkinnedModel m = makeCloud({Vec3(0, 0, 0), Vec3(1, 0, 0)}, {0.5f, 0.2f});
  const std::vector<Blob> blobs = {{0.3f, 0.1f, 0.0f, 0.2f}};
  BlobFitProblem problem(&m, 1, blobs);
  const DynArray<float> x = packBlobParameters(blobs);
  const EnergyResult r = evaluate(problem, x);
  EXPECT_EQ(r.value, 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.gradient.ptr[i], 0.0f);
  const DynArray<float> fitted = minimizeBlobFitEnergy(problem, x, 100);
  ASSERT_EQ(fitted.count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fitted.ptr[i], x.ptr[i]);
}

TEST(BlobFitEnergy, FitPutsTheSurfaceThroughASphere) {
  // Points on a sphere of radius 0.3 around (0.1, 0.2, 0.3): one blob converges onto it.
  std::vector<Vec3> points;
  for (int i = 0; i < 100; ++i) {
    // Ten heights with z from -0.8 to 0.8 times ten angles give 100 points, all at distance 0.3
    // from the centre.
    const float u = 0.1f + 0.8f * static_cast<float>(i % 10) / 9.0f,
                t = 6.2831853f * static_cast<float>(i / 10) / 10.0f;
    const float z = 2 * u - 1, s = std::sqrt(1 - z * z);
    points.push_back(Vec3(0.1f + 0.3f * s * std::cos(t), 0.2f + 0.3f * s * std::sin(t), 0.3f + 0.3f * z));
  }
  const SkinnedModel m = makeCloud(points, std::vector<float>(points.size(), 1.0f));
  std::vector<Blob> blobs = {{0.0f, 0.0f, 0.0f, 0.1f}};
  BlobFitProblem problem(&m, 1, blobs);
  const DynArray<float> fitted = minimizeBlobFitEnergy(problem, packBlobParameters(blobs), 1000);
  unpackBlobParameters(fitted, blobs);
  EXPECT_NEAR(blobs[0].x, 0.1f, 2e-3f);
  EXPECT_NEAR(blobs[0].y, 0.2f, 2e-3f);
  EXPECT_NEAR(blobs[0].z, 0.3f, 2e-3f);
  // Only sigma² enters the energy, so a fit ending with sigma -0.3 is just as good.
  EXPECT_NEAR(std::fabs(blobs[0].sigma), 0.3f, 2e-3f);
}

TEST(BlobFitEnergy, PackingRoundTrips) {
  const std::vector<Blob> blobs = {{1, 2, 3, 4}, {5, 6, 7, -8}};
  const DynArray<float> x = packBlobParameters(blobs);
  ASSERT_EQ(x.count, 8);
  // Packing is blob by blob in x, y, z, sigma order, so the two blobs give 1 to 7 followed by -8.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(x.ptr[i], i < 7 ? float(i + 1) : -8.0f);
  std::vector<Blob> back(2);
  unpackBlobParameters(x, back);
  EXPECT_EQ(back[1].sigma, -8.0f);
  EXPECT_EQ(back[0].z, 3.0f);
}

}  // namespace
