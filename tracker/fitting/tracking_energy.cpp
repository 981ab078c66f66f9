#include "tracker/fitting/tracking_energy.h"

#include <algorithm>
#include <cmath>

#include "kernel/worker_pool.h"
#include "tracker/fitting/blob_pair_run.h"
#include "tracker/fitting/pose_prior.h"
#include "tracker/model/kinematics_dual.h"
#include "tracker/model/pose_dual.h"

namespace {

// Cameras are cut into pieces of this many image blobs (a multiple of kRunLanes), the units of the
// parallel loop; the cut depends only on the blob counts, so the result does not depend on the
// number of threads.
constexpr int kPieceLength = 512;
static_assert(kPieceLength % kRunLanes == 0, "pieces are whole runs");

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

void projectBlobs(const Camera& camera, const std::vector<Vec3>& centres, const BlobModel& model, ProjectedBlobs& out) {
  const int count = static_cast<int>(centres.size());
  const float f = (std::fabs(camera.K.e[0]) + std::fabs(camera.K.e[4])) * 0.5f;
  SeenBlobs& seen = out.seen;
  for (std::vector<float>* v : {&seen.u, &seen.v, &seen.sigma, &seen.hueCos, &seen.value, &seen.hueSin}) v->clear();
  seen.blob.clear();
  out.du.resize(3 * count);
  out.dv.resize(3 * count);
  out.ds.resize(3 * count);
  for (int j = 0; j < count; ++j) {
    float u = 0.0f, v = 0.0f, sigma = 0.0f;
    if (!projectBlob(camera.P, f, centres[j], model.blobs[j].sigma, u, v, sigma, &out.du[3 * j], &out.dv[3 * j],
                     &out.ds[3 * j]))
      continue;
    const Vec3& phi = model.colorFeatures[j];
    seen.blob.push_back(j);
    seen.u.push_back(u);
    seen.v.push_back(v);
    seen.sigma.push_back(sigma);
    seen.hueCos.push_back(phi[0]);
    seen.value.push_back(phi[1]);
    seen.hueSin.push_back(phi[2]);
  }
}

// Sums min(sum_j W_ij O_ij, 2 O_ii) over the piece's image blobs i with the derivatives with
// respect to every model blob's u, v and sigma, run by run. Per pair only three floats are
// accumulated; they meet the projection partials once per model blob and camera.
void pieceShare(const std::vector<ImageBlobRun>& runs, const ProjectedBlobs& projected, int blobCount,
                TrackingPiece& piece) {
  piece.su.assign(blobCount, 0.0f);
  piece.sv.assign(blobCount, 0.0f);
  piece.ss.assign(blobCount, 0.0f);
  const CpuIsa isa = widestCpuIsa();
  float total = 0.0f;
  for (int first = piece.first; first < piece.end; first += kRunLanes)
    addRunShare(isa, runs[first / kRunLanes], projected.seen, piece.runs, piece.su.data(), piece.sv.data(),
                piece.ss.data(), total);
  piece.total = total;
}

// A camera's image blobs as runs of kRunLanes from the first (the pieces start at multiples of it).
void loadImageRuns(const std::vector<ImageBlob>& blobs, std::vector<ImageBlobRun>& runs) {
  const int count = static_cast<int>(blobs.size());
  runs.resize((count + kRunLanes - 1) / kRunLanes);
  for (int first = 0; first < count; first += kRunLanes)
    loadImageBlobRun(&blobs[first], std::min(kRunLanes, count - first), runs[first / kRunLanes]);
}

// The skinned blob centres' values: what every camera's projection needs. Their gradients are formed
// later, as an item of the pieces' loop (gradientStage).
void centreValues(TrackingProblem& problem, const DualPose& pose) {
  TrackingScratch& scratch = problem.scratch;
  const BlobModel& model = *problem.blobs;
  const int blobCount = static_cast<int>(model.blobs.size());
  std::vector<Vec3>& restCentres = scratch.restCentres;
  restCentres.resize(blobCount);
  for (int b = 0; b < blobCount; ++b) restCentres[b] = Vec3(model.blobs[b].x, model.blobs[b].y, model.blobs[b].z);
  // The joints do not change during a fit: their rest inverses are formed once per problem.
  if (scratch.restInverses.size() != problem.joints->size())
    scratch.restInverses = restInverseTransforms(*problem.joints);
  skinBlobCentreValues(*problem.joints, scratch.restInverses, pose.angles, scaleTranslationMatrixDual(pose),
                       restCentres, model.weights, scratch.matrixValues, scratch.centreValues);
}

// The skinned centres with their dense gradients, for the final gradient.
void gradientStage(TrackingProblem& problem, const DualPose& pose) {
  TrackingScratch& scratch = problem.scratch;
  const BlobModel& model = *problem.blobs;
  skinBlobCentresLanes(*problem.joints, scratch.restInverses, pose.angles, scaleTranslationMatrixDual(pose),
                       scratch.restCentres, model.weights, scratch.skinning, scratch.posedCentres);
}

// The joint-limit and coupling priors of the pose.
void addPriors(const DualPose& pose, EnergyResult& result) {
  const int jointCount = static_cast<int>(pose.angles.size());
  for (int j = 1; j < jointCount; ++j) addJointLimitPenalty(result, j, pose.angles[j], jointLimitWeight);
  addCouplingTerms(result, pose.angles, 0.1f);
}

// The image blob runs of every camera and the pieces of those whose image blobs can take part (see
// cameraTakesPart), in camera order, with the order in which the pieces are handed out. Pieces differ
// in cost (a camera's last one is short, crowded image regions are slow): each is taken by whichever
// thread is free, rather than in fixed runs of pieces per thread. They are handed out round-robin over
// the cameras, the short last pieces at the end, so that no long piece starts when the others are
// nearly done. The image blobs do not change during a fit: all this is made once per problem.
void preparePieces(const std::vector<CameraFrame>& cameras, TrackingScratch& scratch) {
  const int cameraCount = static_cast<int>(cameras.size());
  scratch.imageRuns.resize(cameraCount);
  std::vector<TrackingPiece>& pieces = scratch.pieces;
  pieces.clear();
  for (int c = 0; c < cameraCount; ++c) {
    loadImageRuns(cameras[c].imageBlobs, scratch.imageRuns[c]);
    const CameraFrame& frame = cameras[c];
    if (frame.imageBlobs.empty() || !(frame.overlapSum > 0.0f) || !std::isfinite(frame.overlapSum)) continue;
    const int count = static_cast<int>(frame.imageBlobs.size());
    for (int first = 0; first < count; first += kPieceLength) {
      pieces.emplace_back();
      TrackingPiece& piece = pieces.back();
      piece.camera = c, piece.first = first, piece.end = std::min(first + kPieceLength, count);
    }
  }
  const int pieceCount = static_cast<int>(pieces.size());
  std::vector<int>& order = scratch.order;
  order.resize(pieceCount);
  for (int k = 0; k < pieceCount; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int la = pieces[a].end - pieces[a].first, lb = pieces[b].end - pieces[b].first;
    if (la != lb) return la > lb;
    return pieces[a].first < pieces[b].first;
  });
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
  TrackingScratch& scratch = problem.scratch;
  DualPose& pose = scratch.pose;
  if (!unpackDualPose(params, pose)) return;
  pose.scale = SparseDual(problem.scale);

