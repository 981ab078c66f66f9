/*
 * Samples a mesh surface at a minimum spacing in two stages. montecarloSampling scatters
 * area-weighted random points with blended normals. prunePoissonDisk then bins those points in a
 * CellHashGrid and walks the occupied cells in shuffled order; in each cell it accepts the
 * earliest point and removes every point within the radius of it, repeating until no cell is
 * occupied. poissonDiskSampling derives whichever of radius and count is missing, chooses between
 * the random points and the input's own vertices, and runs both stages. samplePoissonDisk
 * validates flat arrays, builds the SampleMesh and copies the samples back out.
 */
#include "kernel/poisson_disk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/sampler_rng.h"

namespace {

// Samples per unit area at radius 1: the single-precision value nearest to 1 / (0.7 pi) (bits 0x3EE8D229).
constexpr float kAreaFactor = 0x1.d1a452p-2f;
// The same constant one unit in the last place higher (bits 0x3EE8D22A), used to derive a radius from a count.
constexpr float kRadiusFactor = 0x1.d1a454p-2f;
// 1 / sqrt(3) in single precision (bits 0x3F13CD3A): cells of width 2r / sqrt(3).
constexpr float kInvSqrt3 = 0x1.279a74p-1f;

// Cell count of one axis: max(q, 1) truncated; a quotient that is not a number gives 1.
int32_t axisCellCount(float q) {
  // Written as a negation so that a NaN quotient also lands in the first case.
  if (!(q >= 1.0f)) return 1;
  // The float literal rounds to 2^31, so every value reaching the cast lies below it and fits in
  // int32_t.
  if (q >= 2147483647.0f) return 2147483647;
  return static_cast<int32_t>(q);
}

// Fisher-Yates shuffle driven by randomBelow, the first element left for last.
void shuffleCells(std::vector<GridCell>& cells) {
  if (cells.size() < 2) return;
  for (size_t k = 1; k < cells.size(); ++k) {
    // j lies in [0, k], the usual bound for this shuffle; lists of zero or one cell are left
    // unchanged.
    const size_t j = randomBelow(static_cast<uint32_t>(k + 1));
    std::swap(cells[k], cells[j]);
  }
}

// Copies v into a new vertex of mesh.
void appendCopy(SampleMesh& mesh, const SampleVertex& v) {
  const int32_t i = appendVertices(mesh, 1);
  mesh.vertices[i] = v;
}

}  // namespace

float normalCorrectedDistance(const Vec3& a, const Vec3& normalA, const Vec3& b, const Vec3& normalB) {
  Vec3 dir = a - b;
  const float d = norm(dir);
  // When d is 0, dir stays zero, so both cosines are 0 and the branch below returns 0 / sqrt(1) =
  // 0.
  if (d > 0.0f) dir = dir * (1.0f / d);
  const float ca = dot(dir, normalA);
  const float cb = dot(dir, normalB);
  // Nearly equal angles: the arc-sine quotient below would cancel; its limit is 1 / sqrt(1 - c^2).
  if (std::fabs(static_cast<double>(ca - cb)) < 0.0001) return d / std::sqrt(1.0f - cb * ca);
  // Example: ca = 0.5 and cb = -0.5 give (0.5236 + 0.5236) / 1, so the distance is about 1.047
  // times the chord.
  return ((std::asin(ca) - std::asin(cb)) / (ca - cb)) * d;
}

float radiusForSampleCount(const SampleMesh& mesh, int32_t n) {
  float area = mesh.area();
  if (area == 0.0f || std::isnan(area)) {
    // No area: half the surface of the bounding box stands in.
    const Vec3 ext = mesh.box.max - mesh.box.min;
    // The sum of the three face products is half the box surface; extents (2, 0, 3) give 6.
    area = ext.e[0] * ext.e[2] + ext.e[0] * ext.e[1] + ext.e[1] * ext.e[2];
  }
  // This inverts the count formula in poissonDiskSampling: n = kAreaFactor * area / r^2 solved for
  // r.
  return std::sqrt((kRadiusFactor / static_cast<float>(n)) * area);
}

