#include "tracker/blobs/blob_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kernel/crt_rand.h"
#include "tracker/fitting/blob_fit_energy.h"
#include "tracker/fitting/fit_drivers.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skeleton.h"

namespace {

// How a build step sets up the working blobs before its fit.
enum class StepStart {
  headClusters,  // k-means of the head's vertices into 70 blobs from drawn seeds
  firstBlob,     // the working blobs cut to their first blob
  previous,      // the working blobs as the step before left them
  alongBone,     // `count` blobs spread from joint `from` towards joint `to`
  spineClusters  // k-means of Spine1's vertices around the two spine seeds, seeds kept
};

// What a build step does to the fitted blobs.
enum class StepAfter { nothing, shrinkAll08, shrinkFirst08, shrinkAll09 };

struct BuildStep {
  int joint;  // whose vertices the fit uses
  StepStart start;
  int count;     // alongBone: blob count
  int from, to;  // alongBone: the bone's joints
  int iterations;
  StepAfter after;
};

// The twenty steps, in build order; the blob order of the model follows from it.
const BuildStep kBuildSteps[] = {
    {15, StepStart::headClusters, 0, 0, 0, 10000, StepAfter::nothing},
    {12, StepStart::firstBlob, 0, 0, 0, 100, StepAfter::shrinkAll08},
    {20, StepStart::previous, 0, 0, 0, 100, StepAfter::shrinkAll08},
    {21, StepStart::previous, 0, 0, 0, 100, StepAfter::shrinkAll08},
    {10, StepStart::previous, 0, 0, 0, 100, StepAfter::nothing},
    {11, StepStart::previous, 0, 0, 0, 100, StepAfter::nothing},
    {16, StepStart::alongBone, 3, 16, 18, 100, StepAfter::shrinkFirst08},
    {17, StepStart::alongBone, 3, 17, 19, 100, StepAfter::shrinkFirst08},
    {18, StepStart::alongBone, 5, 18, 20, 100, StepAfter::nothing},
    {19, StepStart::alongBone, 5, 19, 21, 100, StepAfter::nothing},
    {1, StepStart::alongBone, 3, 1, 4, 100, StepAfter::shrinkAll08},
    {2, StepStart::alongBone, 3, 2, 5, 100, StepAfter::shrinkAll08},
    {4, StepStart::alongBone, 4, 4, 7, 100, StepAfter::nothing},
    {5, StepStart::alongBone, 4, 5, 8, 100, StepAfter::nothing},
    {7, StepStart::alongBone, 2, 7, 10, 100, StepAfter::shrinkAll08},
    {8, StepStart::alongBone, 2, 8, 11, 100, StepAfter::shrinkAll08},
    {0, StepStart::spineClusters, 0, 0, 0, 100, StepAfter::shrinkAll09},
    {3, StepStart::previous, 0, 0, 0, 100, StepAfter::shrinkAll09},
    {6, StepStart::previous, 0, 0, 0, 100, StepAfter::shrinkAll09},
    {9, StepStart::previous, 0, 0, 0, 100, StepAfter::shrinkAll09},
};

// n blobs of sigma 0.1 on the segment from b to a: blob i at t a + (1 - t) b, t = (2i + 1) / (2n),
// so blob 0 lies nearest b.
std::vector<Blob> blobsAlong(const Vec3& a, const Vec3& b, int n) {
  std::vector<Blob> blobs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(2 * i + 1) / static_cast<float>(2 * n);
    const Vec3 c = t * a + (1.0f - t) * b;
    blobs[i] = Blob{c.e[0], c.e[1], c.e[2], 0.1f};
  }
  return blobs;
}

// The blob fit of one part, started from blobs and written back into them.
void fitBlobs(const SkinnedModel& model, int joint, int iterations, std::vector<Blob>& blobs) {
  BlobFitProblem problem(&model, joint, blobs);
  const DynArray<float> start = packBlobParameters(blobs);
  const DynArray<float> fitted = minimizeBlobFitEnergy(problem, start, iterations);
  unpackBlobParameters(fitted, blobs);
}

// The working blobs of a step before its fit; false when k-means failed (it printed why).
bool startStep(const BuildStep& step, const SkinnedModel& model, const std::vector<Vec3>& restJoints,
               std::vector<Blob>& work) {
  switch (step.start) {
    case StepStart::headClusters:
      return kMeansBodyPart(model.vertices, model.weights, {}, 70, 15, 10000, false, work);
    case StepStart::firstBlob:
      work.resize(1);
      return true;
    case StepStart::previous:
      return true;
    case StepStart::alongBone:
      work = blobsAlong(restJoints[step.from], restJoints[step.to], step.count);
      return true;
    case StepStart::spineClusters: {
      // The hip joints moved so that their midpoint sits on Spine1.
      const Vec3 m = (restJoints[1] + restJoints[2]) / 2.0f;
      const std::vector<Vec3> seeds = {restJoints[1] + (restJoints[3] - m), restJoints[2] + (restJoints[3] - m)};
      return kMeansBodyPart(model.vertices, model.weights, seeds, 2, 3, 1, true, work);
    }
  }
  return false;
}

