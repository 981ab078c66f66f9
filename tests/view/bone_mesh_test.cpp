#include <gtest/gtest.h>

#include <cmath>

#include "tracker/model/skinned_model.h"

namespace {

// A 24-joint skeleton in the body's parent order with offsets in many directions.
SkinnedModel skeleton24() {
  const int parents[24] = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};
  SkinnedModel m;
  for (int j = 0; j < 24; ++j) {
    Joint joint;
    joint.parent = parents[j];
    joint.offset = Vec3(0.05f * std::sin(1.3f * j), 0.1f + 0.02f * j * ((j % 3) - 1), 0.03f * std::cos(0.7f * j));
    if (j == 0) joint.offset = Vec3(0.0f, 0.9f, 0.0f);
    m.joints.push_back(joint);
  }
  return m;
}

double length(const Vec3& v) { return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]); }

}  // namespace

TEST(BoneMesh, TwentyFourJointsGive138VerticesAnd184Triangles) {
  const SkinnedModel m = skeleton24();
  std::vector<Vec3> v;
  std::vector<Vec3i> t;
  Array2D<float> w;
  m.boneMesh(v, t, w);
  ASSERT_EQ(v.size(), 138u);
  ASSERT_EQ(t.size(), 184u);
  ASSERT_EQ(w.width, 24);
  ASSERT_EQ(w.height, 138);
  for (int i = 0; i < 138; ++i) {
    const int bone = i / 6 + 1;
    float sum = 0;
    for (int j = 0; j < 24; ++j) sum += w(j, i);
    EXPECT_EQ(sum, 1.0f);
    EXPECT_EQ(w(m.joints[bone].parent, i), 1.0f) << "vertex " << i;
  }
  for (const Vec3i& tri : t)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(tri[c] >= 0 && tri[c] < 138);
}

TEST(BoneMesh, EachPyramidRunsFromParentToJointWithARingAtATenth) {
  const SkinnedModel m = skeleton24();
  const std::vector<Vec3> rest = m.restJointPositions();
  std::vector<Vec3> v;
  std::vector<Vec3i> t;
  Array2D<float> w;
  m.boneMesh(v, t, w);
  for (int k = 1; k < 24; ++k) {
    const int o = 6 * (k - 1);
    const Vec3 base = rest[m.joints[k].parent], tip = rest[k];
    const Vec3 d = tip - base;
    const double L = length(d);
    EXPECT_NEAR(length(v[o] - base), 0, 1e-6);
    EXPECT_NEAR(length(v[o + 5] - tip), 0, 1e-6);
    for (int r = 1; r <= 4; ++r) {
      // A ring point is base + 0.1 L (d/L + u) with u a unit vector perpendicular to d.
      const Vec3 e = v[o + r] - base;
      const double along = dot(e, d) / L;
      EXPECT_NEAR(along, 0.1 * L, 1e-5 * (1 + L));
      EXPECT_NEAR(std::sqrt(std::max(0.0, length(e) * length(e) - along * along)), 0.1 * L, 1e-5 * (1 + L));
    }
    // Opposite ring points are opposite; neighbours are a quarter turn apart.
    const Vec3 c = base + 0.1f * d;
    EXPECT_NEAR(length((v[o + 1] - c) + (v[o + 3] - c)), 0, 1e-5);
    EXPECT_NEAR(dot(v[o + 1] - c, v[o + 2] - c), 0, 1e-6);
    // The eight faces form a closed surface oriented one way: its signed volume is the pyramid pair's.
    double volume = 0;
    for (int f = 0; f < 8; ++f) {
      const Vec3i& tri = t[8 * (k - 1) + f];
      volume += dot(v[tri[0]] - c, cross(v[tri[1]] - c, v[tri[2]] - c)) / 6.0;
    }
    const double square = 2 * (0.1 * L) * (0.1 * L);  // the ring is a square of diagonal 0.2 L
    EXPECT_NEAR(std::fabs(volume), square * L / 3.0, 1e-4 * square * L + 1e-9);
  }
}

TEST(BoneMesh, BonesAlongNegativeAxesAndOfLengthZeroStayFinite) {
  SkinnedModel m;
  const Vec3 offsets[] = {Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, -0.5f, 0.0f), Vec3(-0.5f, 0.0f, 0.0f),
                          Vec3(0.0f, 0.0f, -0.5f), Vec3(0.0f, 0.0f, 0.0f)};
  for (int j = 0; j < 5; ++j) m.joints.push_back(Joint{offsets[j], j - 1});
  std::vector<Vec3> v;
  std::vector<Vec3i> t;
  Array2D<float> w;
  m.boneMesh(v, t, w);
  ASSERT_EQ(v.size(), 24u);
  for (const Vec3& p : v) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
  // The bone straight down still has a ring of radius 0.1 L around it.
  EXPECT_NEAR(length(v[1] - (v[0] + Vec3(0.0f, -0.05f, 0.0f))), 0.05, 1e-6);
}

TEST(BoneMesh, SkeletonsWithoutBonesGiveNothing) {
  SkinnedModel m;
  std::vector<Vec3> v(3);
  std::vector<Vec3i> t(2);
  Array2D<float> w(4, 4);
  m.boneMesh(v, t, w);
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(w.size(), 0);
  m.joints.push_back(Joint{Vec3(0.0f, 0.0f, 0.0f), -1});
  m.boneMesh(v, t, w);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(w.width, 1);
  EXPECT_EQ(w.height, 0);
}
