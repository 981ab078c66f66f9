/*
 * Checks the storage rules of Array2D and DynArray and the results of the vector and matrix
 * helpers. Each test builds small values and compares them against numbers worked out by hand or
 * in double precision. The Array2D tests cover zero-width copies, buffer reuse on assignment,
 * row-major addressing, self-assignment and move. The DynArray tests cover copies, assignment and
 * empty arrays.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/array2d.h"
#include "kernel/dynarray.h"
#include "kernel/mat.h"
#include "kernel/vec.h"

TEST(Array2D, CopyOfZeroWidthHasNoStorage) {
  Array2D<float> a(0, 5);
  Array2D<float> b(a);
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.height, 5);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.size(), 0);
}

// Assigning from an array of equal size must keep the target's own buffer, while a differently
// sized target takes on the source's dimensions and contents.
TEST(Array2D, AssignmentKeepsStorageAtEqualSizeOnly) {
  Array2D<float> src(640, 480);
  for (int i = 0; i < src.size(); ++i) src[i] = float(i);
  Array2D<float> same(640, 480);
  float* before = same.data();
  same = src;
  EXPECT_EQ(same.data(), before);
  EXPECT_EQ(same(639, 479), float(639 + 479 * 640));

  Array2D<float> other(320, 240);
  other = src;
  EXPECT_EQ(other.width, 640);
  EXPECT_EQ(other.height, 480);
  EXPECT_EQ(other(17, 3), float(17 + 3 * 640));
}

// Element (x, y) lives at x + y * width: (2, 1) in a width-4 array is index 6, and (3, 2) is 3 + 2
// * 4 = 11.
TEST(Array2D, ElementAddressIsRowMajor) {
  Array2D<int> a(4, 3);
  a(2, 1) = 42;
  EXPECT_EQ(a.data()[4 * 1 + 2], 42);
  EXPECT_EQ(&a(3, 2), &a[11]);
}

TEST(Array2D, SelfAssignmentAndMove) {
  Array2D<int> a(2, 2);
  for (int i = 0; i < 4; ++i) a[i] = i;
  Array2D<int>& ref = a;
  a = ref;
  EXPECT_EQ(a[3], 3);
  Array2D<int> b(std::move(a));
  EXPECT_EQ(b[3], 3);
  // A moved-from array is left with no storage and a size of zero.
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0);
}

TEST(DynArray, CopyAndAssignment) {
  DynArray<float> a(3);
  a[0] = 1, a[1] = 2, a[2] = 3;
  DynArray<float> b(a);
  EXPECT_NE(b.ptr, a.ptr);
  EXPECT_EQ(b[2], 3.0f);
  DynArray<float> c(3);
  float* keep = c.ptr;
  c = a;
  // Equal counts reuse the existing buffer, as with Array2D.
  EXPECT_EQ(c.ptr, keep);
  DynArray<float> d(7);
  d = a;
  EXPECT_EQ(d.count, 3);
  EXPECT_EQ(d[1], 2.0f);
  DynArray<float> e(0);
  EXPECT_EQ(e.ptr, nullptr);
  DynArray<float> f(e);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.ptr, nullptr);
}

TEST(Vec, HelpersFollowTheirRules) {
  Vec3 z(0, 0, 0);
  Vec3 n = normalize(z);
  EXPECT_TRUE(std::isnan(n[0]) && std::isnan(n[1]) && std::isnan(n[2]));

  // RGB8 truncates each channel toward zero: 12.9 becomes 12, 200.5 becomes 200 and 0.2 becomes 0.
  RGB8 c(Vec3(12.9f, 200.5f, 0.2f));
  EXPECT_EQ(c[0], 12);
  EXPECT_EQ(c[1], 200);
  EXPECT_EQ(c[2], 0);

  Vec2 mx = max(Vec2(1, 5), Vec2(3, 2)), mn = min(Vec2(1, 5), Vec2(3, 2));
  EXPECT_EQ(mx[0], 3);
  EXPECT_EQ(mx[1], 5);
  EXPECT_EQ(mn[0], 1);
  EXPECT_EQ(mn[1], 2);
  // Equal elements: both return the first operand's element (distinguishable for signed zeros).
  EXPECT_TRUE(std::signbit(max(Vec2(-0.0f, 0), Vec2(0.0f, 0))[0]));
  EXPECT_TRUE(std::signbit(min(Vec2(-0.0f, 0), Vec2(0.0f, 0))[0]));

  Vec3 d = dehomogenize(Vec4(2, 4, 6, 2));
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[2], 3);
  // With w = 0 each division gives 1/0 = inf, 0/0 = NaN and -1/0 = -inf.
  Vec3 inf = dehomogenize(Vec4(1, 0, -1, 0));
  EXPECT_TRUE(std::isinf(inf[0]) && std::isnan(inf[1]) && std::isinf(inf[2]));

  Vec3 v(3, 0, 4);
  EXPECT_FLOAT_EQ(v.normalize(), 5.0f);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  Vec3 x = cross(Vec3(1, 0, 0), Vec3(0, 1, 0));
  EXPECT_EQ(x[2], 1);
  EXPECT_EQ(dot(Vec3(1, 2, 3), Vec3(4, 5, 6)), 32);
  Vec3 neg = -Vec3(0, 1, 2);
  EXPECT_TRUE(std::signbit(neg[0]));
}

TEST(Mat, ProductsAgainstDoubleReference) {
  Mat4 a, b;
  for (int i = 0; i < 16; ++i) {
    a.e[i] = float(i % 5) - 1.5f;
    b.e[i] = float((i * 7) % 11) * 0.25f;
  }
  Mat4 p = a * b;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int i = 0; i < 4; ++i) s += double(a(r, i)) * b(i, c);
      EXPECT_NEAR(p(r, c), s, 1e-5);
    }
  Mat34 m;
  for (int i = 0; i < 12; ++i) m.e[i] = float(i);
  Vec3 y = m * Vec4(1, 2, 3, 4);
  EXPECT_EQ(y[0], 0 * 1 + 1 * 2 + 2 * 3 + 3 * 4);
  EXPECT_EQ(y[2], 8 * 1 + 9 * 2 + 10 * 3 + 11 * 4);
  // Multiplying by the first unit vector picks out column 0 of a, so the last entry is a(3, 0).
  Vec4 w = a * Vec4(1, 0, 0, 0);
  EXPECT_EQ(w[3], a(3, 0));
}