void finishStep(const BuildStep& step, std::vector<Blob>& work) {
  switch (step.after) {
    case StepAfter::nothing:
      break;
    case StepAfter::shrinkAll08:
      for (Blob& b : work) b.sigma *= 0.8f;
      break;
    case StepAfter::shrinkFirst08:
      work[0].sigma *= 0.8f;
      break;
    case StepAfter::shrinkAll09:
      for (Blob& b : work) b.sigma *= 0.9f;
      break;
  }
}

// Smallest squared distance from p to a vertex of joint's part; FLT_MAX when the part is empty.
float nearestPartDistance2(const std::vector<Vec3>& vertices, const Array2D<float>& vertexWeights, int joint,
                           const Vec3& p) {
  float best = FLT_MAX;
  for (size_t v = 0; v < vertices.size(); ++v) {
    if (!isPartVertex(vertexWeights(joint, static_cast<int32_t>(v)))) continue;
    const Vec3 e = vertices[v] - p;
    best = std::min(best, dot(e, e));
  }
  return best;
}

// The vertex whose skin-weight row sums above 0 and lies nearest the blob's sphere surface (the
// lower index on a tie); -1 when no row sums above 0.
int vertexNearestSurface(const std::vector<Vec3>& vertices, const Array2D<float>& vertexWeights, const Blob& blob) {
  int best = -1;
  float bestGap = 0.0f;
  for (size_t v = 0; v < vertices.size(); ++v) {
    float sum = 0.0f;
    for (int j = 0; j < vertexWeights.width; ++j) sum += vertexWeights(j, static_cast<int32_t>(v));
    if (!(sum > 0.0f)) continue;
    const float gap = std::fabs(norm(vertices[v] - Vec3(blob.x, blob.y, blob.z)) - blob.sigma);
    if (best < 0 || gap < bestGap) {
      best = static_cast<int>(v);
      bestGap = gap;
    }
  }
  return best;
}

}  // namespace

bool kMeansBodyPart(const std::vector<Vec3>& vertices, const Array2D<float>& vertexWeights,
                    const std::vector<Vec3>& seeds, int k, int joint, int iterations, bool keepSeeds,
                    std::vector<Blob>& out) {
  const int n = static_cast<int>(vertices.size());
  // Every cluster needs a vertex of the part for its sigma, even one that a pass leaves empty.
  int members = 0;
  for (int v = 0; v < n; ++v) members += isPartVertex(vertexWeights(joint, v));
  if (members < k) {
    std::printf("blob model: %s has %d vertices of weight above 0.5, %d needed\n", jointName(joint), members, k);
    return false;
  }

  std::vector<Vec3> centres(static_cast<size_t>(k));
  if (!seeds.empty()) {
    if (static_cast<int>(seeds.size()) < k) {
      std::printf("blob model: %d seeds given for %d blobs of %s\n", static_cast<int>(seeds.size()), k,
                  jointName(joint));
      return false;
    }
    for (int i = 0; i < k; ++i) centres[i] = seeds[i];
  } else {
    // A seed may have weight exactly 0.5; without k such vertices the draws would never end.
    int eligible = 0;
    for (int v = 0; v < n; ++v) eligible += !(vertexWeights(joint, v) < 0.5f);
    if (eligible < k) {
      std::printf("blob model: %s has %d vertices of weight 0.5 or more, %d needed\n", jointName(joint), eligible, k);
      return false;
    }
    std::vector<int> chosen;
    for (int i = 0; i < k; ++i) {
      int d;
      bool taken;
      do {
        const int r1 = crtRand();
        const int r2 = crtRand();
        d = (r1 * 32768 + r2) % n;
        taken = false;
        for (int c : chosen) taken = taken || c == d;
      } while (taken || vertexWeights(joint, d) < 0.5f);
      chosen.push_back(d);
      centres[i] = vertices[d];
    }
  }

  std::vector<Vec4> sums(static_cast<size_t>(k), Vec4(0.0f, 0.0f, 0.0f, 0.0f));
  std::vector<int> counts(static_cast<size_t>(k), 0);
  for (int pass = 0; pass < iterations; ++pass) {
    for (int c = 0; c < k; ++c) {
      sums[c] = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
      counts[c] = 0;
    }
    for (int v = 0; v < n; ++v) {
      if (!isPartVertex(vertexWeights(joint, v))) continue;
      const Vec3& p = vertices[v];
      int best = 0;
      float bestDistance = 0.0f;
      for (int c = 0; c < k; ++c) {
        const Vec3 e = p - centres[c];
        const float d2 = dot(e, e);
        if (c == 0 || d2 < bestDistance) {
          best = c;
          bestDistance = d2;
        }
      }
      for (int i = 0; i < 3; ++i) sums[best].e[i] += p.e[i];
      sums[best].e[3] += bestDistance;
      counts[best] += 1;
    }
    for (int c = 0; c < k; ++c) {
      if (counts[c] == 0) {
        // An empty cluster (for instance a seed of weight exactly 0.5 that no part vertex
        // chose) keeps its centre; its sigma reaches the nearest vertex of the part.
        const Vec3& centre = centres[c];
        sums[c] =
            Vec4(centre.e[0], centre.e[1], centre.e[2], nearestPartDistance2(vertices, vertexWeights, joint, centre));
        continue;
      }
      const float count = static_cast<float>(counts[c]);
      for (int i = 0; i < 4; ++i) sums[c].e[i] /= count;
      if (!keepSeeds) centres[c] = Vec3(sums[c].e[0], sums[c].e[1], sums[c].e[2]);
    }
  }

  out.resize(static_cast<size_t>(k));
  for (int c = 0; c < k; ++c) out[c] = Blob{centres[c].e[0], centres[c].e[1], centres[c].e[2], std::sqrt(sums[c].e[3])};
  return true;
}

