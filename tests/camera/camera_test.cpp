/*
 * Tests the split of a 3x4 projection into intrinsics, rotation, centre and translation, plus
 * calibration file writing and reading, pixel rays and an empty camera frame. Random cameras come
 * from seeded generators as K R [I | -C], are decomposed, and each part is compared with what
 * built them. Calibration files go to a temporary folder and are checked against a fixed text
 * layout, bad contents, a missing file and writes that cannot succeed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"
#include "tracker/camera/camera.h"
#include "tracker/camera/decompose.h"

namespace {

// Four independent normal draws, once normalised, give a uniformly distributed unit quaternion, so
// the matrix is a proper rotation with determinant +1.
Eigen::Matrix3d randomRotation(std::mt19937& rng) {
  std::normal_distribution<double> n;
  Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  return q.normalized().toRotationMatrix();
}

// K is upper triangular with positive focal lengths, then multiplied by a random positive factor
// so K(2,2) is not 1; the round trip compares against K0 / K0(2,2).
Eigen::Matrix3d randomIntrinsics(std::mt19937& rng) {
  std::uniform_real_distribution<double> f(300, 2000), c(100, 900), sk(-5, 5), sc(0.2, 3);
  Eigen::Matrix3d K;
  K << f(rng), sk(rng), c(rng), 0, f(rng), c(rng), 0, 0, 1;
  return K * sc(rng);
}

// P = K R [I | -C], so P maps the homogeneous centre (C, 1) to zero.
Eigen::Matrix<double, 3, 4> project(const Eigen::Matrix3d& K, const Eigen::Matrix3d& R, const Eigen::Vector3d& C) {
  Eigen::Matrix<double, 3, 4> P;
  P.leftCols<3>() = K * R;
  P.col(3) = -K * R * C;
  return P;
}

}  // namespace

TEST(Decompose, RoundTripOverRandomCameras) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-5, 5);
  for (int i = 0; i < 200; ++i) {
    const Eigen::Matrix3d K0 = randomIntrinsics(rng), R0 = randomRotation(rng);
    const Eigen::Vector3d C0(pos(rng), pos(rng), pos(rng));
    const Eigen::Matrix<double, 3, 4> P = project(K0, R0, C0);
    Eigen::Matrix3d K, R;
    Eigen::Vector3d C, t;
    decomposeProjection(P, K, R, C, t);
    // The decomposition returns K scaled to K(2,2) = 1; the tolerance is relative because focal
    // lengths run into the thousands.
    EXPECT_LT((K - K0 / K0(2, 2)).norm(), 1e-6 * K0.norm());
    EXPECT_LT((R - R0).norm(), 1e-9);
    EXPECT_LT((C - C0).norm(), 1e-9);
    // The translation is expected to be t = -R C.
    EXPECT_LT((t + R0 * C0).norm(), 1e-9);

    // A negative scale keeps K and C and negates R.
    Eigen::Matrix3d Kn, Rn;
    Eigen::Vector3d Cn, tn;
    decomposeProjection(-2.5 * P, Kn, Rn, Cn, tn);
    EXPECT_LT((Kn - K).norm(), 1e-6 * K.norm());
    EXPECT_LT((Rn + R).norm(), 1e-9);
    EXPECT_LT((Cn - C).norm(), 1e-9);

    // The GL variant differs only in row 2 of R.
    Eigen::Matrix3d Kg, Rg;
    Eigen::Vector3d Cg, tg;
    decomposeProjectionGl(P, Kg, Rg, Cg, tg);
    EXPECT_EQ(Kg, K);
    EXPECT_EQ(Cg, C);
    EXPECT_EQ(Rg.topRows<2>(), R.topRows<2>());
    EXPECT_EQ(Rg.row(2), -R.row(2));
    EXPECT_LT((tg + Rg * C).norm(), 1e-12);

    // M = U Q with U upper triangular with a non-negative diagonal and Q orthonormal; the zero
    // checks below the diagonal scale with M's size.
    Eigen::Matrix3d U, Q;
    const Eigen::Matrix3d M = P.leftCols<3>();
    rqDecomposition(M, U, Q);
    EXPECT_LT((U * Q - M).norm(), 1e-9 * M.norm());
    EXPECT_LT((Q * Q.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    EXPECT_NEAR(U(1, 0), 0, 1e-9 * M.norm());
    EXPECT_NEAR(U(2, 0), 0, 1e-9 * M.norm());
    EXPECT_NEAR(U(2, 1), 0, 1e-9 * M.norm());
    for (int d = 0; d < 3; ++d) EXPECT_GE(U(d, d), 0);
  }
}

// Each matrix is written row by row, each number in exponent form with six decimals and a trailing
// space, and each block ends with an empty line.
TEST(Calibration, GoldenFileLayout) {
  TempDir dir("camera");
  Camera cam;
  for (int i = 0; i < 12; ++i) cam.P.e[i] = float(i + 1);
  cam.K = Mat3(1, 0, 0, 0, 1, 0, 0, 0, 1);
  cam.R = Mat3(0, -1, 0, 1, 0, 0, 0, 0, 1);
  cam.C = Vec3(-0.5f, 1250.0f, 3e-5f);
  const std::string path = dir.path + "/cam1.pkrc";
  ASSERT_TRUE(writeCalibration(path, cam));
  const std::string expect =
      "1.000000e+00 2.000000e+00 3.000000e+00 4.000000e+00 \n"
      "5.000000e+00 6.000000e+00 7.000000e+00 8.000000e+00 \n"
      "9.000000e+00 1.000000e+01 1.100000e+01 1.200000e+01 \n"
      "\n"
      "1.000000e+00 0.000000e+00 0.000000e+00 \n"
      "0.000000e+00 1.000000e+00 0.000000e+00 \n"
      "0.000000e+00 0.000000e+00 1.000000e+00 \n"
      "\n"
      "0.000000e+00 -1.000000e+00 0.000000e+00 \n"
      "1.000000e+00 0.000000e+00 0.000000e+00 \n"
      "0.000000e+00 0.000000e+00 1.000000e+00 \n"
      "\n"
      "-5.000000e-01 1.250000e+03 3.000000e-05 \n"
      "\n";
  EXPECT_EQ(readFile(path), expect);
}

// Seven significant digits bring each entry back within 1e-6 of its size; the 1e-30 term keeps the
// bound above zero for entries that are exactly zero.
TEST(Calibration, WriteReadKeepsSevenDigits) {
  TempDir dir("camera");
  std::mt19937 rng(3);
  const Eigen::Matrix<double, 3, 4> P = project(randomIntrinsics(rng), randomRotation(rng), {1.5, -0.25, 3});
  Camera cam;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) cam.P(r, c) = float(P(r, c));
  ASSERT_TRUE(decomposeCamera(cam));
  const std::string path = dir.path + "/c.pkrc";
  ASSERT_TRUE(writeCalibration(path, cam));
  Camera back;
  ASSERT_TRUE(readCalibration(path, &back));
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(back.P.e[i], cam.P.e[i], 1e-6 * std::fabs(cam.P.e[i]) + 1e-30);
}

// Reading needs twelve finite numbers at the start; any text after them is ignored. On failure the
// output keeps its old values, and a null output only checks the file.
TEST(Calibration, RefusesBadFilesAndKeepsOutput) {
  TempDir dir("camera");
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"1 2 3 4 5 6 7 8 9 10 11", false},
      {"1 2 3 4 5 six 7 8 9 10 11 12", false},
      {"1 2 3 4 5 6 7 8 9 10 11 nan", false},
      {"", false},
      {"1 2 3 4 5 6 7 8 9 10 11 12 trailing words", true},
      {"+1e0 -2.5E+1 3 4\n5 6 7 8\n9 10 11 12 13 14", true},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path + "/x.pkrc";
    { std::ofstream(path) << c.text; }
    Camera out;
    // The value 77 marks entries that a failed read must leave untouched.
    for (float& v : out.P.e) v = 77;
    EXPECT_EQ(readCalibration(path, &out), c.ok) << c.text;
    EXPECT_EQ(readCalibration(path, nullptr), c.ok) << c.text;
    if (!c.ok) {
      for (float v : out.P.e) EXPECT_EQ(v, 77);
    } else {
      EXPECT_EQ(out.P(0, 0), 1);
      EXPECT_EQ(out.P(2, 3), 12);
    }
  }
  Camera out;
  EXPECT_FALSE(readCalibration(dir.path + "/missing.pkrc", &out));
}

// The second row of the left 3x3 block is twice the first, so the block is singular and cannot be
// decomposed.
TEST(Calibration, SingularProjectionIsRefused) {
  Camera cam;
  cam.P = Mat34(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 1);
  EXPECT_FALSE(decomposeCamera(cam));
}

TEST(Calibration, FailedWriteKeepsTheOldFile) {
  TempDir dir("camera");
  const std::string path = dir.path + "/sub/c.pkrc";
  Camera cam{};
  EXPECT_FALSE(writeCalibration(path, cam));  // folder missing
  // A path whose parent is a regular file cannot be written even by root.
  const std::string file = dir.path + "/plain";
  { std::ofstream(file) << "keep"; }
  EXPECT_FALSE(writeCalibration(file + "/c.pkrc", cam));
  EXPECT_EQ(readFile(file), "keep");
}

TEST(PixelRay, PrincipalPointLooksAlongTheViewingDirection) {
  std::mt19937 rng(11);
  const Eigen::Matrix3d K0 = randomIntrinsics(rng);
  const Eigen::Matrix<double, 3, 4> P = project(K0, randomRotation(rng), {0.3, 1.7, -2});
  Camera cam;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) cam.P(r, c) = float(P(r, c));
  ASSERT_TRUE(decomposeCamera(cam));
  // The ray through the principal point is the optical axis, the third row of R.
  const Vec3 d = pixelRay(cam, Vec2(cam.K(0, 2), cam.K(1, 2)));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], cam.R(2, i), 1e-5);
  // Any pixel's ray projects back onto that pixel.
  const Vec2 px(123.5f, 456.25f);
  // A point three units along the ray from the centre must project back onto the pixel it came
  // from.
  const Vec3 X = cam.C + pixelRay(cam, px) * 3.0f;
  const Vec3 p = cam.P * homogeneous(X);
  // The 1e-2 pixel tolerance allows for float rounding in P with entries in the thousands.
  EXPECT_NEAR(p[0] / p[2], px[0], 1e-2);
  EXPECT_NEAR(p[1] / p[2], px[1], 1e-2);
}

// A default frame holds no image, mask or blobs and a zeroed camera.
TEST(CameraFrame, StartsEmpty) {
  CameraFrame f;
  EXPECT_EQ(f.image.width, 0);
  EXPECT_EQ(f.bgsMask.data(), nullptr);
  EXPECT_TRUE(f.imageBlobs.empty());
  EXPECT_EQ(f.overlapSum, 0.0f);
  for (float v : f.camera.P.e) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(f.camera.C[2], 0.0f);
}
