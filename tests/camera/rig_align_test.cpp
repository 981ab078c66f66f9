#include "tracker/camera/rig_align.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/crt_rand.h"
#include "kernel/linalg.h"
#include "tests/common/double_kinematics.h"
#include "tools/capture/ring_cameras.h"
#include "tracker/camera/camera.h"

namespace {

// A camera at centre c looking at the origin, built as K [R | -R C].
Camera lookAtOrigin(const Vec3& c) {
  Camera cam;
  cam.K = Mat3(800, 0, 320, 0, 800, 240, 0, 0, 1);
  const Vec3 fwd = normalize(-c);
  const Vec3 right = normalize(cross(fwd, Vec3(0.1f, 1, 0.05f)));
  const Vec3 down = cross(fwd, right);
  cam.R = Mat3(right[0], right[1], right[2], down[0], down[1], down[2], fwd[0], fwd[1], fwd[2]);
  cam.C = c;
  rebuildProjection(cam);
  return cam;
}

Vec2 pixel(const Camera& cam, const Vec3& X) {
  const Vec3 p = cam.P * homogeneous(X);
  return Vec2(p[0] / p[2], p[1] / p[2]);
}

float det(const Mat3& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// A tilted ring of cameras around the origin; the centres lie in one plane.
std::vector<Camera> tiltedRing(int n) {
  std::vector<Camera> cams;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * i / n;
    const Vec3 c(4 * std::cos(a), 1.6f + 0.8f * std::cos(a) + 0.3f * std::sin(a), 4 * std::sin(a) + 0.5f);
    cams.push_back(lookAtOrigin(c));
  }
  return cams;
}

}  // namespace

TEST(RigAlign, CamerasSeeTheSamePixelsAfterTheMove) {
  crtSrand(1);
  std::vector<Camera> cams = tiltedRing(6);
  const std::vector<Camera> old = cams;
  std::vector<Vec3> centres;
  Vec3 centroid(0, 0, 0);
  for (const Camera& c : cams) centres.push_back(c.C), centroid += c.C;
  centroid *= 1.0f / cams.size();

  crtSrand(99);
  Mat3 R;
  std::vector<Vec3> copy = centres;
  ASSERT_TRUE(alignCameras(copy, R, nullptr));
  EXPECT_NEAR(det(R), 1.0f, 1e-5);
  R = keepFloorBelow(R, cams);  // the rig is turned the same way

  crtSrand(99);
  ASSERT_TRUE(alignCameraRig(cams));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int k = 0; k < 50; ++k) {
    const Vec3 X(u(rng), u(rng) + 1, u(rng));
    const Vec3 d = X - centroid;
    const Vec3 moved(R(0, 0) * d[0] + R(0, 1) * d[1] + R(0, 2) * d[2], R(1, 0) * d[0] + R(1, 1) * d[1] + R(1, 2) * d[2],
                     R(2, 0) * d[0] + R(2, 1) * d[1] + R(2, 2) * d[2]);
    for (size_t i = 0; i < cams.size(); ++i) {
      const Vec2 a = pixel(old[i], X), b = pixel(cams[i], moved);
      EXPECT_NEAR(a[0], b[0], 2e-2);
      EXPECT_NEAR(a[1], b[1], 2e-2);
    }
  }
  // The new centres have their centroid at the origin and lie near a horizontal plane.
  Vec3 sum(0, 0, 0);
  float ymin = 1e9, ymax = -1e9;
  for (const Camera& c : cams) sum += c.C, ymin = std::fmin(ymin, c.C[1]), ymax = std::fmax(ymax, c.C[1]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sum[i], 0, 1e-4);
  EXPECT_LT(ymax - ymin, 1e-3f);  // the ring is planar
}

