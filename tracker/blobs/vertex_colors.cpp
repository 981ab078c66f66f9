#include "tracker/blobs/vertex_colors.h"

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "kernel/image.h"
#include "kernel/laplacian.h"
#include "kernel/mesh.h"
#include "kernel/worker_pool.h"
#include "tracker/model/kinematics.h"

namespace {

// The grain of the loops: a slice per this many iterations (at most one per thread); a loop of at most
// this many runs on the calling thread.
constexpr size_t kParallelMinimum = 4096;

// Pull of a seen vertex towards its gathered colour, against the Laplacian's smoothing.
constexpr double kSeenWeight = 1000.0;

// A frame's image as float RGB in 0..1 (each byte times the float nearest 1/255).
Array2D<Vec3> floatImage(const Array2D<RGB8>& image) {
  Array2D<Vec3> out(image.width, image.height);
  if (image.size() <= 0) return out;
  parallel_for(image.size(), kParallelMinimum, [&](int32_t i) {
    const RGB8& p = image[i];
    out[i] = Vec3(static_cast<float>(p[0]) * 0.003921569f, static_cast<float>(p[1]) * 0.003921569f,
                  static_cast<float>(p[2]) * 0.003921569f);
  });
  return out;
}

// Root of i's set, halving the path on the way.
int findRoot(std::vector<int>& parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Component label (a root vertex) of every vertex, vertices joined by the triangles' edges.
std::vector<int> componentRoots(int n, const std::vector<Vec3i>& triangles) {
  std::vector<int> parent(static_cast<size_t>(n));
  std::iota(parent.begin(), parent.end(), 0);
  for (const Vec3i& t : triangles)
    for (int k = 1; k < 3; ++k) {
      const int a = findRoot(parent, t[0]), b = findRoot(parent, t[k]);
      if (a != b) parent[a < b ? b : a] = a < b ? a : b;
    }
  for (int i = 0; i < n; ++i) parent[i] = findRoot(parent, i);
  return parent;
}

}  // namespace

bool isSeenColor(const Vec3& gathered) { return !(gathered[0] <= 0.0f && gathered[1] <= 0.0f && gathered[2] <= 0.0f); }

std::vector<Vec3> gatherVertexColors(const std::vector<CameraFrame>& cameraFrames, const std::vector<Vec3>& vertices,
                                     const std::vector<Vec3>& normals, const std::vector<Vec3i>& triangles,
                                     const BVHAccel& bvh) {
  std::vector<Array2D<Vec3>> images;
  images.reserve(cameraFrames.size());
  for (const CameraFrame& frame : cameraFrames) images.push_back(floatImage(frame.image));

  std::vector<Vec3> gathered(vertices.size(), Vec3(0.0f, 0.0f, 0.0f));
  auto gatherOne = [&](size_t v) {
    const Vec3& p = vertices[v];
    const Vec3& n = normals[v];
    Vec3 sum(0.0f, 0.0f, 0.0f);
    float weight = 0.0f;
    for (size_t c = 0; c < cameraFrames.size(); ++c) {
      const Camera& camera = cameraFrames[c].camera;
      const Array2D<Vec3>& image = images[c];
      Vec3 d = camera.C - p;
      d = d / norm(d);
      const float cosine = dot(n, d);
      if (!(cosine > 0.5f)) continue;
      // The projection is tested in float: w must be positive and finite x, y must truncate into
      // the image (trunc(x) >= 0 is x > -1, trunc(x) < width is x < width), so nothing
      // out of range is ever converted to an integer.
      const Vec3 q = camera.P * homogeneous(p);
      if (!(q[2] > 0.0f)) continue;
      const float x = q[0] / q[2], y = q[1] / q[2];
      if (!(x > -1.0f && x < static_cast<float>(image.width) && y > -1.0f && y < static_cast<float>(image.height)))
        continue;
      // Shadow ray from just off the surface towards the camera: any hit occludes.
      Ray ray;
      for (int i = 0; i < 3; ++i) {
        ray.org[i] = p[i] + 0.001f * d[i];
        ray.dir[i] = d[i];
      }
      RayHit hit;
      if (bvh.traverse(hit, vertices, triangles, ray)) continue;
      sum += cosine * sampleBilinear(image, Vec2(x, y));
      weight += cosine;
    }
    if (weight > 0.0f) gathered[v] = sum * (1.0f / weight);
  };
  parallel_for(vertices.size(), kParallelMinimum, gatherOne);
  return gathered;
}

bool diffuseVertexColors(const std::vector<Vec3>& restVertices, const std::vector<Vec3i>& triangles,
                         const std::vector<Vec3>& gathered, std::vector<Vec3>& colors) {
  const int n = static_cast<int>(restVertices.size());
  colors = gathered;
  if (gathered.size() != restVertices.size()) {
    std::printf("vertex colours: %zu gathered colours for %d vertices; nothing is diffused\n", gathered.size(), n);
    return false;
  }
  if (n == 0) return true;

  // Only the components with a seen vertex are solved: elsewhere the system is singular.
  const std::vector<int> root = componentRoots(n, triangles);
  std::vector<char> componentSeen(static_cast<size_t>(n), 0);
  for (int v = 0; v < n; ++v)
    if (isSeenColor(gathered[v])) componentSeen[root[v]] = 1;
  std::vector<int> row(static_cast<size_t>(n), -1);  // vertex to unknown, -1 when not solved
  int unknowns = 0;
  for (int v = 0; v < n; ++v)
    if (componentSeen[root[v]]) row[v] = unknowns++;
  if (unknowns == 0) return true;

  Eigen::MatrixXd V(n, 3);
  Eigen::MatrixXi F(static_cast<Eigen::Index>(triangles.size()), 3);
  parallel_for(n, kParallelMinimum,
               [&](int v) { V.row(v) << restVertices[v][0], restVertices[v][1], restVertices[v][2]; });
  parallel_for(triangles.size(), kParallelMinimum,
               [&](size_t t) { F.row(t) << triangles[t][0], triangles[t][1], triangles[t][2]; });
  Eigen::SparseMatrix<double> L;
  cotangent_laplacian(V, F, L);

  // A = -L + W over the solved vertices; the diagonal triplet exists for every unknown, so a
  // vertex without entries of its own still gets its row.
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(static_cast<size_t>(L.nonZeros()) + unknowns);
  for (int k = 0; k < L.outerSize(); ++k)
    for (Eigen::SparseMatrix<double>::InnerIterator it(L, k); it; ++it) {
      const int r = row[it.row()], c = row[it.col()];
      if (r >= 0 && c >= 0) entries.emplace_back(r, c, -it.value());
    }
  Eigen::MatrixXd rhs(unknowns, 3);
  for (int v = 0; v < n; ++v) {
    if (row[v] < 0) continue;
    const double w = isSeenColor(gathered[v]) ? kSeenWeight : 0.0;
    entries.emplace_back(row[v], row[v], w);
    for (int ch = 0; ch < 3; ++ch) rhs(row[v], ch) = w * static_cast<double>(gathered[v][ch]);
  }
  Eigen::SparseMatrix<double> A(unknowns, unknowns);
  A.setFromTriplets(entries.begin(), entries.end());

  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
  if (solver.info() != Eigen::Success) {
    std::printf("vertex colours: the diffusion system could not be factorised; the gathered colours are kept\n");
    return false;
  }
  const Eigen::MatrixXd x = solver.solve(rhs);
  if (solver.info() != Eigen::Success || !x.allFinite()) {
    std::printf("vertex colours: the diffusion solve failed; the gathered colours are kept\n");
    return false;
  }
  parallel_for(n, kParallelMinimum, [&](int v) {
    if (row[v] >= 0)
      colors[v] =
          Vec3(static_cast<float>(x(row[v], 0)), static_cast<float>(x(row[v], 1)), static_cast<float>(x(row[v], 2)));
  });
  return true;
}

std::vector<Vec3> computeVertexColors(const std::vector<CameraFrame>& cameraFrames, const SkinnedModel& model,
                                      const Pose<float>& pose) {
  // Posed mesh: skinned from the rest angles, then scale and translation.
  const std::vector<Vec3> restAngles(pose.angles.size(), Vec3(0.0f, 0.0f, 0.0f));
  std::vector<Vec3> posed =
      skinVertices(model.vertices, model.weights, model.joints, restAngles, model.joints, pose.angles);
  const Mat4 m = scaleTranslationMatrix(pose);
  parallel_for(posed.size(), kParallelMinimum, [&](size_t v) { posed[v] = dehomogenize(m * homogeneous(posed[v])); });

  BVHAccel bvh;
  bvh.build(posed, model.triangles);
  const std::vector<Vec3> normals = computeVertexNormals(posed, model.triangles);
  const std::vector<Vec3> gathered = gatherVertexColors(cameraFrames, posed, normals, model.triangles, bvh);

  std::vector<Vec3> colors;
  diffuseVertexColors(model.vertices, model.triangles, gathered, colors);
  return colors;
}
