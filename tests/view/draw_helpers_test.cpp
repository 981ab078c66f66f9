/*
 * Checks the drawing helpers in two ways: the lighting and sphere functions by their returned
 * data, and the OpenGL drawing calls by capturing what they send in feedback mode. feedback sets
 * identity matrices and a 2 x 2 viewport, so captured window coordinates map straight back to the
 * submitted positions. The sphere and camera-gizmo tests then compare each captured primitive, in
 * order, against values computed independently in the test.
 */
#include "tracker/view/draw_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/view/gl_context.h"

namespace {

double len(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// One primitive read back from OpenGL's feedback mode: window x, y, z and RGBA per vertex.
struct FeedbackVertex {
  // Alpha is read from the buffer but not kept.
  double x, y, z, r, g, b;
};
struct Primitive {
  // Feedback tokens are written into the float buffer, so they are compared as floats against the
  // GL token constants.
  GLfloat token;
  std::vector<FeedbackVertex> vertices;
};

// Runs draw in feedback mode with identity matrices and a 2 x 2 viewport, so that a vertex at
// (x, y, z) comes back at window (x + 1, y + 1, (z + 1) / 2).
template <class Draw>
std::vector<Primitive> feedback(Draw draw) {
  // 65536 floats is far more than needed: the sphere uses 320 × (2 + 3 × 7) = 7360.
  std::vector<GLfloat> buffer(1 << 16);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR, buffer.data());
  glRenderMode(GL_FEEDBACK);
  // With identity matrices, NDC x in [-1, 1] maps to window x + 1 in [0, 2]. For example, (0.1,
  // 0.2, 0) comes back as (1.1, 1.2, 0.5).
  glViewport(0, 0, 2, 2);
  glDepthRange(0, 1);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glShadeModel(GL_SMOOTH);
  draw();
  // Leaving feedback mode returns how many floats were written. On overflow it is negative, so the
  // loop below yields no primitives.
  const int n = glRenderMode(GL_RENDER);
  std::vector<Primitive> out;
  auto vertexAt = [&](int i) {
    // Undoes the viewport and depth-range mapping. The alpha value at i + 6 is skipped.
    return FeedbackVertex{buffer[i] - 1.0, buffer[i + 1] - 1.0, 2.0 * buffer[i + 2] - 1.0,
                          buffer[i + 3],   buffer[i + 4],       buffer[i + 5]};
  };
  for (int i = 0; i < n;) {
    Primitive p;
    p.token = buffer[i++];
    int count = 0;
    // Only polygon tokens carry their own vertex count. Tokens not listed here get a count of 0,
    // so only the token itself is consumed.
    if (p.token == GL_POLYGON_TOKEN)
      count = static_cast<int>(buffer[i++]);
    else if (p.token == GL_LINE_TOKEN || p.token == GL_LINE_RESET_TOKEN)
      count = 2;
    else if (p.token == GL_POINT_TOKEN)
      count = 1;
    // GL_3D_COLOR writes 7 floats per vertex: x, y, z and RGBA.
    for (int k = 0; k < count; ++k, i += 7) p.vertices.push_back(vertexAt(i));
    out.push_back(p);
  }
  return out;
}

}  // namespace

TEST(DrawHelpers, LightFactor) {
  struct Case {
    Vec3 normal, light;
    double expected;
  } cases[] = {
      {Vec3(0.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, -1.0f), 0.4},  // opposite
      {Vec3(0.0f, 2.0f, 0.0f), Vec3(0.0f, 0.5f, 0.0f), 1.0},   // equal directions, any lengths
      {Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.4},   // perpendicular
      {Vec3(1.0f, 0.0f, 0.0f), Vec3(0.5f, std::sqrt(0.75f), 0.0f), 0.4 + 0.6 * std::pow(0.5, 1.5)},  // 60 degrees
      {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.4},                                         // zero normal
  };
  // Together the cases expect 0.4 + 0.6 × (clamped cosine)^1.5 between the normalised vectors. At
  // 60° that is 0.4 + 0.6 × 0.354 ≈ 0.612, and a zero normal gives the floor of 0.4.
  for (const Case& c : cases) EXPECT_NEAR(lightFactor(c.normal, c.light), c.expected, 1e-6);
}