void montecarloSampling(const SampleMesh& mesh, SampleMesh& target, int32_t n) {
  if (n <= 0 || mesh.faces.empty()) return;
  // cumulative[t + 1]: area of the faces 0..t; halves and sums in double, stored as float.
  std::vector<float> cumulative(mesh.faces.size() + 1);
  cumulative[0] = 0.0f;
  for (size_t t = 0; t < mesh.faces.size(); ++t) {
    const SampleFace& f = mesh.faces[t];
    const Vec3& p0 = mesh.vertices[f.v[0]].position;
    const float len = norm(cross(mesh.vertices[f.v[1]].position - p0, mesh.vertices[f.v[2]].position - p0));
    // Half the cross-product length is the triangle's area; with areas 1 and 3 the table is {0, 1,
    // 4}.
    cumulative[t + 1] = static_cast<float>(static_cast<double>(cumulative[t]) + 0.5 * static_cast<double>(len));
  }
  const float total = cumulative.back();
  sampling::MersenneTwisterRNG& rng = samplerGenerator();
  target.vertices.reserve(target.vertices.size() + static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(rng.uniform01()) * total;
    // First face whose cumulative area is not below v (a draw of 0 lands on face 0).
    auto it = std::lower_bound(cumulative.begin() + 1, cumulative.end(), v);
    if (it == cumulative.end()) --it;
    // The iterator at cumulative[t + 1] maps to face t; in the {0, 1, 4} table, v = 2.5 stops at 4
    // (index 2), which is face 1.
    const SampleFace& f = mesh.faces[static_cast<size_t>(it - cumulative.begin()) - 1];
    float b1 = static_cast<float>(rng.uniform01());
    float b2 = static_cast<float>(rng.uniform01());
    // Pairs whose sum exceeds 1 are reflected back into the triangle; 0.7 and 0.6 become 0.3 and
    // 0.4, giving b0 = 0.3.
    if (b1 + b2 > 1.0f) {
      b1 = 1.0f - b1;
      b2 = 1.0f - b2;
    }
    const float b0 = 1.0f - (b2 + b1);
    const SampleVertex& v0 = mesh.vertices[f.v[0]];
    const SampleVertex& v1 = mesh.vertices[f.v[1]];
    const SampleVertex& v2 = mesh.vertices[f.v[2]];
    SampleVertex s;
    s.position = v0.position * b0 + v1.position * b1 + v2.position * b2;
    // The blended normal is not renormalised.
    s.normal = v0.normal * b0 + v1.normal * b1 + v2.normal * b2;
    appendCopy(target, s);
  }
}

void prunePoissonDisk(const SampleMesh& boxMesh, SampleMesh& output, const SampleMesh& points, float r,
                      const PruningParams& params) {
  // Cells of width 2r / sqrt(3) have a space diagonal of exactly 2r.
  const float cellSize = (r + r) * kInvSqrt3;
  const Vec3 grow(cellSize, cellSize, cellSize);
  // The grid extends one cell beyond the box on every side.
  const Vec3 gridMin = boxMesh.box.min - grow;
  const Vec3 gridMax = boxMesh.box.max + grow;
  const Vec3 extent = gridMax - gridMin;
  const float inv = 1.0f / cellSize;
  const int32_t counts[3] = {axisCellCount(extent.e[0] * inv), axisCellCount(extent.e[1] * inv),
                             axisCellCount(extent.e[2] * inv)};
  CellHashGrid grid;
  grid.setup(gridMin, gridMax, counts);
  // The grid holds pointers into points.vertices, so points must stay unchanged while the grid is
  // in use.
  for (const SampleVertex& v : points.vertices) grid.insert(&v);

  std::vector<GridCell> cells;
  grid.occupiedCells(cells);
  shuffleCells(cells);

  const float r2 = r * r;
  // A distance that is not a number passes both tests, so every visited point is removed and the
  // walk below always ends.
  auto removeStraight = [&grid, r, r2](const Vec3& p) {
    grid.removeInRadius(p, r, [&p, r2](const SampleVertex& q) {
      const Vec3 d = q.position - p;
      // Points at exactly distance r are removed as well.
      return !(r2 < dot(d, d));
    });
  };

  // Seed vertices are accepted first and clear their neighbourhoods; the cell list is then
  // refreshed to drop cells they emptied.
  if (params.seedWithMesh && params.seedMesh != nullptr) {
    for (const SampleVertex& v : params.seedMesh->vertices) {
      appendCopy(output, v);
      removeStraight(v.position);
    }
    grid.occupiedCells(cells);
  }

  // Each accepted point is at distance 0 from itself, so its own removal takes it out; every visit
  // to a non-empty cell therefore shrinks the grid.
  while (!cells.empty()) {
    for (const GridCell& c : cells) {
      int64_t n = 0;
      const GridEntry* first = grid.lookUp(c, &n);
      // A neighbour's removal earlier in the same pass may already have emptied this cell.
      if (n == 0) continue;
      // Taken as a copy, because the removal that follows also removes this very point.
      const SampleVertex s = *first->vertex;  // the earliest point inserted in the cell
      appendCopy(output, s);
      if (params.geodesicDistance) {
        grid.removeInRadius(s.position, r, [&s, r](const SampleVertex& q) {
          return !(r < normalCorrectedDistance(s.position, s.normal, q.position, q.normal));
        });
      } else {
        removeStraight(s.position);
      }
    }
    grid.occupiedCells(cells);
  }
}

