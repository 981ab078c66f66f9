// Times BlobModel::build on the sample body, as start-up prints it, a few times over.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/crt_rand.h"
#include "kernel/timer.h"
#include "tests/fitting/sample_model.h"
#include "tools/program_usage.h"
#include "tracker/blobs/blob_model.h"

// FNV-1a over the bytes of the blobs and the weight matrix, to compare builds across runs.
uint64_t digest(const BlobModel& m) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  add(m.blobs.data(), m.blobs.size() * sizeof(Blob));
  add(m.weights.ptr, static_cast<size_t>(m.weights.size()) * sizeof(float));
  return h;
}

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_blob_model [runs]\n"
              "  builds the blob model of the sample body runs times (default 3), printing the time and a digest\n");
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  SkinnedModel model;
  if (!loadSampleModel(model)) return 1;
  std::printf("sample body: %zu vertices, %zu triangles\n", model.vertices.size(), model.triangles.size());
  for (int r = 0; r < runs; ++r) {
    BlobModel blobModel;
    crtSrand(1);
    timerStart();
    const bool ok = blobModel.build(model);
    std::printf("blobModel.build: %fs\n", timerElapsedMs() * 0.001);
    if (!ok) return 1;
    std::printf("blobs: %zu, digest %016llx\n", blobModel.blobs.size(),
                static_cast<unsigned long long>(digest(blobModel)));
  }
  return 0;
}
