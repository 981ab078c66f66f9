/*
 * Tests the float matrix routines of kernel/linalg.h. Inversion of 3 x 3 and 4 x 4 matrices is
 * compared with Eigen in double precision, and singular input must give non-finite entries. The
 * tests also cover writing and reading matrices as text: layout, round trips, malformed input that
 * must leave the output untouched, stream write failure, and independence from the process locale.
 * TempFile gives each text test its own path under the test temporary directory and deletes it on
 * destruction. solveQuadratic is checked against a table of real roots, complex roots and NaN
 * cases.
 */
#include "kernel/linalg.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

template <int N>
Eigen::Matrix<double, N, N> toEigen(const Mat<float, N, N>& m) {
  // The float entries are widened to double, so the reference inverse carries less rounding error
  // than the inverse being checked.
  Eigen::Matrix<double, N, N> out;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) out(r, c) = m(r, c);
  return out;
}

template <int N>
Mat<float, N, N> randomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Mat<float, N, N> m;
  for (float& v : m.e) v = u(rng);
  for (int i = 0; i < N; ++i) m(i, i) += (i % 2 ? -3.0f : 3.0f);  // keeps the condition number modest
  return m;
}

template <int N>
void expectInverseMatchesEigen(const Mat<float, N, N>& m, const Mat<float, N, N>& inv) {
  const Eigen::Matrix<double, N, N> ref = toEigen<N>(m).inverse();
  // The allowed error is 2e-5 times the largest entry of the reference inverse, a bound relative
  // to the size of that inverse.
  const double scale = ref.cwiseAbs().maxCoeff();
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) EXPECT_NEAR(inv(r, c), ref(r, c), 2e-5 * scale) << r << "," << c;
}

TEST(Invert, RandomMatricesMatchEigen) {
  std::mt19937 rng(7);
  for (int k = 0; k < 50; ++k) {
    const Mat3 m3 = randomMatrix<3>(rng);
    expectInverseMatchesEigen<3>(m3, invert3x3(m3));
    const Mat4 m4 = randomMatrix<4>(rng);
    expectInverseMatchesEigen<4>(m4, invert4x4(m4));
  }
  // Full pivoting copes with a zero leading element.
  const Mat3 zeroLead(0, 2, 1, 3, 0, 1, 1, 1, 0);
  expectInverseMatchesEigen<3>(zeroLead, invert3x3(zeroLead));
}

TEST(Invert, PermutationGivesItsTranspose) {
  // For a permutation matrix the inverse is exactly the transpose, so exact equality is required
  // here.
  const Mat3 p(0, 1, 0, 0, 0, 1, 1, 0, 0);
  const Mat3 inv = invert3x3(p);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(inv(r, c), p(c, r));
  const Mat4 q(0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0);
  const Mat4 inv4 = invert4x4(q);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(inv4(r, c), q(c, r));
}

TEST(Invert, RigidTransform) {
  const double angle = 0.7;
  // A rotation of 0.7 rad about the unit axis (1,2,2)/3. The inverse of [R t; 0 1] is [R^T, -R^T
  // t; 0 1].
  const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, Eigen::Vector3d(1, 2, 2).normalized()).toRotationMatrix();
  const Eigen::Vector3d t(1, 2, 3);
  Mat4 m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = float(R(r, c));
    m(r, 3) = float(t(r));
    m(3, r) = 0.0f;
  }
  m(3, 3) = 1.0f;
  const Mat4 inv = invert4x4(m);
  const Eigen::Vector3d back = -(R.transpose() * t);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(inv(r, c), R(c, r), 1e-6);
    // The translation entries are a few units in size, so they get a looser bound than the
    // rotation entries.
    EXPECT_NEAR(inv(r, 3), back(r), 1e-5);
    EXPECT_NEAR(inv(3, r), 0.0, 1e-6);
  }
  EXPECT_NEAR(inv(3, 3), 1.0, 1e-6);
}

TEST(Invert, SingularGivesNonFiniteWithoutError) {
  Mat3 zero;
  for (float& v : zero.e) v = 0.0f;
  // An all-zero matrix must neither crash nor throw, and must give at least one entry that is not
  // finite.
  const Mat3 inv = invert3x3(zero);
  bool nonFinite = false;
  for (float v : inv.e) nonFinite = nonFinite || !std::isfinite(v);
  EXPECT_TRUE(nonFinite);
}

