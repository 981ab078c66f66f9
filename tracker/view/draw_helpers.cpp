/*
 * Immediate-mode drawing helpers for the tracking view. Spheres come from the 20 icosahedron faces
 * subdivided twice. One recursion serves both paths: GLEmit sends each vertex straight to OpenGL,
 * and ListEmit collects it. As a result, drawSphere and sphereTriangles produce the same triangles
 * and colours. Each vertex is shaded by lightFactor, using its unit direction as the normal. The
 * camera gizmo is drawn entirely as GL_LINES inside one glBegin/glEnd pair.
 */
#include "tracker/view/draw_helpers.h"

#include <GL/glew.h>

#include <cmath>

namespace {

// The unit icosahedron the spheres start from.
constexpr float kX = 0.525731f;
// kX² + kZ² is 1 to float precision, so all twelve vertices lie on the unit sphere, as the
// subdivision and the shading normals assume.
constexpr float kZ = 0.850651f;
const float kIcosaVertices[12][3] = {{-kX, 0, kZ}, {kX, 0, kZ},  {-kX, 0, -kZ}, {kX, 0, -kZ},
                                     {0, kZ, kX},  {0, kZ, -kX}, {0, -kZ, kX},  {0, -kZ, -kX},
                                     {kZ, kX, 0},  {-kZ, kX, 0}, {kZ, -kX, 0},  {-kZ, -kX, 0}};
const int kIcosaFaces[20][3] = {{0, 4, 1}, {0, 9, 4},  {9, 5, 4},  {4, 5, 8},  {4, 8, 1},  {8, 10, 1}, {8, 3, 10},
                                {5, 3, 8}, {5, 2, 3},  {2, 7, 3},  {7, 10, 3}, {7, 6, 10}, {7, 11, 6}, {11, 0, 6},
                                {0, 1, 6}, {6, 1, 10}, {9, 0, 11}, {9, 11, 2}, {9, 2, 5},  {7, 2, 11}};
// Each level splits a triangle into 4. Depth 2 gives 20 × 16 = 320 triangles and 960 vertices,
// which is what sphereTriangles reserves.
constexpr int kSphereDepth = 2;

Vec3 icosaVertex(int i) { return Vec3(kIcosaVertices[i][0], kIcosaVertices[i][1], kIcosaVertices[i][2]); }

// Subdivides and hands every final vertex (position, colour) to emit.
template <class Emit>
void subdivide(const Vec3& a, const Vec3& b, const Vec3& c, int depth, float radius, const Vec3& centre,
               const Vec3& colour, const Vec3& light, Emit& emit) {
  if (depth > 0) {
    // Midpoints are pushed back onto the unit sphere. Radius and centre are applied only when a
    // vertex is emitted, so the whole recursion stays on unit vectors.
    const Vec3 ab = normalize(a + b), bc = normalize(b + c), ca = normalize(c + a);
    subdivide(a, ab, ca, depth - 1, radius, centre, colour, light, emit);
    subdivide(b, bc, ab, depth - 1, radius, centre, colour, light, emit);
    subdivide(c, ca, bc, depth - 1, radius, centre, colour, light, emit);
    // This is the centre triangle. All four children keep the parent's winding, so facing is
    // preserved through every level.
    subdivide(ab, bc, ca, depth - 1, radius, centre, colour, light, emit);
    return;
  }
  const Vec3* corners[3] = {&a, &b, &c};
  // The unit vector doubles as the outward normal, so shading needs no separate normal
  // computation.
  for (const Vec3* v : corners) emit(centre + radius * *v, colour * lightFactor(*v, light));
}

struct GLEmit {
  void operator()(const Vec3& p, const Vec3& colour) const {
    glColor3f(colour[0], colour[1], colour[2]);
    glVertex3f(p[0], p[1], p[2]);
  }
};

struct ListEmit {
  std::vector<ColouredVertex>* out;
  void operator()(const Vec3& p, const Vec3& colour) const { out->push_back({p, colour}); }
};

void vertex(const Vec3& p) { glVertex3f(p[0], p[1], p[2]); }

}  // namespace