bool BlobModel::build(const SkinnedModel& model) {
  if (model.joints.size() < 22 || model.vertices.empty()) {
    std::printf("blob model: the model needs at least 22 joints and one vertex\n");
    return false;
  }
  const std::vector<Vec3> restJoints = model.restJointPositions();
  BlobModel built;
  std::vector<Blob> work;
  for (const BuildStep& step : kBuildSteps) {
    if (!startStep(step, model, restJoints, work)) return false;
    fitBlobs(model, step.joint, step.iterations, work);
    finishStep(step, work);
    built.blobs.insert(built.blobs.end(), work.begin(), work.end());
  }

  const int blobCount = static_cast<int>(built.blobs.size());
  built.colors.assign(blobCount, Vec3(1.0f, 0.0f, 0.0f));
  built.colorFeatures.assign(blobCount, Vec3(0.0f, 0.0f, 0.0f));
  // The fit sees sigma only as its square, so a fitted sigma may be negative.
  for (Blob& b : built.blobs) b.sigma = std::fabs(b.sigma);
  if (!built.computeWeights(model.vertices, model.weights)) return false;
  *this = std::move(built);
  return true;
}

bool BlobModel::computeWeights(const std::vector<Vec3>& vertices, const Array2D<float>& vertexWeights) {
  const int jointCount = vertexWeights.width;
  const int blobCount = static_cast<int>(blobs.size());
  Array2D<float> w(jointCount, blobCount);
  for (int32_t i = 0; i < w.size(); ++i) w.ptr[i] = 0.0f;
  for (size_t v = 0; v < vertices.size(); ++v) {
    int best = -1;
    float bestGap = 0.0f;
    for (int b = 0; b < blobCount; ++b) {
      const Vec3 e = vertices[v] - Vec3(blobs[b].x, blobs[b].y, blobs[b].z);
      const float gap = std::fabs(norm(e) - blobs[b].sigma);
      if (best < 0 || gap < bestGap) {
        best = b;
        bestGap = gap;
      }
    }
    if (best < 0) break;
    for (int j = 0; j < jointCount; ++j) w(j, best) += vertexWeights(j, static_cast<int32_t>(v));
  }
  for (int b = 0; b < blobCount; ++b) {
    float sum = 0.0f;
    for (int j = 0; j < jointCount; ++j) sum += w(j, b);
    if (!(sum > 0.0f)) {
      // The nearest blob of no weighted vertex: it moves with the vertex nearest its surface.
      const int v = vertexNearestSurface(vertices, vertexWeights, blobs[b]);
      if (v < 0) {
        std::printf("blob model: no vertex has a skin weight for blob %d\n", b);
        return false;
      }
      sum = 0.0f;
      for (int j = 0; j < jointCount; ++j) sum += (w(j, b) = vertexWeights(j, v));
    }
    const float r = 1.0f / sum;
    for (int j = 0; j < jointCount; ++j) w(j, b) *= r;
  }
  weights = std::move(w);
  return true;
}

std::vector<Vec3> BlobModel::posedCentres(const SkinnedModel& model, const Pose<float>& pose) const {
  std::vector<Vec3> centres(blobs.size());
  for (size_t b = 0; b < blobs.size(); ++b) centres[b] = Vec3(blobs[b].x, blobs[b].y, blobs[b].z);
  const std::vector<Vec3> restAngles(pose.angles.size(), Vec3(0.0f, 0.0f, 0.0f));
  std::vector<Vec3> posed = skinVertices(centres, weights, model.joints, restAngles, model.joints, pose.angles);
  for (Vec3& c : posed) c = pose.scale * c + pose.translation;
  return posed;
}
