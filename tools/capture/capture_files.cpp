/*
 * Writes and reads the capture's extra files: PNG images through stb's callback writer, and a
 * plain-text joint track. Each writer opens an AtomicFile, writes into it, and then commits on
 * success or aborts after any failed write. The joint track is printed and parsed inside a
 * CLocaleScope, and the reader only replaces the caller's track once the whole file has parsed.
 */
#include "tools/capture/capture_files.h"

#include <stb_image_write.h>

#include <cmath>
#include <cstdio>

#include "kernel/atomic_file.h"
#include "kernel/c_locale.h"

namespace {

// stb's write callback: appends to the atomic file, remembering a failed write.
struct PngSink {
  FILE* file;
  bool ok;
};

// After the first failed write, later chunks are skipped; chunks of size zero are ignored.
void pngWrite(void* context, void* data, int size) {
  PngSink* sink = static_cast<PngSink*>(context);
  if (sink->ok && size > 0 && std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size))
    sink->ok = false;
}

}  // namespace

bool writePng(const std::string& path, const Array2D<RGB8>& image) {
  // An empty image is refused before any file is opened.
  if (image.width <= 0 || image.height <= 0) return false;
  AtomicFile f;
  if (!atomicOpen(f, path)) return false;
  PngSink sink{f.file, true};
  const int written =
      stbi_write_png_to_func(pngWrite, &sink, image.width, image.height, 3, image.data(), image.width * 3);
  if (written == 0 || !sink.ok) {
    atomicAbort(f);
    return false;
  }
  return atomicCommit(f);
}

bool writeJointTrack(const std::string& path, const JointTrack& track) {
  CLocaleScope cLocale;
  AtomicFile f;
  if (!atomicOpen(f, path)) return false;
  // The joint count is taken from frame 0; a later frame of a different length fails the whole
  // write.
  const size_t joints = track.empty() ? 0 : track[0].size();
  bool ok = std::fprintf(f.file,
                         "# joint positions in metres, world frame (y up): frame joint x y z\nframes %zu\njoints %zu\n",
                         track.size(), joints) > 0;
  for (size_t fr = 0; ok && fr < track.size(); ++fr) {
    if (track[fr].size() != joints) ok = false;
    for (size_t j = 0; ok && j < joints; ++j) {
      const Vec3& p = track[fr][j];
      ok = std::fprintf(f.file, "%zu %zu %.6f %.6f %.6f\n", fr, j, p[0], p[1], p[2]) > 0;
    }
  }
  if (!ok) {
    atomicAbort(f);
    return false;
  }
  return atomicCommit(f);
}

bool readJointTrack(const std::string& path, JointTrack& track) {
  CLocaleScope cLocale;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  // The comment line.
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
  int frames = -1, joints = -1;
  // The space in the format also skips line breaks, and both counts are bounded before anything is
  // allocated: 0 to ten million frames and 1 to 1000 joints.
  bool ok = std::fscanf(file, " frames %d joints %d", &frames, &joints) == 2 && frames >= 0 && frames <= 10000000 &&
            joints > 0 && joints <= 1000;
  JointTrack result;
  if (ok) result.assign(static_cast<size_t>(frames), std::vector<Vec3>(static_cast<size_t>(joints)));
  for (int fr = 0; ok && fr < frames; ++fr)
    for (int j = 0; ok && j < joints; ++j) {
      int rf = -1, rj = -1;
      float x, y, z;
      // Each line's indices must equal the expected frame and joint, so lines out of order or
      // missing are rejected.
      ok = std::fscanf(file, "%d %d %f %f %f", &rf, &rj, &x, &y, &z) == 5 && rf == fr && rj == j && std::isfinite(x) &&
           std::isfinite(y) && std::isfinite(z);
      if (ok) result[fr][j] = Vec3(x, y, z);
    }
  std::fclose(file);
  if (!ok) return false;
  track = std::move(result);
  return true;
}