// Eight centres on a ring whose heights wave out of every plane. The plane search keeps the three
// centres whose plane has the smallest sum of distances to all centres; here every triple is scored
// in double precision, and the levelled rig's vertical must be the normal of the best one.
TEST(RigAlign, NonPlanarRingIsLevelledOnTheBestPlaneOfThreeCentres) {
  std::vector<Vec3> centres;
  std::vector<std::array<double, 3>> c;
  for (int i = 0; i < 8; ++i) {
    const double a = 6.283185307179586 * i / 8;
    const Vec3 p(static_cast<float>(4 * std::cos(a)),
                 static_cast<float>(1.6 + 0.8 * std::cos(a) + 0.3 * std::sin(a) + 0.35 * std::cos(2 * a) +
                                    0.15 * std::sin(3 * a)),
                 static_cast<float>(4 * std::sin(a) + 0.5));
    centres.push_back(p);
    c.push_back({p[0], p[1], p[2]});
  }
  double bestScore = 1e300;
  std::array<double, 3> bestNormal{};
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b)
      for (int d = b + 1; d < 8; ++d) {
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) u[k] = c[b][k] - c[a][k], v[k] = c[d][k] - c[a][k];
        std::array<double, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n) x /= length;
        double score = 0;
        for (const auto& q : c)
          score += std::fabs(n[0] * (q[0] - c[a][0]) + n[1] * (q[1] - c[a][1]) + n[2] * (q[2] - c[a][2]));
        if (score < bestScore) bestScore = score, bestNormal = n;
      }
  double spread = 0, lowest = 1e300, highest = -1e300;
  for (const auto& q : c) {
    const double h = bestNormal[0] * q[0] + bestNormal[1] * q[1] + bestNormal[2] * q[2];
    lowest = std::min(lowest, h), highest = std::max(highest, h);
  }
  spread = highest - lowest;
  ASSERT_GT(spread, 0.3);  // not planar

  crtSrand(1);
  std::vector<Vec3> levelled = centres;
  Mat3 R;
  std::string why;
  ASSERT_TRUE(alignCameras(levelled, R, &why)) << why;
  // Row 1 of R is the world direction that becomes the vertical.
  const double up = R(1, 0) * bestNormal[0] + R(1, 1) * bestNormal[1] + R(1, 2) * bestNormal[2];
  EXPECT_GT(std::fabs(up), std::cos(0.1 * 3.141592653589793 / 180))
      << "tilted by " << std::acos(std::min(1.0, std::fabs(up))) * 180 / 3.141592653589793 << " degrees";
  float ymin = 1e9f, ymax = -1e9f;
  for (const Vec3& p : levelled) ymin = std::fmin(ymin, p[1]), ymax = std::fmax(ymax, p[1]);
  EXPECT_NEAR(ymax - ymin, spread, 1e-3);
}

// Rings of cameras standing above a floor (the plane y = 0 of their world, which is tilted here),
// their images upright. The plane search leaves the normal at +y or -y depending on the draws; the
// levelled world stands y up either way: the floor below every camera, a point above the floor
// above it, the cameras' up direction +y, the rotation proper, and the line still the x axis. Both
// signs of the draws occur among the seeds, and both are checked.
TEST(RigAlign, LevelledWorldStandsUpForEitherSignOfTheDraws) {
  const RigidMotion tilt{dk::toMat3(dk::axisRotation({0.3, -0.2, 1.0}, 0.4)), Vec3(0.7f, -0.4f, 1.1f)};
  for (int count : {4, 8}) {
    std::vector<Camera> ring = makeRingCameras(count, 640, 480, 3);
    // Floor points beneath each camera and one under the subject, and the subject's head.
    std::vector<Vec3> floor = {Vec3(0, 0, 0)};
    for (const Camera& c : ring) floor.push_back(Vec3(c.C[0], 0, c.C[2]));
    const Vec3 head(0, 1.7f, 0);
    transformCameras(ring, 1.0f, transposed(tilt.rotation), tilt.pivot);
    for (Vec3& p : floor) p = movePoint(tilt, p);
    const Vec3 tiltedHead = movePoint(tilt, head);
    int upwards = 0, downwards = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << count << " cameras, seed " << seed);
      std::vector<Vec3> centres;
      Vec3 up(0, 0, 0);
      for (const Camera& c : ring) centres.push_back(c.C), up = up - Vec3(c.R(1, 0), c.R(1, 1), c.R(1, 2));
      crtSrand(seed);
      Mat3 drawn;
      ASSERT_TRUE(alignCameras(centres, drawn, nullptr));
      const float drawnUp = drawn(1, 0) * up[0] + drawn(1, 1) * up[1] + drawn(1, 2) * up[2];
      (drawnUp > 0 ? upwards : downwards) += 1;

      std::vector<Camera> cams = ring;
      RigidMotion motion;
      crtSrand(seed);
      ASSERT_TRUE(alignCameraRig(cams, &motion));
      // The world's rotation is the drawn one, or the drawn one turned half about x.
      const float sign = drawnUp > 0 ? 1.0f : -1.0f;
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(motion.rotation(0, c), drawn(0, c), 1e-5);
        EXPECT_NEAR(motion.rotation(1, c), sign * drawn(1, c), 1e-5);
        EXPECT_NEAR(motion.rotation(2, c), sign * drawn(2, c), 1e-5);
      }
      EXPECT_NEAR(det(motion.rotation), 1.0f, 1e-5);
      float lowestCamera = 1e9f, cameraUp = 0;
      for (const Camera& c : cams) lowestCamera = std::fmin(lowestCamera, c.C[1]), cameraUp -= c.R(1, 1);
      EXPECT_GT(cameraUp / count, 0.9f) << "the images are upside down in the levelled world";
      for (const Vec3& p : floor) EXPECT_LT(movePoint(motion, p)[1], lowestCamera - 0.5f) << "the floor is not below";
      EXPECT_GT(movePoint(motion, tiltedHead)[1], movePoint(motion, floor[0])[1] + 1.6f);
    }
    EXPECT_GT(upwards, 0) << "no seed drew the normal upwards";
    EXPECT_GT(downwards, 0) << "no seed drew the normal downwards";
  }
}