float lightFactor(const Vec3& normal, const Vec3& light) {
  // Example: a normal along the light gives d = 1 and a factor of 1.0. At 60° d = 0.5, 0.5^1.5 ≈
  // 0.354, and the factor is about 0.61.
  const float d = dot(normalize(normal), normalize(light));
  // NaN (a zero vector) fails the comparison and counts as facing away.
  const float facing = d > 0 ? d : 0.0f;
  return 0.4f + 0.6f * std::pow(facing, 1.5f);
}

void subdivideSphereTriangle(const Vec3& a, const Vec3& b, const Vec3& c, int depth, float radius, const Vec3& centre,
                             const Vec3& colour, const Vec3& light) {
  GLEmit emit;
  subdivide(a, b, c, depth, radius, centre, colour, light, emit);
}

void drawSphere(const Vec3& centre, float radius, const Vec3& colour, const Vec3& light) {
  // All twenty faces go into one GL_TRIANGLES batch. The emit functor sets the colour before each
  // vertex, as immediate mode requires.
  glBegin(GL_TRIANGLES);
  for (const auto& f : kIcosaFaces)
    subdivideSphereTriangle(icosaVertex(f[0]), icosaVertex(f[1]), icosaVertex(f[2]), kSphereDepth, radius, centre,
                            colour, light);
  glEnd();
}

std::vector<ColouredVertex> sphereTriangles(const Vec3& centre, float radius, const Vec3& colour, const Vec3& light) {
  std::vector<ColouredVertex> out;
  // 20 faces × 16 sub-triangles × 3 vertices, matching kSphereDepth 2. A different depth only
  // costs reallocations.
  out.reserve(20 * 16 * 3);
  ListEmit emit{&out};
  for (const auto& f : kIcosaFaces)
    subdivide(icosaVertex(f[0]), icosaVertex(f[1]), icosaVertex(f[2]), kSphereDepth, radius, centre, colour, light,
              emit);
  return out;
}

void drawCameraGizmo(const CameraFrame& frame, int w, int h, float size) {
  const Camera& cam = frame.camera;
  const Vec3 c = cam.C;
  // Both lengths scale linearly with size. The rays scale pixelRay's direction as returned, so
  // their drawn length also depends on that direction's length.
  const float axis = 0.02f * size, ray = 0.04f * size;
  glLineWidth(1.0f);
  glBegin(GL_LINES);
  const float axisColours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    glColor3f(axisColours[r][0], axisColours[r][1], axisColours[r][2]);
    vertex(c);
    // Row r of R, drawn from the centre in red, green and blue for r = 0, 1, 2.
    vertex(c + axis * Vec3(cam.R(r, 0), cam.R(r, 1), cam.R(r, 2)));
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const Vec3 e00 = c + ray * pixelRay(cam, Vec2(0.0f, 0.0f));
  const Vec3 ew0 = c + ray * pixelRay(cam, Vec2(fw, 0.0f));
  const Vec3 e0h = c + ray * pixelRay(cam, Vec2(0.0f, fh));
  const Vec3 ewh = c + ray * pixelRay(cam, Vec2(fw, fh));
  glColor3f(0.5f, 0.5f, 0.5f);
  // Four grey lines from the centre to the corner points form the edges of the drawn frustum.
  for (const Vec3* e : {&e00, &ew0, &e0h, &ewh}) {
    vertex(c);
    vertex(*e);
  }
  // The image rectangle e(0,0) - e(w,0) - e(w,h) - e(0,h) - e(0,0).
  const Vec3* ring[5] = {&e00, &ew0, &ewh, &e0h, &e00};
  for (int i = 0; i < 4; ++i) {
    vertex(*ring[i]);
    vertex(*ring[i + 1]);
  }
  glEnd();
}