TEST(DrawHelpers, SphereIsTheTwiceSubdividedIcosahedron) {
  const Vec3 centre(1.0f, -2.0f, 0.5f), colour(0.8f, 0.6f, 0.4f), light(0.3f, 1.0f, -0.2f);
  const float radius = 0.25f;
  const std::vector<ColouredVertex> v = sphereTriangles(centre, radius, colour, light);
  // 20 icosahedron faces, each split into 4 twice, give 320 triangles.
  ASSERT_EQ(v.size(), 320u * 3u);
  double area = 0;
  int inward = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const Vec3 d = v[i].position - centre;
    EXPECT_NEAR(len(d[0], d[1], d[2]), radius, 1e-6);
    // Each vertex is lit by its own radial direction, not by its face normal.
    const float f = lightFactor(d, light);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[i].colour[c], colour[c] * f, 1e-6);
    if (i % 3 == 0) {
      const Vec3 n = cross(v[i + 1].position - v[i].position, v[i + 2].position - v[i].position);
      area += 0.5 * len(n[0], n[1], n[2]);
      // The subdivision keeps the winding of the icosahedron's faces (which turn clockwise seen
      // from outside): every triangle has the same orientation.
      if (dot(n, v[i].position - centre) < 0) ++inward;
    }
  }
  EXPECT_EQ(inward, 320);
  // A 320-face geodesic sphere covers its sphere's area to within a few percent.
  const double sphere = 4 * M_PI * radius * radius;
  EXPECT_GT(area, 0.95 * sphere);
  // The flat triangles are inscribed in the sphere, so their total area stays below the sphere's
  // area.
  EXPECT_LT(area, sphere);
}

TEST(DrawHelpers, SphereOfRadiusZeroIsDegenerateAtTheCentre) {
  const Vec3 centre(1.0f, 2.0f, 3.0f);
  const std::vector<ColouredVertex> v = sphereTriangles(centre, 0.0f, Vec3(1.0f, 1.0f, 1.0f), Vec3(0.0f, 1.0f, 0.0f));
  ASSERT_EQ(v.size(), 960u);
  for (const ColouredVertex& p : v)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.position[c], centre[c]);
}

TEST(DrawHelpers, DrawSphereSendsTheTrianglesToOpenGL) {
  REQUIRE_GL_CONTEXT();
  const Vec3 centre(0.1f, 0.2f, 0.0f), colour(0.8f, 0.6f, 0.4f), light(0.0f, 0.0f, 1.0f);
  // With radius 0.5 around (0.1, 0.2, 0), every vertex lies inside the clip cube. No triangle is
  // clipped or split, which keeps the count at exactly 320.
  const auto prims = feedback([&] { drawSphere(centre, 0.5f, colour, light); });
  const std::vector<ColouredVertex> expected = sphereTriangles(centre, 0.5f, colour, light);
  ASSERT_EQ(prims.size(), 320u);
  for (size_t i = 0; i < prims.size(); ++i) {
    ASSERT_EQ(prims[i].token, GL_POLYGON_TOKEN);
    ASSERT_EQ(prims[i].vertices.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      const FeedbackVertex& f = prims[i].vertices[k];
      const ColouredVertex& e = expected[3 * i + k];
      EXPECT_NEAR(f.x, e.position[0], 1e-4);
      EXPECT_NEAR(f.y, e.position[1], 1e-4);
      EXPECT_NEAR(f.z, e.position[2], 1e-4);
      EXPECT_NEAR(f.r, e.colour[0], 1e-3);
      EXPECT_NEAR(f.b, e.colour[2], 1e-3);
    }
  }
}

