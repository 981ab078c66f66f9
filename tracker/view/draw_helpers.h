// Small OpenGL 1.x immediate-mode drawing routines of the tracking view: the camera gizmo, lit
// spheres for blobs and the light factor shared by spheres and bones. They draw into the current
// context with the current matrices, on the main thread.
#pragma once

#include <vector>

#include "kernel/vec.h"
#include "tracker/camera/camera.h"

// Lines for one camera: its axes, the rays through the image corners and the image rectangle.
void drawCameraGizmo(const CameraFrame& frame, int imageWidth, int imageHeight, float size);

// A lit sphere as 320 triangles: the icosahedron subdivided twice.
void drawSphere(const Vec3& centre, float radius, const Vec3& colour, const Vec3& light);

// One step of the sphere's subdivision on unit vectors a, b, c: below depth 0 it recurses on the
// four triangles of the normalised edge midpoints; at depth 0 it draws the triangle.
void subdivideSphereTriangle(const Vec3& a, const Vec3& b, const Vec3& c, int depth, float radius, const Vec3& centre,
                             const Vec3& colour, const Vec3& light);

// 0.4 + 0.6 max(n . l, 0)^1.5 with both normalised; 0.4 for a zero normal or light.
float lightFactor(const Vec3& normal, const Vec3& light);

// A vertex of the sphere as drawn.
struct ColouredVertex {
  Vec3 position;
  Vec3 colour;
};

// The triangles drawSphere draws, three vertices each, without drawing them.
std::vector<ColouredVertex> sphereTriangles(const Vec3& centre, float radius, const Vec3& colour, const Vec3& light);