  const BlobModel& model = *problem.blobs;
  const int blobCount = static_cast<int>(model.blobs.size());
  if (blobCount == 0 || static_cast<int>(model.colorFeatures.size()) < blobCount || model.weights.height < blobCount) {
    addPriors(pose, result);
    return;
  }

  // The result gets the priors first, then the cameras' terms. Two parallel loops: every camera
  // projects the skinned centres (the priors beside them); then the cameras' image blobs, in pieces,
  // with the centres' gradients beside them. Each item fills its own record, and the records are
  // added in camera and piece order afterwards, so the result does not depend on the scheduling.
  const std::vector<CameraFrame>& cameras = *problem.cameras;
  const int cameraCount = static_cast<int>(cameras.size());
  std::vector<ProjectedBlobs>& projected = scratch.cameras;
  projected.resize(cameraCount);
  if (scratch.imageRuns.size() != cameras.size()) preparePieces(cameras, scratch);
  centreValues(problem, pose);
  parallel_items(cameraCount + 1, [&](int c) {
    if (c == cameraCount)
      addPriors(pose, result);
    else
      projectBlobs(cameras[c].camera, scratch.centreValues, model, projected[c]);
  });

  // A camera with pieces takes part when at least one model blob is in its view.
  std::vector<TrackingPiece>& pieces = scratch.pieces;
  const int pieceCount = static_cast<int>(pieces.size());
  const std::vector<int>& order = scratch.order;
  parallel_items(1 + pieceCount, [&](int i) {
    if (i == 0) {
      gradientStage(problem, pose);
      return;
    }
    TrackingPiece& piece = pieces[order[i - 1]];
    if (!projected[piece.camera].seen.blob.empty())
      pieceShare(scratch.imageRuns[piece.camera], projected[piece.camera], blobCount, piece);
  });

