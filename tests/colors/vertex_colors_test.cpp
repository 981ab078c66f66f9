#include "tracker/blobs/vertex_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "kernel/mesh.h"
#include "tests/colors/color_scene.h"
#include "tools/capture/ring_cameras.h"

namespace {

// A camera of a width x height image at centre looking at target.
Camera cameraAt(const Vec3& centre, const Vec3& target, int width, int height) {
  return lookAtCamera(centre, target, 0.0f, 120.0f, 120.0f, 0.5f * width, 0.5f * height);
}

// A frame whose image is one colour.
CameraFrame uniformFrame(const Camera& camera, int width, int height, RGB8 color) {
  CameraFrame frame;
  frame.camera = camera;
  frame.image = Array2D<RGB8>(width, height);
  for (int i = 0; i < frame.image.size(); ++i) frame.image[i] = color;
  return frame;
}

Vec3 byteColor(RGB8 c) { return Vec3(c[0] * 0.003921569f, c[1] * 0.003921569f, c[2] * 0.003921569f); }

// World point at depth along camera's optical axis that projects to pixel (x, y).
Vec3 pointAtPixel(const Camera& camera, float x, float y, float depth) {
  const Vec3 d = pixelRay(camera, Vec2(x, y));
  const float along = dot(d, Vec3(camera.R(2, 0), camera.R(2, 1), camera.R(2, 2)));
  return camera.C + d * (depth / along);
}

// A flat grid of (n + 1) x (n + 1) vertices in the plane z = 0 with spacing h, split into right
// triangles (counter-clockwise seen from +z); vertex (i, j) is i + j (n + 1).
void gridMesh(int n, float h, Vec3 offset, std::vector<Vec3>& vertices, std::vector<Vec3i>& triangles) {
  const int base = static_cast<int>(vertices.size());
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) vertices.push_back(offset + Vec3(i * h, j * h, 0.0f));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = base + i + j * (n + 1), b = a + 1, c = a + n + 1, d = c + 1;
      triangles.push_back(Vec3i(a, b, d));
      triangles.push_back(Vec3i(a, d, c));
    }
}

std::vector<Vec3> randomColors(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.1f, 0.9f);
  std::vector<Vec3> c(n);
  for (Vec3& v : c) v = Vec3(u(rng), u(rng), u(rng));
  return c;
}

// Gathered colours of a mesh in the given frames.
std::vector<Vec3> gatherMesh(const std::vector<CameraFrame>& frames, const std::vector<Vec3>& vertices,
                             const std::vector<Vec3>& normals, const std::vector<Vec3i>& triangles) {
  BVHAccel bvh;
  bvh.build(vertices, triangles);
  return gatherVertexColors(frames, vertices, normals, triangles, bvh);
}

// --- gathering ---

struct SingleVertexCase {
  const char* name;
  Vec3 position;
  Vec3 normal;
  bool counted;
};

TEST(GatherVertexColors, SingleVertexCountsOnlyFacingProjectableCameras) {
  const int w = 64, h = 48;
  const Camera camera = cameraAt(Vec3(0.0f, 0.0f, 3.0f), Vec3(0.0f, 0.0f, 0.0f), w, h);
  const RGB8 color(200, 100, 50);
  const std::vector<CameraFrame> frames = {uniformFrame(camera, w, h, color)};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto tilted = [](float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    return Vec3(std::sin(a), 0.0f, std::cos(a));
  };
  const Vec3 leftEdge = pointAtPixel(camera, -0.5f, 20.0f, 3.0f);
  const Vec3 leftOut = pointAtPixel(camera, -1.5f, 20.0f, 3.0f);
  const Vec3 bottomIn = pointAtPixel(camera, 30.0f, h - 0.01f, 3.0f);
  const Vec3 bottomOut = pointAtPixel(camera, 30.0f, h + 0.01f, 3.0f);
  const SingleVertexCase cases[] = {
      {"head-on", Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), true},
      {"59 degrees", Vec3(0.0f, 0.0f, 0.0f), tilted(59.0f), true},
      {"61 degrees", Vec3(0.0f, 0.0f, 0.0f), tilted(61.0f), false},
      {"facing away", Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f), false},
      {"just left of the image", leftEdge, normalize(camera.C - leftEdge), true},
      {"a pixel further left", leftOut, normalize(camera.C - leftOut), false},
      {"last row", bottomIn, normalize(camera.C - bottomIn), true},
      {"below the last row", bottomOut, normalize(camera.C - bottomOut), false},
      // Behind the camera on its axis: the projection's w is negative and x, y land on the
      // principal point; such a point must not count.
      {"behind the camera", Vec3(0.0f, 0.0f, 4.0f), Vec3(0.0f, 0.0f, -1.0f), false},
      {"in the camera plane", Vec3(1.0f, 0.0f, 3.0f), normalize(Vec3(-1.0f, 0.0f, 0.0f)), false},
      {"position not a number", Vec3(nan, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), false},
      {"normal not a number", Vec3(0.0f, 0.0f, 0.0f), Vec3(nan, nan, nan), false},
  };
  for (const SingleVertexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Vec3> gathered = gatherMesh(frames, {c.position}, {c.normal}, {});
    ASSERT_EQ(gathered.size(), 1u);
    if (c.counted) {
      EXPECT_LT(colorError(gathered[0], byteColor(color)), 1e-5f);
    } else {
      EXPECT_EQ(gathered[0][0], 0.0f);
      EXPECT_EQ(gathered[0][1], 0.0f);
      EXPECT_EQ(gathered[0][2], 0.0f);
    }
  }
}

