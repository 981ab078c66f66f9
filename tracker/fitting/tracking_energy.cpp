#include "tracker/fitting/tracking_energy.h"

#include <algorithm>
#include <cmath>

#include "kernel/worker_pool.h"
#include "tracker/fitting/pose_prior.h"
#include "tracker/model/kinematics_dual.h"
#include "tracker/model/pose_dual.h"

namespace {

// The overlap constant: the single-precision 6.2832, not 2 pi to full precision.
constexpr float kOverlapConstant = 6.2832f;

// Image blobs are taken in runs of this many consecutive ones (a piece of a cell row, as the
// extraction makes them); each run first picks the model blobs that can reach its bounding box.
constexpr int kRunLength = 16;

// The model blobs as one camera sees them, one array per quantity: the projected centre (u, v)
// and sigma, each with its partials with respect to the posed centre's x, y, z.
struct ProjectedBlobs {
  std::vector<int> visible;  // indices of the blobs in front of the camera with finite projections
  std::vector<float> u, v, sigma;
  std::vector<float> du, dv, ds;  // three partials per blob
};

// The pair terms of one image blob, held until its clamp is known: model blob j and the weighted
// derivatives of its overlap with respect to u_j, v_j and sigma_j.
struct PairTerm {
  int blob;
  float gu, gv, gs;
};

// Cameras are cut into pieces of this many image blobs, the units of the parallel loop; the cut
// depends only on the blob counts, so the result does not depend on the number of threads.
constexpr int kPieceLength = 512;

// One piece of one camera: image blobs [first, end) of `camera`, and what they add up to: the sum
// of their clamped overlaps and, per model blob, the derivatives of that sum with respect to the
// blob's projected u, v and sigma.
struct Piece {
  int camera, first, end;
  float total = 0.0f;
  std::vector<float> su, sv, ss;
};

// u = a / w, v = b / w, sigma = f s / w of the posed centre X; the partial of sigma uses w with
// its magnitude floored at 1e-8. False for a blob at or behind the image plane or a projection
// that is not finite.
bool projectBlob(const Mat34& P, float f, const Vec3& X, float s, float& u, float& v, float& sigma, float* du,
                 float* dv, float* ds) {
  const float* p = P.e;
  const float a = p[0] * X[0] + p[1] * X[1] + p[2] * X[2] + p[3];
  const float b = p[4] * X[0] + p[5] * X[1] + p[6] * X[2] + p[7];
  const float w = p[8] * X[0] + p[9] * X[1] + p[10] * X[2] + p[11];
  if (!(w > 0.0f)) return false;
  u = a / w;
  v = b / w;
  sigma = f * s / w;
  const float invW2 = 1.0f / (w * w);
  const float wc = w < 1e-8f ? 1e-8f : w;
  const float sigmaFactor = -f * s * std::pow(wc, -2.0f);
  for (int l = 0; l < 3; ++l) {
    du[l] = (p[l] * w - p[8 + l] * a) * invW2;
    dv[l] = (p[4 + l] * w - p[8 + l] * b) * invW2;
    ds[l] = sigmaFactor * p[8 + l];
  }
  bool finite = std::isfinite(u) && std::isfinite(v) && std::isfinite(sigma);
  for (int l = 0; l < 3; ++l) finite = finite && std::isfinite(du[l]) && std::isfinite(dv[l]) && std::isfinite(ds[l]);
  return finite;
}

void projectBlobs(const Camera& camera, const std::vector<Vec3>& centres, const std::vector<Blob>& blobs,
                  ProjectedBlobs& out) {
  const int count = static_cast<int>(centres.size());
  const float f = (std::fabs(camera.K.e[0]) + std::fabs(camera.K.e[4])) * 0.5f;
  out.visible.clear();
  out.u.resize(count);
  out.v.resize(count);
  out.sigma.resize(count);
  out.du.resize(3 * count);
  out.dv.resize(3 * count);
  out.ds.resize(3 * count);
  for (int j = 0; j < count; ++j) {
    if (projectBlob(camera.P, f, centres[j], blobs[j].sigma, out.u[j], out.v[j], out.sigma[j], &out.du[3 * j],
                    &out.dv[3 * j], &out.ds[3 * j]))
      out.visible.push_back(j);
  }
}

// The model blobs (in increasing index order) whose centre lies within reach of the box around
// image blobs [first, end): only these can pass the pair cut-off of any blob of the run. The
// reach carries a margin so that rounding never drops a pair that the exact test keeps.
void runCandidates(const std::vector<ImageBlob>& imageBlobs, int first, int end, const ProjectedBlobs& projected,
                   std::vector<int>& candidates) {
  float x0 = imageBlobs[first].x, x1 = x0, y0 = imageBlobs[first].y, y1 = y0, sMax = 0.0f;
  for (int i = first; i < end; ++i) {
    const ImageBlob& b = imageBlobs[i];
    x0 = std::min(x0, b.x);
    x1 = std::max(x1, b.x);
    y0 = std::min(y0, b.y);
    y1 = std::max(y1, b.y);
    sMax = std::max(sMax, b.sigma);
  }
  candidates.clear();
  for (const int j : projected.visible) {
    const float u = projected.u[j], v = projected.v[j];
    const float dx = u < x0 ? x0 - u : (u > x1 ? u - x1 : 0.0f);
    const float dy = v < y0 ? y0 - v : (v > y1 ? v - y1 : 0.0f);
    const float reach = 2.0f * (sMax + projected.sigma[j]) * 1.001f + 0.01f;
    if (dx * dx + dy * dy <= reach * reach) candidates.push_back(j);
  }
}

// Sums min(sum_j W_ij O_ij, 2 O_ii) over the piece's image blobs i with the derivatives with
// respect to every model blob's u, v and sigma. Per pair only three floats are accumulated; they
// meet the projection partials once per model blob and camera.
void pieceShare(const CameraFrame& frame, const ProjectedBlobs& projected, const Vec3* features, int blobCount,
                Piece& piece) {
  piece.total = 0.0f;
  piece.su.assign(blobCount, 0.0f);
  piece.sv.assign(blobCount, 0.0f);
  piece.ss.assign(blobCount, 0.0f);
  const std::vector<ImageBlob>& imageBlobs = frame.imageBlobs;
  std::vector<int> candidates;
  std::vector<PairTerm> pairs;
  float total = 0.0f;

  for (int first = piece.first; first < piece.end; first += kRunLength) {
    const int end = std::min(first + kRunLength, piece.end);
    runCandidates(imageBlobs, first, end, projected, candidates);
    if (candidates.empty()) continue;
    for (int i = first; i < end; ++i) {
      const ImageBlob& ib = imageBlobs[i];
      const float si = ib.sigma, si2 = si * si;
      const float c4 = kOverlapConstant * si2 * si2;
      float sum = 0.0f;
      pairs.clear();
      for (const int j : candidates) {
        const float dx = ib.x - projected.u[j];
        const float dy = ib.y - projected.v[j];
        const float d2 = dx * dx + dy * dy;
        const float sigma = projected.sigma[j];
        const float cut = 2.0f * (si + sigma);
        if (!(d2 <= cut * cut)) continue;
        // Colour weight: the Wendland kernel of the feature distance, a constant for the derivatives.
        const Vec3& phi = features[j];
        const float f0 = ib.hueCos - phi[0], f1 = ib.value - phi[1], f2 = ib.hueSin - phi[2];
        const float r = std::sqrt(f0 * f0 + f1 * f1 + f2 * f2);
        if (!(r < 1.0f)) continue;
        // (1 - r)^4 as two squarings rather than powf: the same up to rounding, at a fraction of the cost.
        const float t = 1.0f - r, t2 = t * t;
        const float weight = (4.0f * r + 1.0f) * (t2 * t2);
        if (!(weight > 0.0f)) continue;
        const float sigma2 = sigma * sigma;
        const float invQ = 1.0f / (si2 + sigma2);
        const float e = std::exp(-d2 * invQ);
        const float overlap = kOverlapConstant * si2 * sigma2 * invQ * e;
        sum += weight * overlap;
        // With O = G E, G = c si^2 sigma^2 / q, E = exp(-d^2 / q), q = si^2 + sigma^2:
        // dO/du = 2 O (x_i - u) / q, dO/dv = 2 O (y_i - v) / q and
        // dO/dsigma = 2 sigma (O d^2 + E c si^4) / q^2.
        const float a = 2.0f * overlap * invQ;
        const float b = 2.0f * sigma * invQ * invQ * (overlap * d2 + e * c4);
        pairs.push_back({j, weight * a * dx, weight * a * dy, weight * b});
      }
      if (pairs.empty()) continue;
      // Clamp at twice the blob's self-overlap: a capped blob no longer pulls on the pose.
      const float cap = 2.0f * gaussianOverlap(ib, ib);
      if (!(cap >= sum)) {
        total += cap;
        continue;
      }
      total += sum;
      for (const PairTerm& p : pairs) {
        piece.su[p.blob] += p.gu;
        piece.sv[p.blob] += p.gv;
        piece.ss[p.blob] += p.gs;
      }
    }
  }
  piece.total = total;
}

// A camera takes part when it has image blobs, a positive finite overlap sum to normalise by and
// at least one model blob in view.
bool cameraTakesPart(const CameraFrame& frame, const ProjectedBlobs& projected) {
  return !frame.imageBlobs.empty() && frame.overlapSum > 0.0f && std::isfinite(frame.overlapSum) &&
         !projected.visible.empty();
}

}  // namespace

