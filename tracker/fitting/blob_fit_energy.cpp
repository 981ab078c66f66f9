#include "tracker/fitting/blob_fit_energy.h"

#include <cfloat>

#include "kernel/worker_pool.h"

BlobFitProblem::BlobFitProblem(const SkinnedModel* m, int j, const std::vector<Blob>& blobs)
    : model(m), joint(j), blobCount(static_cast<int>(blobs.size())), nearestBlob(m->vertices.size(), -1) {}

DynArray<float> packBlobParameters(const std::vector<Blob>& blobs) {
  DynArray<float> params(static_cast<int32_t>(4 * blobs.size()));
  for (size_t b = 0; b < blobs.size(); ++b) {
    params.ptr[4 * b + 0] = blobs[b].x;
    params.ptr[4 * b + 1] = blobs[b].y;
    params.ptr[4 * b + 2] = blobs[b].z;
    params.ptr[4 * b + 3] = blobs[b].sigma;
  }
  return params;
}

// Reads (x, y, z, sigma) of every blob from params, four values per blob in blob order.
template <class T, class B>
static void unpackBlobs(const DynArray<T>& params, std::vector<B>& blobs) {
  for (size_t b = 0; b < blobs.size(); ++b) {
    blobs[b].x = params.ptr[4 * b + 0];
    blobs[b].y = params.ptr[4 * b + 1];
    blobs[b].z = params.ptr[4 * b + 2];
    blobs[b].sigma = params.ptr[4 * b + 3];
  }
}

void unpackBlobParameters(const DynArray<float>& params, std::vector<Blob>& blobs) { unpackBlobs(params, blobs); }

void unpackDualBlobParameters(const DynArray<SparseDual>& params, std::vector<DualBlob>& out) {
  unpackBlobs(params, out);
}

namespace {

// The smallest share of model vertices worth a worker in both loops: waking a worker costs more
// than a body part of a few thousand vertices (tens of microseconds), and far more when the
// machine is busy, so every model of today's size runs on the calling thread.
constexpr size_t kParallelVertexCount = 65536;

// One vertex's finished term: its value and the (at most four) partials of its blob's parameters.
struct VertexTerm {
  bool used;  // false for a vertex without a blob
  float value;
  int32_t count;
  int32_t index[4];
  float partial[4];
};

}  // namespace

void BlobFitEnergy(BlobFitProblem& problem, const DynArray<SparseDual>& params, EnergyResult& result) {
  std::vector<DualBlob> blobs(static_cast<size_t>(problem.blobCount));
  unpackDualBlobParameters(params, blobs);

  const SkinnedModel& model = *problem.model;
  const int n = static_cast<int>(model.vertices.size());
  const int joint = problem.joint;
  const int blobCount = problem.blobCount;
  int* nearest = problem.nearestBlob.data();

  // Assignment on the centres' values; a strictly smaller distance replaces, so ties keep the
  // lower blob index. Vertices outside the part keep their entry.
  parallel_for(n, kParallelVertexCount, [&](int v) {
    if (!isPartVertex(model.weights(joint, v))) return;
    const Vec3& p = model.vertices[v];
    int best = -1;
    float bestDistance = FLT_MAX;
    for (int b = 0; b < blobCount; ++b) {
      const float dx = p.e[0] - blobs[b].x.value;
      const float dy = p.e[1] - blobs[b].y.value;
      const float dz = p.e[2] - blobs[b].z.value;
      const float d = dx * dx + dy * dy + dz * dz;
      if (d < bestDistance) {
        best = b;
        bestDistance = d;
      }
    }
    nearest[v] = best;
  });

  // Terms in parallel, each kept in its vertex's slot; summed below in vertex order so that the
  // energy, and with it every fit of the blob model build, is the same in every run.
  std::vector<VertexTerm> terms(static_cast<size_t>(n));
  parallel_for(n, kParallelVertexCount, [&](int v) {
    VertexTerm& term = terms[v];
    term.used = false;
    const int b = nearest[v];
    if (b < 0) return;
    const Vec3& p = model.vertices[v];
    const DualBlob& blob = blobs[b];
    const DualVec3 e(blob.x - p.e[0], blob.y - p.e[1], blob.z - p.e[2]);
    const float w = model.weights(joint, v);
    const SparseDual t = square(dot(e, e) - square(blob.sigma)) * (w * w);
    term.value = t.value;
    // Every partial belongs to blob b's four parameters, so at most four entries exist.
    const int32_t count = t.gradient.count < 4 ? t.gradient.count : 4;
    for (int32_t k = 0; k < count; ++k) {
      term.index[k] = t.gradient.indexData()[k];
      term.partial[k] = t.gradient.valueData()[k];
    }
    term.count = count;
    term.used = true;
  });

  for (int v = 0; v < n; ++v) {
    const VertexTerm& term = terms[v];
    if (!term.used) continue;
    result.value += term.value;
    for (int32_t k = 0; k < term.count; ++k) result.gradient.ptr[term.index[k]] += term.partial[k];
  }
}