void poissonDiskSampling(const SampleMesh& input, PoissonParams params, SampleMesh& output) {
  if (!(static_cast<double>(params.radius) >= 0.00001) && params.sampleCount == 0) {
    std::fputs("ERROR poisson disk sampling:", stderr);
    std::fputs("you must specify a maximal radius", stderr);
    std::fputs("or a minimal number of samples", stderr);
  }
  if (params.radius > 0.0f) {
    // Example: with r = 1 and an area of 10, about 0.4547 * 10 = 4.55, which truncates to 4
    // samples.
    const float wanted = (kAreaFactor / (params.radius * params.radius)) * input.area();
    if (wanted >= 2147483648.0f) {
      std::fputs("ERROR poisson disk sampling: too many samples for the radius\n", stderr);
      return;
    }
    params.sampleCount = std::isnan(wanted) ? 0 : static_cast<int32_t>(wanted);
  } else {
    params.radius = radiusForSampleCount(input, params.sampleCount);
  }
  // The product is formed in 64 bits; the defaults give 20 * 1000 = 20000.
  const int64_t montecarloCount = static_cast<int64_t>(params.montecarloRate) * params.sampleCount;
  if (!params.skipMontecarlo && montecarloCount > 2147483647) {
    std::fputs("ERROR poisson disk sampling: too many samples for the radius\n", stderr);
    return;
  }
  std::printf("Computing %i Poisson Samples for an expected radius of %f", params.sampleCount,
              static_cast<double>(params.radius));

  SampleMesh montecarlo;
  const SampleMesh* points = &input;
  if (!params.skipMontecarlo) {
    // The check above guarantees the count fits in int32_t.
    montecarloSampling(input, montecarlo, static_cast<int32_t>(montecarloCount));
    std::printf("Generated %i Montecarlo Samples", montecarlo.vertexCount);
    points = &montecarlo;
  }

  PruningParams pruning;
  pruning.geodesicDistance = params.geodesicDistance;
  pruning.seedWithMesh = params.seedWithInputVertices;
  pruning.seedMesh = params.seedWithInputVertices ? &input : nullptr;
  // The grid bounds always come from the input's box, even when the points are the Montecarlo
  // samples.
  prunePoissonDisk(input, output, *points, params.radius, pruning);

  std::printf("Sampling created a new mesh of %i points\n", output.vertexCount);
  std::fflush(stdout);
}

void samplePoissonDisk(float radius, int32_t count, const std::vector<Vec3>& vertices, const std::vector<Vec3>& normals,
                       const std::vector<int32_t>& triangles, std::vector<Vec3>& positionsOut,
                       std::vector<Vec3>& normalsOut) {
  positionsOut.clear();
  normalsOut.clear();
  const int64_t vertexCount = static_cast<int64_t>(vertices.size());
  // Every vertex needs a normal, and both counts must fit the int32_t sizes that fromArrays takes.
  bool valid =
      normals.size() >= vertices.size() && vertices.size() <= 2147483647u && triangles.size() / 3 <= 2147483647u;
  // Every index is checked, including any trailing ones beyond a multiple of three, which the mesh
  // ignores.
  for (size_t i = 0; valid && i < triangles.size(); ++i) valid = triangles[i] >= 0 && triangles[i] < vertexCount;
  if (!valid) {
    std::fputs("ERROR poisson disk sampling: a triangle refers to a vertex without position or normal\n", stderr);
    return;
  }

  SampleMesh input;
  input.fromArrays(vertices.data(), triangles.data(), static_cast<int32_t>(vertices.size()),
                   static_cast<int32_t>(triangles.size() / 3));
  copyVertexNormals(input, normals.data());
  input.updateBoundingBox();

  PoissonParams params;
  params.radius = radius;
  params.sampleCount = count;
  params.montecarloRate = 20;
  params.skipMontecarlo = false;
  // This wrapper always oversamples 20 times and measures with the normal-corrected distance.
  params.geodesicDistance = true;
  params.seedWithInputVertices = false;
  SampleMesh output;
  poissonDiskSampling(input, params, output);

  positionsOut.resize(output.vertices.size());
  normalsOut.resize(output.vertices.size());
  for (size_t i = 0; i < output.vertices.size(); ++i) {
    positionsOut[i] = output.vertices[i].position;
    normalsOut[i] = output.vertices[i].normal;
  }
}