// A small patch seen by two cameras, one red, one blue, at the same angle from either side.
struct TwoCameraPatch : ::testing::Test {
  static constexpr int kW = 80, kH = 60;
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;
  std::vector<CameraFrame> frames;
  int patchVertices = 0;

  void SetUp() override {
    gridMesh(2, 0.05f, Vec3(-0.05f, -0.05f, 0.0f), vertices, triangles);
    patchVertices = static_cast<int>(vertices.size());
    const Camera red = cameraAt(Vec3(-1.5f, 0.0f, 2.6f), Vec3(0.0f, 0.0f, 0.0f), kW, kH);
    const Camera blue = cameraAt(Vec3(1.5f, 0.0f, 2.6f), Vec3(0.0f, 0.0f, 0.0f), kW, kH);
    frames = {uniformFrame(red, kW, kH, RGB8(255, 0, 0)), uniformFrame(blue, kW, kH, RGB8(0, 0, 255))};
  }

  std::vector<Vec3> gather() const {
    return gatherMesh(frames, vertices, computeVertexNormals(vertices, triangles), triangles);
  }
};

TEST_F(TwoCameraPatch, CamerasWeighByTheCosineOfTheirDirection) {
  const std::vector<Vec3> g = gather();
  for (int v = 0; v < patchVertices; ++v) {
    // Weights: the cosines between the normal (0, 0, 1) and the directions to the centres.
    double cosine[2];
    for (int c = 0; c < 2; ++c) {
      const Vec3& centre = frames[c].camera.C;
      const double d[3] = {double(centre[0]) - vertices[v][0], double(centre[1]) - vertices[v][1],
                           double(centre[2]) - vertices[v][2]};
      cosine[c] = d[2] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    EXPECT_NEAR(g[v][0], cosine[0] / (cosine[0] + cosine[1]), 1e-5) << v;
    EXPECT_EQ(g[v][1], 0.0f) << v;
    EXPECT_NEAR(g[v][2], cosine[1] / (cosine[0] + cosine[1]), 1e-5) << v;
  }
}

TEST_F(TwoCameraPatch, AnOccluderHidesTheBlueCamera) {
  // A square halfway to the blue camera, across its line of sight, and out of the red one's.
  const Vec3 mid(0.75f, 0.0f, 1.3f);
  const Vec3 across = normalize(Vec3(2.6f, 0.0f, -1.5f));
  const int b = static_cast<int>(vertices.size());
  const float s = 0.3f;
  vertices.push_back(mid + across * (-s) + Vec3(0.0f, -s, 0.0f));
  vertices.push_back(mid + across * s + Vec3(0.0f, -s, 0.0f));
  vertices.push_back(mid + across * s + Vec3(0.0f, s, 0.0f));
  vertices.push_back(mid + across * (-s) + Vec3(0.0f, s, 0.0f));
  triangles.push_back(Vec3i(b, b + 1, b + 2));
  triangles.push_back(Vec3i(b, b + 2, b + 3));
  const std::vector<Vec3> g = gather();
  for (int v = 0; v < patchVertices; ++v) EXPECT_LT(colorError(g[v], Vec3(1.0f, 0.0f, 0.0f)), 1e-5f) << v;
}

// --- diffusion ---

TEST(DiffuseVertexColors, AnUnseenVertexTakesTheHarmonicBlendOfItsNeighbours) {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;
  const int n = 6;
  gridMesh(n, 0.1f, Vec3(0.0f, 0.0f, 0.0f), vertices, triangles);
  std::vector<Vec3> gathered = randomColors(vertices.size(), 3);
  const int centre = 3 + 3 * (n + 1);
  gathered[centre] = Vec3(0.0f, 0.0f, 0.0f);
  std::vector<Vec3> colors;
  ASSERT_TRUE(diffuseVertexColors(vertices, triangles, gathered, colors));
  // On this grid the cotangent weights are 1 on the axis edges and 0 on the diagonals, so the
  // unseen vertex is the plain mean of its four axis neighbours' solved colours.
  const int axis[4] = {centre - 1, centre + 1, centre - (n + 1), centre + (n + 1)};
  for (int ch = 0; ch < 3; ++ch) {
    double solved = 0.0, given = 0.0;
    for (int a : axis) {
      solved += colors[a][ch] / 4.0;
      given += gathered[a][ch] / 4.0;
    }
    EXPECT_NEAR(colors[centre][ch], solved, 1e-5);
    EXPECT_NEAR(colors[centre][ch], given, 0.01);
  }
  // Seen vertices stay close to what they gathered.
  for (size_t v = 0; v < vertices.size(); ++v)
    if (static_cast<int>(v) != centre) {
      EXPECT_LT(colorError(colors[v], gathered[v]), 0.01f) << v;
    }
}

TEST(DiffuseVertexColors, ComponentsWithoutASeenVertexKeepTheirGatheredColours) {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;
  gridMesh(3, 0.1f, Vec3(0.0f, 0.0f, 0.0f), vertices, triangles);
  const size_t seenPart = vertices.size();
  gridMesh(3, 0.1f, Vec3(1.0f, 0.0f, 0.0f), vertices, triangles);  // nobody sees this grid
  vertices.push_back(Vec3(5.0f, 5.0f, 5.0f));                      // a lone vertex, unseen
  vertices.push_back(Vec3(6.0f, 5.0f, 5.0f));                      // a lone vertex, seen
  std::vector<Vec3> gathered = randomColors(vertices.size(), 7);
  for (size_t v = 0; v < seenPart; v += 2) gathered[v] = Vec3(0.0f, 0.0f, 0.0f);  // some unseen here too
  for (size_t v = seenPart; v + 1 < vertices.size(); ++v) gathered[v] = Vec3(0.0f, 0.0f, 0.0f);
  std::vector<Vec3> colors;
  testing::internal::CaptureStdout();
  const bool ok = diffuseVertexColors(vertices, triangles, gathered, colors);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(ok);
  for (size_t v = 0; v < vertices.size(); ++v) {
    SCOPED_TRACE(v);
    for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(std::isfinite(colors[v][ch]));
    if (v >= seenPart) {
      if (v + 1 < vertices.size()) {
        EXPECT_EQ(colors[v][0] + colors[v][1] + colors[v][2], 0.0f);
      }
    } else if (isSeenColor(gathered[v])) {
      EXPECT_LT(colorError(colors[v], gathered[v]), 0.02f);
    } else {
      for (int ch = 0; ch < 3; ++ch) {  // a blend of seen colours stays inside their range
        EXPECT_GE(colors[v][ch], 0.09f);
        EXPECT_LE(colors[v][ch], 0.91f);
      }
    }
  }
  EXPECT_LT(colorError(colors.back(), gathered.back()), 1e-6f);
}

TEST(DiffuseVertexColors, AFailedFactorisationKeepsTheGatheredColoursWithAMessage) {
  // Two seen-and-unseen strips whose triangles have no area: every cotangent weight is 0, so the
  // unseen vertices' rows are empty and the factorisation meets a zero pivot.
  const std::vector<Vec3> vertices = {Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(2.0f, 0.0f, 0.0f),
                                      Vec3(3.0f, 0.0f, 0.0f)};
  const std::vector<Vec3i> triangles = {Vec3i(0, 1, 2), Vec3i(1, 2, 3)};
  const std::vector<Vec3> gathered = {Vec3(0.2f, 0.4f, 0.6f), Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f),
                                      Vec3(0.9f, 0.1f, 0.3f)};
  std::vector<Vec3> colors;
  testing::internal::CaptureStdout();
  const bool ok = diffuseVertexColors(vertices, triangles, gathered, colors);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("gathered colours are kept"), std::string::npos) << out;
  ASSERT_EQ(colors.size(), gathered.size());
  for (size_t v = 0; v < gathered.size(); ++v) EXPECT_EQ(colorError(colors[v], gathered[v]), 0.0f) << v;
}

