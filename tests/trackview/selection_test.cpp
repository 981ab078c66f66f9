#include "tracker/view/selection.h"

#include <gtest/gtest.h>

#include "tools/capture/ring_cameras.h"

namespace {

Camera testCamera() { return lookAtCamera(Vec3(0.5f, 1.6f, 3.5f), Vec3(0.0f, 0.9f, 0.0f), 0.1f, 300, 300, 80, 60); }

// A grid of points around the subject, all in front of the camera.
std::vector<Vec3> gridPoints() {
  std::vector<Vec3> p;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 5; ++k) p.push_back(Vec3(-1.0f + 0.25f * i, 0.0f + 0.25f * j, -0.8f + 0.4f * k));
  return p;
}

// Inside by projection: the point's pixel lies within the rectangle (the oracle).
bool projectsInside(const Camera& cam, const Box2D& r, const Vec3& p) {
  const Vec2 q = dehomogenize(cam.P * homogeneous(p));
  return q[0] >= r.minX && q[0] <= r.maxX && q[1] >= r.minY && q[1] <= r.maxY;
}

}  // namespace

TEST(Selection, FrustumHoldsExactlyThePointsProjectingIntoTheRectangle) {
  const Camera cam = testCamera();
  const Box2D rect{60.5f, 30.25f, 101.0f, 75.5f};
  const SelectionFrustum f = selectionFrustum(cam, rect);
  int inside = 0, checked = 0;
  for (const Vec3& p : gridPoints()) {
    const Vec2 q = dehomogenize(cam.P * homogeneous(p));
    // Skip points within a tenth of a pixel of an edge, where float rounding may go either way.
    const float margin = 0.1f;
    if (std::fabs(q[0] - rect.minX) < margin || std::fabs(q[0] - rect.maxX) < margin ||
        std::fabs(q[1] - rect.minY) < margin || std::fabs(q[1] - rect.maxY) < margin)
      continue;
    ++checked;
    EXPECT_EQ(insideSelection(f, p), projectsInside(cam, rect, p)) << p[0] << " " << p[1] << " " << p[2];
    inside += projectsInside(cam, rect, p);
  }
  EXPECT_GT(inside, 20);
  EXPECT_LT(inside, checked - 20);
  // Points behind the camera are outside even where their pixel would fall inside.
  const Vec3 behind = cam.C + (cam.C - Vec3(0.0f, 0.9f, 0.0f));
  EXPECT_FALSE(insideSelection(f, behind));
}

TEST(Selection, ApplyClearsAppendsWithoutDuplicatesAndSetsVertexBits) {
  const Camera cam = testCamera();
  const std::vector<Vec3> samples = gridPoints();
  const std::vector<Vec3> vertices(samples.begin(), samples.begin() + 100);
  const Box2D left{0, 0, 80, 120}, all{-1000, -1000, 1000, 1000};

  std::vector<int> ids = {3};
  std::vector<Vec3> points = {Vec3(9.0f, 9.0f, 9.0f)};
  std::vector<bool> selected(120, true);  // longer than the posed vertices: the rest is left alone
  applySelection(&cam, left, false, samples, vertices, ids, points, selected);
  ASSERT_EQ(ids.size(), points.size());
  ASSERT_FALSE(ids.empty());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(projectsInside(cam, left, samples[ids[i]]));
    EXPECT_EQ(points[i][0], samples[ids[i]][0]);
    if (i > 0) {
      EXPECT_LT(ids[i - 1], ids[i]) << "index order";
    }
  }
  for (size_t v = 0; v < 100; ++v) EXPECT_EQ(selected[v], insideSelection(selectionFrustum(cam, left), vertices[v]));
  for (size_t v = 100; v < 120; ++v) EXPECT_FALSE(selected[v]) << "cleared without Shift";

  // With Shift: the earlier points stay, already fixed samples are not appended again.
  const size_t before = ids.size();
  applySelection(&cam, all, true, samples, vertices, ids, points, selected);
  EXPECT_EQ(ids.size(), samples.size());
  std::vector<int> seen(samples.size(), 0);
  for (int id : ids) ++seen[id];
  for (int n : seen) EXPECT_EQ(n, 1);
  EXPECT_GT(ids.size(), before);
}

TEST(Selection, ZeroSizeRectangleSelectsNothingAndStillClears) {
  const Camera cam = testCamera();
  const std::vector<Vec3> samples = gridPoints();
  for (const Box2D& r : {Box2D{80, 60, 80, 100}, Box2D{40, 60, 120, 60}, Box2D{80, 60, 80, 60}}) {
    std::vector<int> ids = {1, 2};
    std::vector<Vec3> points = {samples[1], samples[2]};
    std::vector<bool> selected(samples.size(), true);
    applySelection(&cam, r, false, samples, samples, ids, points, selected);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(points.empty());
    for (bool b : selected) EXPECT_FALSE(b);
  }
  // Without a camera (no selection camera) only the clearing happens, and with Shift nothing.
  std::vector<int> ids = {1};
  std::vector<Vec3> points = {samples[1]};
  std::vector<bool> selected(4, true);
  applySelection(nullptr, Box2D{0, 0, 160, 120}, true, samples, samples, ids, points, selected);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(selected[0]);
  applySelection(nullptr, Box2D{0, 0, 160, 120}, false, samples, samples, ids, points, selected);
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(selected[0]);
}