float gaussianOverlap(const ImageBlob& a, const ImageBlob& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  const float d2 = dx * dx + dy * dy;
  const float cut = 3.0f * (a.sigma + b.sigma);
  if (d2 > cut * cut) return 0.0f;
  const float a2 = a.sigma * a.sigma, b2 = b.sigma * b.sigma;
  const float q = a2 + b2;
  return std::exp(-d2 / q) * (a2 * b2 / q) * kOverlapConstant;
}

float wendland(float r) {
  const float x = std::fabs(r);
  if (!(x < 1.0f)) return 0.0f;
  const float p = std::pow(1.0f - x, 4.0f);
  const float w = (4.0f * x + 1.0f) * p;
  return w > 0.0f ? w : 0.0f;
}

void TrackBlobsEnergy(TrackingProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result) {
  ++problem.evaluations;
  DualPose pose;
  if (!unpackDualPose(params, pose)) return;
  pose.scale = SparseDual(problem.scale);

  const int jointCount = static_cast<int>(pose.angles.size());
  for (int j = 1; j < jointCount; ++j) addJointLimitPenalty(result, j, pose.angles[j], jointLimitWeight);
  addCouplingTerms(result, pose.angles, 0.1f);

  const BlobModel& model = *problem.blobs;
  const int blobCount = static_cast<int>(model.blobs.size());
  if (blobCount == 0 || static_cast<int>(model.colorFeatures.size()) < blobCount || model.weights.height < blobCount)
    return;

  const DualMat4 st = scaleTranslationMatrixDual(pose);
  const std::vector<DualMat4> skinning = jointSkinningMatricesDual(*problem.joints, pose.angles, &st);

  // A plain copy of a hundred-odd centres: a parallel region would cost more than it saves.
  std::vector<Vec3> restCentres(blobCount);
  for (int b = 0; b < blobCount; ++b) restCentres[b] = Vec3(model.blobs[b].x, model.blobs[b].y, model.blobs[b].z);
  if (static_cast<int>(problem.posedBlobs.size()) != blobCount) problem.posedBlobs.resize(blobCount);
  skinBlobCentresDual(restCentres, skinning, model.weights, problem.posedBlobs);

  // Every camera projects the centres' values once; then the cameras' image blobs, in pieces, are
  // the units of one parallel loop. Each piece fills its own record, and the records are added in
  // camera and piece order afterwards, so the result does not depend on the scheduling.
  std::vector<Vec3> centres(blobCount);
  for (int b = 0; b < blobCount; ++b)
    for (int l = 0; l < 3; ++l) centres[b][l] = problem.posedBlobs[b].e[l].value;
  const std::vector<CameraFrame>& cameras = *problem.cameras;
  const int cameraCount = static_cast<int>(cameras.size());
  std::vector<ProjectedBlobs> projected(cameraCount);
  std::vector<Piece> pieces;
  for (int c = 0; c < cameraCount; ++c) {
    projectBlobs(cameras[c].camera, centres, model.blobs, projected[c]);
    if (!cameraTakesPart(cameras[c], projected[c])) continue;
    const int count = static_cast<int>(cameras[c].imageBlobs.size());
    for (int first = 0; first < count; first += kPieceLength)
      pieces.push_back(Piece{c, first, std::min(first + kPieceLength, count), 0.0f, {}, {}, {}});
  }
  const int pieceCount = static_cast<int>(pieces.size());
  // Pieces differ in cost (a camera's last one is short, crowded image regions are slow): each is
  // taken by whichever thread is free, rather than in fixed runs of pieces per thread. They are
  // handed out round-robin over the cameras, the short last pieces at the end, so that no long
  // piece starts when the others are nearly done.
  std::vector<int> order(pieceCount);
  for (int k = 0; k < pieceCount; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int la = pieces[a].end - pieces[a].first, lb = pieces[b].end - pieces[b].first;
    if (la != lb) return la > lb;
    return pieces[a].first < pieces[b].first;
  });
  parallel_items(pieceCount, [&](int i) {
    Piece& piece = pieces[order[i]];
    pieceShare(cameras[piece.camera], projected[piece.camera], model.colorFeatures.data(), blobCount, piece);
  });

  // Per camera: the pieces' sums, normalised by the camera's overlap sum and subtracted, then the
  // chain rule through the projection into the posed centres.
  std::vector<float> centreGradient(3 * static_cast<size_t>(blobCount), 0.0f);
  std::vector<float> su(blobCount), sv(blobCount), ss(blobCount);
  for (int k = 0; k < pieceCount;) {
    const int c = pieces[k].camera;
    float total = 0.0f;
    std::fill(su.begin(), su.end(), 0.0f);
    std::fill(sv.begin(), sv.end(), 0.0f);
    std::fill(ss.begin(), ss.end(), 0.0f);
    for (; k < pieceCount && pieces[k].camera == c; ++k) {
      total += pieces[k].total;
      for (int b = 0; b < blobCount; ++b) {
        su[b] += pieces[k].su[b];
        sv[b] += pieces[k].sv[b];
        ss[b] += pieces[k].ss[b];
      }
    }
    const float scale = -(1.0f / cameras[c].overlapSum);
    result.value += total * scale;
    const ProjectedBlobs& p = projected[c];
    for (const int b : p.visible) {
      if (su[b] == 0.0f && sv[b] == 0.0f && ss[b] == 0.0f) continue;
      for (int l = 0; l < 3; ++l)
        centreGradient[3 * b + l] +=
            scale * (p.du[3 * b + l] * su[b] + p.dv[3 * b + l] * sv[b] + p.ds[3 * b + l] * ss[b]);
    }
  }

  // Into the parameters once per evaluation: every posed coordinate's sparse gradient times the
  // summed derivative of all cameras with respect to it.
  float* gradient = result.gradient.ptr;
  const int n = result.gradient.count;
  for (int b = 0; b < blobCount; ++b)
    for (int l = 0; l < 3; ++l) {
      const float s = centreGradient[3 * b + l];
      if (s == 0.0f) continue;
      const SparseGradient& g = problem.posedBlobs[b].e[l].gradient;
      const int32_t* idx = g.indexData();
      const float* val = g.valueData();
      for (int32_t k = 0; k < g.count; ++k)
        if (idx[k] < n) gradient[idx[k]] += s * val[k];
    }
}