TEST(DiffuseVertexColors, EmptyUnseenAndMismatchedInputsReturnTheGatheredColours) {
  std::vector<Vec3> colors = {Vec3(1.0f, 1.0f, 1.0f)};
  EXPECT_TRUE(diffuseVertexColors({}, {}, {}, colors));
  EXPECT_TRUE(colors.empty());
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;
  gridMesh(2, 0.1f, Vec3(0.0f, 0.0f, 0.0f), vertices, triangles);
  const std::vector<Vec3> black(vertices.size(), Vec3(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(diffuseVertexColors(vertices, triangles, black, colors));
  for (const Vec3& c : colors) EXPECT_EQ(c[0] + c[1] + c[2], 0.0f);
  // A colour count that does not match the vertices is refused, not read past.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(diffuseVertexColors(vertices, triangles, {Vec3(0.5f, 0.5f, 0.5f)}, colors));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("nothing is diffused"), std::string::npos);
}

// --- the sample body ---

struct SampleBodyColors : ::testing::Test {
  static ColorScene* scene;
  static std::vector<Vec3> gathered;  // of the scene's posed mesh
  static std::vector<Vec3> colors;    // computeVertexColors of the scene

  static void SetUpTestSuite() {
    scene = new ColorScene(makeColorScene("tiny"));
    const std::vector<Vec3> normals = computeVertexNormals(scene->posed, scene->model.triangles);
    gathered = gatherMesh(scene->frames, scene->posed, normals, scene->model.triangles);
    colors = computeVertexColors(scene->frames, scene->model, scene->pose);
  }
  static void TearDownTestSuite() {
    delete scene;
    scene = nullptr;
  }
};
ColorScene* SampleBodyColors::scene = nullptr;
std::vector<Vec3> SampleBodyColors::gathered;
std::vector<Vec3> SampleBodyColors::colors;

// Sorted errors against the true colours of the vertices that the cameras see.
std::vector<float> seenErrors(const std::vector<Vec3>& colors, const std::vector<Vec3>& gathered,
                              const std::vector<Vec3>& truth) {
  std::vector<float> errors;
  for (size_t v = 0; v < colors.size(); ++v)
    if (isSeenColor(gathered[v])) errors.push_back(colorError(colors[v], truth[v]));
  std::sort(errors.begin(), errors.end());
  return errors;
}

TEST_F(SampleBodyColors, SeenVerticesGetTheirTrueColours) {
  ASSERT_EQ(colors.size(), scene->model.vertices.size());
  const std::vector<float> errors = seenErrors(colors, gathered, scene->body.colors);
  // The three cameras see a good part of the body.
  EXPECT_GT(errors.size(), colors.size() * 4 / 10);
  // At 160 x 120 an arm is a few pixels wide: bilinear samples there blend the background and the
  // neighbouring clothing; elsewhere the pixels hold the true colour.
  EXPECT_LT(errors[errors.size() / 2], 0.01f);
  EXPECT_LT(errors[errors.size() * 3 / 4], 0.06f);
}

TEST(SampleBodyColorsDemoSize, SeenVerticesGetTheirTrueColours) {
  const ColorScene scene = makeColorScene("demo");
  const std::vector<Vec3> normals = computeVertexNormals(scene.posed, scene.model.triangles);
  const std::vector<Vec3> gathered = gatherMesh(scene.frames, scene.posed, normals, scene.model.triangles);
  const std::vector<Vec3> colors = computeVertexColors(scene.frames, scene.model, scene.pose);
  const std::vector<float> errors = seenErrors(colors, gathered, scene.body.colors);
  EXPECT_GT(errors.size(), colors.size() / 2);
  EXPECT_LT(errors[errors.size() * 9 / 10], 0.01f);  // 8-bit rounding and the pull of the smoothing
}

TEST_F(SampleBodyColors, UnseenVerticesTakeColoursBlendedFromTheirSurroundings) {
  std::vector<float> errors;
  for (size_t v = 0; v < colors.size(); ++v) {
    if (isSeenColor(gathered[v])) continue;
    for (int ch = 0; ch < 3; ++ch) {  // the blend of colours in 0..1 stays (nearly) in 0..1
      EXPECT_GT(colors[v][ch], -0.02f) << v;
      EXPECT_LT(colors[v][ch], 1.02f) << v;
    }
    errors.push_back(colorError(colors[v], scene->body.colors[v]));
  }
  ASSERT_GT(errors.size(), 0u);
  std::sort(errors.begin(), errors.end());
  // Most unseen vertices lie inside a region of one clothing colour (the back, the inner legs).
  EXPECT_LT(errors[errors.size() / 2], 0.1f);
}

TEST_F(SampleBodyColors, ABodyOutsideEveryCameraStaysBlackWithoutAMessage) {
  Pose<float> away = scene->pose;
  away.translation = Vec3(0.0f, 100.0f, 0.0f);
  testing::internal::CaptureStdout();
  const std::vector<Vec3> c = computeVertexColors(scene->frames, scene->model, away);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(c.size(), scene->model.vertices.size());
  for (const Vec3& v : c) EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
}

}  // namespace
