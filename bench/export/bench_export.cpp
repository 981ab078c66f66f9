// FBX export of the sample body with a 1000-frame animation and two cameras: time of the whole
// export (best and median of several runs, written to a temporary folder) and the file size.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/program_usage.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/export/fbx_export.h"

namespace {

// Each of the 24 joints stores its offset from its parent joint, or from the origin when the
// parent index is negative. The mesh, weights and colours are copied unchanged.
SkinnedModel sampleModel(const SampleBody& body) {
  SkinnedModel m;
  for (int j = 0; j < 24; ++j) {
    const int p = body.parents[j];
    const Vec3 a = body.jointPositions[j];
    const Vec3 b = p >= 0 ? body.jointPositions[p] : Vec3(0.0f, 0.0f, 0.0f);
    // For example, a joint at (0, 1.2, 0) whose parent is at (0, 1, 0) gets the offset (0, 0.2,
    // 0).
    m.joints.push_back(Joint{Vec3(a[0] - b[0], a[1] - b[1], a[2] - b[2]), p});
  }
  m.vertices = body.vertices;
  m.triangles = body.triangles;
  m.weights = body.weights;
  m.vertexColors = body.colors;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_export [frames [runs]]\n"
              "  FBX export of the sample body with an animation of frames frames (default 1000), runs times\n"
              "  (default 5)\n");
  const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const SampleBody body = makeSampleBody();
  const SkinnedModel model = sampleModel(body);
  Animation animation;
  for (int k = 0; k < frames; ++k) {
    Pose<float> pose = makeRestPose();
    // The translation moves 1 mm per frame, and each angle follows a sine phased by joint and
    // axis, so every frame differs.
    pose.translation = Vec3(0.001f * k, 0.9f, 0.0f);
    for (int j = 0; j < 24; ++j)
      for (int c = 0; c < 3; ++c) pose.angles[j][c] = 0.3f * std::sin(0.05f * k + j + c);
    animation.push_back(pose);
  }
  std::vector<ExportCamera> cameras = {
      ExportCamera{"BexolantCam0", Vec3(0.0f, 1.0f, 4.0f), Vec3(0.0f, 1.0f, 3.0f), 1.28f, 0.72f},
      ExportCamera{"BexolantCam1", Vec3(4.0f, 1.0f, 0.0f), Vec3(3.0f, 1.0f, 0.0f), 1.28f, 0.72f}};

  // mkdtemp replaces XXXXXX in place, so folder then holds the created path used for the file and
  // for rmdir.
  char folder[] = "/tmp/bench_exportXXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/bench.fbx";
  std::vector<double> seconds;
  for (int r = 0; r < runs; ++r) {
    std::FILE* saved = stdout;
    // Output is redirected only around the export and restored before any results are printed.
    stdout = std::fopen("/dev/null", "w");  // the export's progress messages
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = exportFbx(model, animation, cameras, path, 30.0f);
    const auto t1 = std::chrono::steady_clock::now();
    std::fclose(stdout);
    stdout = saved;
    if (!ok) {
      std::printf("export failed\n");
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  // The zero-initialised st reports a size of 0 if stat fails.
  struct stat st {};
  stat(path.c_str(), &st);
  // After sorting, front() is the best time and the middle index the median; with 5 runs that is
  // index 2.
  std::sort(seconds.begin(), seconds.end());
  std::printf("FBX export: %zu vertices, %zu triangles, 24 joints, 2 cameras, %d frames\n", model.vertices.size(),
              model.triangles.size(), frames);
  std::printf("time: best %.1f ms, median %.1f ms over %d runs\n", seconds.front() * 1e3,
              seconds[seconds.size() / 2] * 1e3, runs);
  std::printf("file size: %lld bytes (%.2f MiB)\n", static_cast<long long>(st.st_size), st.st_size / 1048576.0);
  // The file is removed first because rmdir only removes an empty folder.
  unlink(path.c_str());
  rmdir(folder);
  return 0;
}