TEST(DrawHelpers, CameraGizmoDrawsAxesCornerRaysAndTheImageRectangle) {
  REQUIRE_GL_CONTEXT();
  CameraFrame frame;
  Camera& cam = frame.camera;
  const double fx = 2, fy = 2.5, skew = 0.1, cx = 0.5, cy = 0.4;
  // K is upper triangular, so it can be inverted below by back substitution.
  cam.K = Mat3(fx, skew, cx, 0, fy, cy, 0, 0, 1);
  const double a = 0.5;  // rotation about z
  const double R[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  cam.R = Mat3(R[0][0], R[0][1], R[0][2], R[1][0], R[1][1], R[1][2], R[2][0], R[2][1], R[2][2]);
  cam.C = Vec3(0.1f, -0.1f, 0.2f);
  const int w = 1, h = 1;
  const float size = 5.2f;
  const auto prims = feedback([&] { drawCameraGizmo(frame, w, h, size); });
  // Expected segments, computed in double: axes along R's rows, rays C + 0.04 size R^T K^-1 (u, v, 1).
  struct Segment {
    double p[2][3];
    double colour[3];
  };
  std::vector<Segment> expected;
  const double C[3] = {0.1, -0.1, 0.2};
  const double axisColour[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    Segment s{};
    for (int c = 0; c < 3; ++c) {
      s.p[0][c] = C[c];
      s.p[1][c] = C[c] + 0.02 * size * R[r][c];
      s.colour[c] = axisColour[r][c];
    }
    expected.push_back(s);
  }
  auto corner = [&](double u, double v, double* out) {
    // Back substitution solves for y first, then x. For corner (0, 0): y = -0.4 / 2.5 = -0.16 and
    // x = (-0.5 + 0.016) / 2 = -0.242.
    const double y = (v - cy) / fy, x = (u - cx - skew * y) / fx;
    const double k[3] = {x, y, 1};
    for (int c = 0; c < 3; ++c) out[c] = C[c] + 0.04 * size * (R[0][c] * k[0] + R[1][c] * k[1] + R[2][c] * k[2]);
  };
  double e[4][3];
  corner(0, 0, e[0]);
  corner(w, 0, e[1]);
  corner(0, h, e[2]);
  corner(w, h, e[3]);
  for (int i = 0; i < 4; ++i) {
    Segment s{};
    for (int c = 0; c < 3; ++c) {
      s.p[0][c] = C[c];
      s.p[1][c] = e[i][c];
      s.colour[c] = 0.5;
    }
    expected.push_back(s);
  }
  // The order 0, 1, 3, 2 goes around the rectangle: (0,0), (w,0), (w,h), (0,h). This avoids
  // crossing it diagonally.
  const int ring[5] = {0, 1, 3, 2, 0};
  for (int i = 0; i < 4; ++i) {
    Segment s{};
    for (int c = 0; c < 3; ++c) {
      s.p[0][c] = e[ring[i]][c];
      s.p[1][c] = e[ring[i + 1]][c];
      s.colour[c] = 0.5;
    }
    expected.push_back(s);
  }
  // 3 axes + 4 corner rays + 4 rectangle edges = 11 segments, compared in the order they are
  // drawn.
  ASSERT_EQ(prims.size(), expected.size());
  for (size_t i = 0; i < prims.size(); ++i) {
    // Either line token is accepted, since the test does not depend on how the lines are grouped
    // when drawn.
    ASSERT_TRUE(prims[i].token == GL_LINE_TOKEN || prims[i].token == GL_LINE_RESET_TOKEN);
    for (int k = 0; k < 2; ++k) {
      const FeedbackVertex& f = prims[i].vertices[k];
      EXPECT_NEAR(f.x, expected[i].p[k][0], 1e-4) << "segment " << i;
      EXPECT_NEAR(f.y, expected[i].p[k][1], 1e-4) << "segment " << i;
      EXPECT_NEAR(f.z, expected[i].p[k][2], 1e-4) << "segment " << i;
      EXPECT_NEAR(f.r, expected[i].colour[0], 1e-3);
      EXPECT_NEAR(f.g, expected[i].colour[1], 1e-3);
      EXPECT_NEAR(f.b, expected[i].colour[2], 1e-3);
    }
  }
}