TEST(RigAlign, ThreeCamerasEndInThePlaneYZero) {
  std::vector<Vec3> c = {Vec3(1, 2, 3), Vec3(-2, 0.5f, 1), Vec3(0.5f, -1, -2)};
  Mat3 R;
  ASSERT_TRUE(alignCameras(c, R, nullptr));
  EXPECT_NEAR(det(R), 1.0f, 1e-5);
  EXPECT_NEAR(c[0][1], c[1][1], 1e-5);
  EXPECT_NEAR(c[0][1], c[2][1], 1e-5);
  // Two of the three lie on a line parallel to x.
  const bool anyPair =
      std::fabs(c[0][2] - c[1][2]) < 1e-5 || std::fabs(c[0][2] - c[2][2]) < 1e-5 || std::fabs(c[1][2] - c[2][2]) < 1e-5;
  EXPECT_TRUE(anyPair);
}

TEST(RigAlign, LevelRigIsNeverAReflection) {
  std::vector<Vec3> c = {Vec3(-3, 0, 0), Vec3(-1, 0, 0.01f), Vec3(1, 0, -0.01f), Vec3(3, 0, 0), Vec3(0, 0, 2)};
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    crtSrand(seed);
    std::vector<Vec3> copy = c;
    Mat3 R;
    ASSERT_TRUE(alignCameras(copy, R, nullptr));
    EXPECT_NEAR(det(R), 1.0f, 1e-5);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(std::fabs(R(i, j)), i == j ? 1.0f : 0.0f, 1e-2);
  }
}

TEST(RigAlign, DegenerateRigsChangeNothing) {
  struct Case {
    std::vector<Vec3> centres;
  } cases[] = {
      {{}},
      {{Vec3(0, 0, 0), Vec3(1, 0, 0)}},
      {{Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1)}},
      {{Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(3, 3, 3)}},
  };
  for (const Case& k : cases) {
    std::vector<Vec3> copy = k.centres;
    Mat3 R = Mat3(9, 9, 9, 9, 9, 9, 9, 9, 9);
    std::string why;
    EXPECT_FALSE(alignCameras(copy, R, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(R(0, 0), 9);
    for (size_t i = 0; i < copy.size(); ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(copy[i][j], k.centres[i][j]);
  }
  std::vector<Camera> two = {lookAtOrigin(Vec3(3, 1, 0)), lookAtOrigin(Vec3(0, 1, 3))};
  const std::vector<Camera> before = two;
  EXPECT_FALSE(alignCameraRig(two));
  for (size_t i = 0; i < two.size(); ++i)
    for (int j = 0; j < 12; ++j) EXPECT_EQ(two[i].P.e[j], before[i].P.e[j]);
}

TEST(RigAlign, IdentityTransformOnlyRebuildsP) {
  std::vector<Camera> cams = tiltedRing(3);
  for (Camera& c : cams)
    for (float& v : c.P.e) v *= 2;  // a P that is not normalised
  std::vector<Camera> before = cams;
  transformCameras(cams, 1, Mat3(1, 0, 0, 0, 1, 0, 0, 0, 1), Vec3(0, 0, 0));
  for (size_t i = 0; i < cams.size(); ++i) {
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(cams[i].P.e[j], before[i].P.e[j] / 2, 1e-3 * std::fabs(before[i].P.e[j]));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(cams[i].C[j], before[i].C[j]);
  }
}