  // Per camera: the pieces' sums, normalised by the camera's overlap sum and subtracted, then the
  // chain rule through the projection into the posed centres.
  const CpuIsa isa = widestCpuIsa();
  std::vector<float>& centreGradient = scratch.centreGradient;
  centreGradient.assign(3 * static_cast<size_t>(blobCount), 0.0f);
  std::vector<float>&su = scratch.su, &sv = scratch.sv, &ss = scratch.ss;
  for (int k = 0; k < pieceCount;) {
    const int c = pieces[k].camera;
    const ProjectedBlobs& p = projected[c];
    if (p.seen.blob.empty()) {
      while (k < pieceCount && pieces[k].camera == c) ++k;
      continue;
    }
    float total = 0.0f;
    su.assign(blobCount, 0.0f);
    sv.assign(blobCount, 0.0f);
    ss.assign(blobCount, 0.0f);
    for (; k < pieceCount && pieces[k].camera == c; ++k) {
      total += pieces[k].total;
      addScaledLanes(isa, 1.0f, pieces[k].su.data(), blobCount, su.data());
      addScaledLanes(isa, 1.0f, pieces[k].sv.data(), blobCount, sv.data());
      addScaledLanes(isa, 1.0f, pieces[k].ss.data(), blobCount, ss.data());
    }
    const float scale = -(1.0f / cameras[c].overlapSum);
    result.value += total * scale;
    for (const int b : p.seen.blob) {
      if (su[b] == 0.0f && sv[b] == 0.0f && ss[b] == 0.0f) continue;
      for (int l = 0; l < 3; ++l)
        centreGradient[3 * b + l] +=
            scale * (p.du[3 * b + l] * su[b] + p.dv[3 * b + l] * sv[b] + p.ds[3 * b + l] * ss[b]);
    }
  }

  // Into the parameters once per evaluation: every posed coordinate's partials times the summed
  // derivative of all cameras with respect to it (a partial of 0 adds nothing).
  float* gradient = result.gradient.ptr;
  const LaneCentres& posed = scratch.posedCentres;
  const int n = std::min(result.gradient.count, posed.lanes);
  for (int b = 0; b < blobCount; ++b)
    for (int l = 0; l < 3; ++l) {
      const float s = centreGradient[3 * b + l];
      if (s == 0.0f) continue;
      addScaledLanes(isa, s, posed.partial(b, l), n, gradient);
    }
}
