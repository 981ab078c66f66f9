#include "tracker/camera/rig_align.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "kernel/crt_rand.h"
#include "kernel/linalg.h"

namespace {

constexpr int kTries = 1024;

Mat3 rowsToMat(const Vec3& a, const Vec3& b, const Vec3& c) {
  return Mat3(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
}

Vec3 mul(const Mat3& m, const Vec3& v) {
  return Vec3(m(0, 0) * v[0] + m(0, 1) * v[1] + m(0, 2) * v[2], m(1, 0) * v[0] + m(1, 1) * v[1] + m(1, 2) * v[2],
              m(2, 0) * v[0] + m(2, 1) * v[1] + m(2, 2) * v[2]);
}

float det(const Mat3& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Plane search: keeps the triple whose plane lies closest to all centres. A degenerate triple
// scores NaN and is never kept. False when no draw gave a finite score.
bool searchPlane(const std::vector<Vec3>& p, Vec3& P1, Vec3& P2, Vec3& P3) {
  const int n = static_cast<int>(p.size());
  float best = FLT_MAX;
  bool found = false;
  for (int t = 0; t < kTries; ++t) {
    const int a = crtRand() % n;
    int b = crtRand() % n;
    int c = crtRand() % n;
    while (b == a) b = crtRand() % n;
    while (c == a || c == b) c = crtRand() % n;
    const Vec3 &q1 = p[a], &q2 = p[b], &q3 = p[c];
    const Vec3 N((q3[2] - q1[2]) * (q2[1] - q1[1]) - (q3[1] - q1[1]) * (q2[2] - q1[2]),
                 (q3[0] - q1[0]) * (q2[2] - q1[2]) - (q2[0] - q1[0]) * (q3[2] - q1[2]),
                 (q2[0] - q1[0]) * (q3[1] - q1[1]) - (q3[0] - q1[0]) * (q2[1] - q1[1]));
    const float j = 1.0f / norm(N);
    const float D = dot(N, q1);
    float score = 0;
    for (const Vec3& x : p) score += std::fabs(dot(N, x) - D) * j;
    if (score < best) {
      best = score;
      P1 = q1, P2 = q2, P3 = q3;
      found = true;
    }
  }
  return found;
}

// Line search in the x-z plane: keeps the pair whose line lies closest to all centres, ignoring y.
bool searchLine(const std::vector<Vec3>& p, Vec3& Q1, Vec3& Q2) {
  const int n = static_cast<int>(p.size());
  float best = FLT_MAX;
  bool found = false;
  for (int t = 0; t < kTries; ++t) {
    const int a = crtRand() % n;
    int b = crtRand() % n;
    while (b == a) b = crtRand() % n;
    const Vec3 &q1 = p[a], &q2 = p[b];
    const float dx = q2[0] - q1[0], dz = q2[2] - q1[2];
    const float m = 1.0f / std::sqrt(dx * dx + dz * dz);
    float score = 0;
    for (const Vec3& x : p) score += std::fabs((q1[2] - x[2]) * dx - (q1[0] - x[0]) * dz) * m;
    if (score < best) {
      best = score;
      Q1 = q1, Q2 = q2;
      found = true;
    }
  }
  return found;
}

bool finite(const Mat3& m) {
  for (float v : m.e)
    if (!std::isfinite(v)) return false;
  return true;
}

// The cameras' mean up direction in world coordinates: the opposite of each image's y axis (which
// points down the image), row 1 of the camera's rotation.
Vec3 meanUp(const std::vector<Camera>& cameras) {
  Vec3 sum(0, 0, 0);
  for (const Camera& cam : cameras) sum = sum - Vec3(cam.R(1, 0), cam.R(1, 1), cam.R(1, 2));
  return sum;
}

}  // namespace

bool alignCameras(std::vector<Vec3>& centres, Mat3& R, std::string* why) {
  if (centres.size() < 3) {
    if (why) *why = "at least 3 cameras are needed";
    return false;
  }
  Vec3 P1, P2, P3;
  if (!searchPlane(centres, P1, P2, P3)) {
    if (why) *why = "the camera centres do not span a plane";
    return false;
  }
  // First frame: rows e1, the plane normal, and e3; it is left-handed (det -1).
  const Vec3 u = P2 - P1;
  const Vec3 e1 = u / norm(u);
  const Vec3 w = P3 - P1;
  const Vec3 v = w / norm(w);
  const Vec3 uv = cross(u, v);
  const Vec3 nv = uv / norm(uv);
  const Vec3 nu = cross(nv, u);
  const Vec3 e3 = nu / norm(nu);
  const Mat3 R1 = rowsToMat(e1, nv, e3);

  std::vector<Vec3> levelled(centres.size());
  for (size_t i = 0; i < centres.size(); ++i) levelled[i] = mul(R1, centres[i]);
  Vec3 Q1, Q2;
  if (!searchLine(levelled, Q1, Q2)) {
    if (why) *why = "the camera centres do not span a line";
    return false;
  }
  // Second frame: the kept line becomes the x axis; also det -1, so R2 R1 is a rotation.
  const float lw = Q2[0] - Q1[0], la = Q2[2] - Q1[2];
  const Vec3 dir = Vec3(lw, 0, la);
  const Vec3 row0 = dir / std::sqrt(lw * lw + la * la);
  const Vec3 row1 = normalize(cross(dir, Vec3(0, 0, 1)));
  const Vec3 row2 = normalize(cross(row1, dir));
  const Mat3 R2 = rowsToMat(row0, row1, row2);
  const Mat3 result = product(R2, R1);
  if (!finite(result) || !(std::fabs(det(result) - 1.0f) < 1e-3f)) {
    if (why) *why = "the rig rotation is not finite";
    return false;
  }
  R = result;
  for (size_t i = 0; i < centres.size(); ++i) centres[i] = mul(R2, levelled[i]);
  return true;
}

void transformCameras(std::vector<Camera>& cameras, float s, const Mat3& M, const Vec3& pivot) {
  for (Camera& cam : cameras) {
    for (float& k : cam.K.e) k *= s;
    cam.R = product(cam.R, M);
    const Vec3 d = cam.C - pivot;
    Vec3 c;
    for (int j = 0; j < 3; ++j) c[j] = d[0] * M(0, j) + d[1] * M(1, j) + d[2] * M(2, j);
    cam.C = s * c;
    rebuildProjection(cam);
  }
}

Mat3 keepFloorBelow(const Mat3& R, const std::vector<Camera>& cameras) {
  const Vec3 up = meanUp(cameras);
  if (R(1, 0) * up[0] + R(1, 1) * up[1] + R(1, 2) * up[2] >= 0.0f) return R;
  // The half-turn about x negates rows 1 and 2: y and z change sign, x (the line) stays.
  return Mat3(R(0, 0), R(0, 1), R(0, 2), -R(1, 0), -R(1, 1), -R(1, 2), -R(2, 0), -R(2, 1), -R(2, 2));
}

bool alignCameraRig(std::vector<Camera>& cameras, RigidMotion* motion) {
  std::vector<Vec3> centres;
  Vec3 sum(0, 0, 0);
  for (const Camera& cam : cameras) {
    centres.push_back(cam.C);
    sum += cam.C;
  }
  std::string why;
  Mat3 R;
  if (!alignCameras(centres, R, &why)) {
    std::printf("Align Cameras: %s; the cameras are unchanged\n", why.c_str());
    return false;
  }
  const Vec3 centroid = sum * (1.0f / static_cast<float>(cameras.size()));
  const Mat3 M = invert3x3(keepFloorBelow(R, cameras));
  transformCameras(cameras, 1.0f, M, centroid);
  // Every camera's centre moved to M^T (C - centroid) and its rotation Rc to Rc M: a world point
  // moved the same way, to M^T (X - centroid), keeps its pixel in every camera.
  if (motion) *motion = RigidMotion{transposed(M), centroid};
  return true;
}

bool alignRigWithScene(std::vector<Camera>& cameras, Animation& animation, const Vec3& rootOffset,
                       std::vector<Vec3>& fixedPoints) {
  RigidMotion motion;
  if (!alignCameraRig(cameras, &motion)) return false;
  moveAnimation(animation, rootOffset, motion);
  for (Vec3& p : fixedPoints) p = movePoint(motion, p);
  return true;
}