// A temporary file that is removed at the end of the test.
struct TempFile {
  std::string path;
  explicit TempFile(const char* name) : path(::testing::TempDir() + name) {}
  ~TempFile() { std::remove(path.c_str()); }
  void write(const std::string& text) const {
    FILE* f = std::fopen(path.c_str(), "w");
    // A failed ASSERT here only returns from write, and the calling test continues.
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string read() const {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "r");
    // A missing file reads as an empty string.
    if (!f) return text;
    int ch;
    while ((ch = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    return text;
  }
};

Mat34 sampleMat34() {
  // The magnitudes run from 1e-20 to 3e7, which exercises the exponent in the text format.
  return Mat34(1.5f, -2.25e-3f, 3e7f, 0.0f, -1.0f, 0.125f, 640.0f, 1e-20f, 7.0f, -8.5f, 9.75f, 480.0f);
}

TEST(MatrixText, IdentityLayout) {
  TempFile file("geom_identity.txt");
  FILE* f = std::fopen(file.path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(writeMatrix3x3(f, Mat3(1, 0, 0, 0, 1, 0, 0, 0, 1)));
  std::fclose(f);
  // Each number is written as %e with six fraction digits followed by a space. Each row ends with
  // a newline, and a blank line ends the block.
  EXPECT_EQ(file.read(),
            "1.000000e+00 0.000000e+00 0.000000e+00 \n"
            "0.000000e+00 1.000000e+00 0.000000e+00 \n"
            "0.000000e+00 0.000000e+00 1.000000e+00 \n\n");
}

TEST(MatrixText, RoundTripOfTwoBlocks) {
  TempFile file("geom_roundtrip.txt");
  FILE* f = std::fopen(file.path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  const Mat34 a = sampleMat34();
  Mat34 b = a;
  for (float& v : b.e) v = -v * 0.5f;
  EXPECT_TRUE(writeMatrix3x4(f, a));
  EXPECT_TRUE(writeMatrix3x4(f, b));
  std::fclose(f);
  f = std::fopen(file.path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  Mat34 ra, rb;
  EXPECT_TRUE(readMatrix3x4(f, &ra));
  EXPECT_TRUE(readMatrix3x4(f, &rb));
  // The third read finds no data and returns false; a null output pointer is accepted.
  EXPECT_FALSE(readMatrix3x4(f, nullptr));  // nothing left
  std::fclose(f);
  for (int i = 0; i < 12; ++i) {
    // Six fraction digits keep only seven significant digits, so floats are compared within a few
    // ULPs rather than exactly.
    EXPECT_FLOAT_EQ(ra.e[i], a.e[i]);
    EXPECT_FLOAT_EQ(rb.e[i], b.e[i]);
  }
}

TEST(MatrixText, ShortOrMalformedLeavesOutputUntouched) {
  const char* texts[] = {
      "1 2 3 4\n5 6 7 8\n9 10 11\n",       // eleven numbers
      "1 2 3 4\n5 6 x 8\n9 10 11 12\n",    // garbage in the middle
      "",                                  // empty
      "1,5 2 3 4\n5 6 7 8\n9 10 11 12\n",  // comma decimal separator
  };
  TempFile file("geom_bad.txt");
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    file.write(text);
    FILE* f = std::fopen(file.path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    Mat34 out = sampleMat34();
    EXPECT_FALSE(readMatrix3x4(f, &out));
    std::fclose(f);
    // A failed read must not write any partial data into out.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out.e[i], sampleMat34().e[i]);
  }
  // Twelve numbers on one line also read successfully, so line breaks are not required. A null
  // destination just discards the values.
  file.write("1 2 3 4 5 6 7 8 9 10 11 12");
  FILE* f = std::fopen(file.path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(readMatrix3x4(f, nullptr));
  std::fclose(f);
}

TEST(MatrixText, WriteFailureIsReported) {
  TempFile file("geom_readonly.txt");
  file.write("x");
  // The file is opened read-only, so the write calls must report failure.
  FILE* f = std::fopen(file.path.c_str(), "r");  // a stream that refuses writes
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(writeMatrix3x3(f, Mat3(1, 0, 0, 0, 1, 0, 0, 0, 1)));
  EXPECT_FALSE(writeMatrix3x4(f, sampleMat34()));
  std::fclose(f);
}

// Makes a locale with a decimal comma available, building it with localedef when the system has none.
bool setCommaLocale() {
  // Locales that are already installed are tried first.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) return true;
  const std::string dir = ::testing::TempDir() + "geom_locales";
  // localedef builds a German UTF-8 locale in a temporary directory. LOCPATH points setlocale at
  // it and is unset again once the locale is loaded.
  const std::string cmd =
      "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return ok;
}

TEST(MatrixText, IndependentOfTheProcessLocale) {
  if (!setCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma on this system";
  char probe[16];
  // This probe checks that the selected locale really formats 1.5 as "1,5".
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const bool comma = std::string(probe) == "1,5";
  TempFile file("geom_locale.txt");
  FILE* f = std::fopen(file.path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  const Mat34 a = sampleMat34();
  EXPECT_TRUE(writeMatrix3x4(f, a));
  std::fclose(f);
  f = std::fopen(file.path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  Mat34 back;
  EXPECT_TRUE(readMatrix3x4(f, &back));
  std::fclose(f);
  // The C locale is restored before the checks, so gtest output and later tests run under the
  // default locale.
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(comma) << "the test locale does not use a decimal comma";
  // The file must use a decimal point even though the locale writing it used a comma.
  EXPECT_EQ(file.read().substr(0, 13), "1.500000e+00 ");
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(back.e[i], a.e[i]);
}

struct QuadraticCase {
  float a, b, c;
  bool real;
  float x0, x1;
};

TEST(SolveQuadratic, Roots) {
  // In the case (1, 1e4, 1) the small root -1e-4 must be exact to float precision. Subtracting the
  // nearly equal values b and the square root of the discriminant would lose it. A NaN coefficient
  // must count as having no real roots.
  const QuadraticCase cases[] = {
      {1, -3, 2, true, 1, 2},   {1, 0, 1, false, 0, 0},  {1, 2, 1, true, -1, -1},
      {2, 0, -8, true, -2, 2},  {-1, 0, 4, true, -2, 2}, {1, 1e4f, 1, true, -1e4f, -1e-4f},
      {1, NAN, 1, false, 0, 0},
  };
  for (const QuadraticCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b << " " << c.c);
    // The sentinels 42 and 43 show whether a call that returns false left its outputs alone.
    float x0 = 42.0f, x1 = 43.0f;
    ASSERT_EQ(solveQuadratic(c.a, c.b, c.c, x0, x1), c.real);
    if (!c.real) {
      EXPECT_EQ(x0, 42.0f);
      EXPECT_EQ(x1, 43.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(x0, c.x0);
    EXPECT_FLOAT_EQ(x1, c.x1);
    // The roots must come back in ascending order, including when a is negative.
    EXPECT_LE(x0, x1);
  }
}

}  // namespace
