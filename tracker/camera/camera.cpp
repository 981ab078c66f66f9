/*
 * Reads and writes camera calibration text and converts between the projection matrix P and its
 * factors K, R and C. readCalibration fills only P; decomposeCamera then derives K, R and C in
 * double through decomposeProjection, and rebuildProjection goes the other way, so a caller that
 * edits K, R or C rebuilds P to keep P = K [R | -R C]. pixelRay reads only K and R, so it needs a
 * camera that has been decomposed. writeCalibration writes all four parts through an atomic file.
 */
#include "tracker/camera/camera.h"

#include <cmath>
#include <cstdio>

#include "kernel/atomic_file.h"
#include "kernel/c_locale.h"
#include "kernel/linalg.h"
#include "kernel/regular_file.h"
#include "tracker/camera/decompose.h"

bool readCalibration(const std::string& path, Camera* out) {
  FileResult opened;
  FILE* file = openRegularStream(path, &opened);
  if (!file) {
    reportNotRegular(path, opened);
    return false;
  }
  Mat34 P;
  const bool ok = readMatrix3x4(file, &P);
  std::fclose(file);
  // The stream is closed before any check, so no return path leaves it open; one non-finite entry
  // rejects the whole matrix and leaves *out as it was.
  if (!ok) return false;
  for (float v : P.e)
    if (!std::isfinite(v)) return false;
  if (out) out->P = P;
  return true;
}

namespace {

// Writes "%e " for each value and ends the line with "\n".
bool writeRow(FILE* file, const float* values, int count) {
  CLocaleScope scope;
  for (int i = 0; i < count; ++i)
    if (std::fprintf(file, "%e ", static_cast<double>(values[i])) < 0) return false;
  return std::fputs("\n", file) >= 0;
}

// Writes P, K, R and C, each followed by an empty line; false when a write fails.
bool writeCameraText(FILE* file, const Camera& camera) {
  return writeMatrix3x4(file, camera.P) && writeMatrix3x3(file, camera.K) && writeMatrix3x3(file, camera.R) &&
         writeRow(file, camera.C.e, 3) && std::fputs("\n", file) >= 0;
}

}  // namespace

bool writeCalibration(const std::string& path, const Camera& camera, std::string* why) {
  AtomicFile f;
  // A failed open skips both the write and the commit; on a failed write atomicWriteFailed decides
  // the result, and atomicCommit runs only when everything before it gave true.
  const bool ok = atomicOpen(f, path) && (writeCameraText(f.file, camera) || atomicWriteFailed(f)) && atomicCommit(f);
  if (!ok && why) *why = f.error;
  return ok;
}

bool decomposeCamera(Camera& camera) {
  Eigen::Matrix<double, 3, 4> P;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) P(r, c) = camera.P(r, c);
  // A singular left block has no null vector of the form (C, 1), and decomposeKRC divides by this
  // determinant.
  if (P.leftCols<3>().determinant() == 0.0) return false;
  Eigen::Matrix3d K, R;
  Eigen::Vector3d C, t;
  decomposeProjection(P, K, R, C, t);
  // Nothing is written to camera until K, R and C are all finite, so a failure leaves it
  // unchanged; t is not used.
  if (!K.allFinite() || !R.allFinite() || !C.allFinite()) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      camera.K(r, c) = static_cast<float>(K(r, c));
      camera.R(r, c) = static_cast<float>(R(r, c));
    }
  for (int i = 0; i < 3; ++i) camera.C[i] = static_cast<float>(C(i));
  return true;
}

void rebuildProjection(Camera& camera) {
  for (int r = 0; r < 3; ++r) {
    float a[3];
    for (int c = 0; c < 3; ++c)
      a[c] = camera.K(r, 0) * camera.R(0, c) + camera.K(r, 1) * camera.R(1, c) + camera.K(r, 2) * camera.R(2, c);
    for (int c = 0; c < 3; ++c) camera.P(r, c) = a[c];
    camera.P(r, 3) = -(a[0] * camera.C[0] + a[1] * camera.C[1] + a[2] * camera.C[2]);
  }
}

Vec3 pixelRay(const Camera& camera, Vec2 pixel) {
  // K^-1 (u, v, 1) is the ray in camera coordinates; multiplying by R transposed turns it into
  // world coordinates, because R maps world to camera.
  const Mat3 M = invert3x3(camera.K);
  float k[3];
  for (int r = 0; r < 3; ++r) k[r] = M(r, 0) * pixel[0] + M(r, 1) * pixel[1] + M(r, 2);
  const Mat3& R = camera.R;
  return Vec3(k[0] * R(0, 0) + k[1] * R(1, 0) + k[2] * R(2, 0), k[0] * R(0, 1) + k[1] * R(1, 1) + k[2] * R(2, 1),
              k[0] * R(0, 2) + k[1] * R(1, 2) + k[2] * R(2, 2));
}
