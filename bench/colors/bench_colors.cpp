// Times blob colour training and vertex colour training ("Train Colors") on the sample body seen
// by the cameras of a capture preset (default "demo": 4 cameras, 640 x 480), with the phases of
// the vertex colours separately, and prints how close the results come to the true colours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/bvh.h"
#include "kernel/mesh.h"
#include "tests/colors/color_scene.h"
#include "tools/program_usage.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/blobs/vertex_colors.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best and median of the runs' times.
void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-28s best %8.2f ms  median %8.2f ms  (%zu runs)\n", what, times.front() * 1e3,
              times[times.size() / 2] * 1e3, times.size());
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_colors [preset [runs]]\n"
              "  blob and vertex colour training on the sample body seen by the cameras of a capture preset\n"
              "  (default demo), runs times (default 5)\n");
  const char* preset = argc > 1 ? argv[1] : "demo";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const ColorScene scene = makeColorScene(preset);
  std::printf("preset %s: %d cameras %dx%d, %zu vertices, %zu triangles\n", preset, scene.options.cameras,
              scene.options.width, scene.options.height, scene.model.vertices.size(), scene.model.triangles.size());
  BlobModel blobModel;
  if (!blobModel.build(scene.model)) return 1;

  std::vector<double> train, vertex, gather, diffuse;
  std::vector<Vec3> colors;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    blobModel.trainColors(scene.frames, scene.model, scene.pose);
    train.push_back(secondsSince(t0));

    t0 = std::chrono::steady_clock::now();
    colors = computeVertexColors(scene.frames, scene.model, scene.pose);
    vertex.push_back(secondsSince(t0));

    // The phases on the posed mesh: BVH, normals and gather; then the diffusion alone.
    t0 = std::chrono::steady_clock::now();
    BVHAccel bvh;
    bvh.build(scene.posed, scene.model.triangles);
    const std::vector<Vec3> normals = computeVertexNormals(scene.posed, scene.model.triangles);
    const std::vector<Vec3> gathered =
        gatherVertexColors(scene.frames, scene.posed, normals, scene.model.triangles, bvh);
    gather.push_back(secondsSince(t0));
    t0 = std::chrono::steady_clock::now();
    std::vector<Vec3> diffused;
    diffuseVertexColors(scene.model.vertices, scene.model.triangles, gathered, diffused);
    diffuse.push_back(secondsSince(t0));
  }
  report("BlobModel::trainColors", train);
  report("computeVertexColors", vertex);
  report("  BVH + normals + gather", gather);
  report("  diffusion (LDLT)", diffuse);

  std::vector<float> errors;
  for (size_t v = 0; v < colors.size(); ++v) errors.push_back(colorError(colors[v], scene.body.colors[v]));
  std::sort(errors.begin(), errors.end());
  std::printf("vertex colour error vs true (all vertices): median %.4f, 90%% %.4f\n", errors[errors.size() / 2],
              errors[errors.size() * 9 / 10]);
  return 0;
}
