// Mesh geometry on a body-sized mesh and on a large one: vertex normals (float), the cotangent
// Laplacian (double, per-row loops on threads), and the per-row measures with the machine's threads
// against a single worker. Prints the median of several runs of each.
#include <Eigen/Core>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/laplacian.h"
#include "kernel/mesh.h"
#include "kernel/mesh_geometry.h"
#include "kernel/worker_pool.h"
#include "tools/program_usage.h"

namespace {

// A closed torus-like surface of (n x n) vertices and 2 n^2 triangles.
void torus(int n, std::vector<Vec3>& vertices, std::vector<Vec3i>& faces) {
  const double pi = 3.14159265358979323846;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double u = 2 * pi * i / n, v = 2 * pi * j / n;
      vertices.emplace_back(float((1 + 0.4 * std::cos(v)) * std::cos(u)), float((1 + 0.4 * std::cos(v)) * std::sin(u)),
                            float(0.4 * std::sin(v)));
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = i + j * n, b = (i + 1) % n + j * n, c = (i + 1) % n + ((j + 1) % n) * n, d = i + ((j + 1) % n) * n;
      faces.emplace_back(a, b, c);
      faces.emplace_back(a, c, d);
    }
}

template <class F>
double medianMs(int runs, F work) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void run(int n) {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> faces;
  torus(n, vertices, faces);
  Eigen::MatrixXd V(vertices.size(), 3);
  Eigen::MatrixXi F(faces.size(), 3);
  for (size_t i = 0; i < vertices.size(); ++i) V.row(i) << vertices[i].e[0], vertices[i].e[1], vertices[i].e[2];
  for (size_t i = 0; i < faces.size(); ++i) F.row(i) << faces[i].e[0], faces[i].e[1], faces[i].e[2];
  std::printf("mesh: %zu vertices, %zu triangles\n", vertices.size(), faces.size());

  volatile float sink = 0;
  std::printf("  computeVertexNormals      %8.3f ms\n",
              medianMs(9, [&] { sink = computeVertexNormals(vertices, faces)[0].e[0]; }));
  Eigen::SparseMatrix<double> L;
  for (size_t threads : {size_t(1), size_t(0)}) {
    worker_pool_set_threads(threads);
    std::printf("  cotangent_laplacian       %8.3f ms (%s)\n", medianMs(9, [&] { cotangent_laplacian(V, F, L); }),
                threads == 1 ? "one thread" : "the pool's threads");
  }
  for (size_t threads : {size_t(1), size_t(0)}) {
    worker_pool_set_threads(threads);
    Eigen::MatrixXd l2, dblA;
    const double ms = medianMs(9, [&] {
      squared_edge_lengths(V, F, l2);
      double_area(l2.array().sqrt().matrix(), 0.0, dblA);
    });
    std::printf("  lengths + double areas    %8.3f ms (%s)\n", ms, threads == 1 ? "one thread" : "the pool's threads");
  }
  worker_pool_set_threads(0);
  (void)sink;
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_geom\n"
              "  vertex normals, the cotangent Laplacian and the per-row measures on a body-sized and a large mesh\n");
  run(60);   // 3600 vertices, 7200 triangles: the size of the body model
  run(400);  // 160000 vertices, 320000 triangles
  return 0;
}
