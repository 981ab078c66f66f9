/*
 * Draws a triangle mesh into a colour image and an inverse-depth buffer. clearTarget must run
 * first: it fills the colour with the background and zeroes the inverse depth, so the first
 * surface drawn at a pixel always passes the depth test. shadeVertex gives one colour per vertex.
 * drawMesh drops each triangle that is too near or faces away, projects its corners through the
 * camera's P and walks the pixel centres of its clipped bounding box. It keeps the centres that
 * lie inside by barycentric sign and writes the colour wherever the interpolated 1/depth beats the
 * stored value.
 */
#include "tools/capture/rasterizer.h"

#include <algorithm>
#include <cmath>

namespace {

// Depth along the viewing axis that every corner of a drawn triangle must exceed; this also keeps
// q[2] in project well away from zero.
constexpr float kNearDepth = 0.05f;

// A vertex in pixel coordinates with its inverse depth.
struct ScreenVertex {
  double x, y, w;  // w = 1 / depth
};

// Projects in double precision; drawMesh only passes points deeper than kNearDepth, so the
// divisions stay finite.
ScreenVertex project(const Camera& camera, const Vec3& p) {
  double q[3];
  for (int r = 0; r < 3; ++r)
    q[r] = static_cast<double>(camera.P(r, 0)) * p[0] + static_cast<double>(camera.P(r, 1)) * p[1] +
           static_cast<double>(camera.P(r, 2)) * p[2] + static_cast<double>(camera.P(r, 3));
  // P = K [R | -R C] with K(2, 2) = 1, so q[2] is the depth along the viewing direction.
  return ScreenVertex{q[0] / q[2], q[1] / q[2], 1.0 / q[2]};
}

// Twice the signed area of (a, b, p).
inline double edge(const ScreenVertex& a, const ScreenVertex& b, double px, double py) {
  // Cross product of b − a and p − a: its sign tells which side of the line a→b holds p, and it is
  // 0 on the line; a = (0, 0), b = (1, 0), p = (0, 1) gives 1.
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Only the upper end is clamped; negative components pass through.
Vec3 clampColor(const Vec3& c) { return Vec3(std::min(c[0], 1.0f), std::min(c[1], 1.0f), std::min(c[2], 1.0f)); }

}  // namespace

void clearTarget(RenderTarget& target, const Array2D<Vec3>& background) {
  target.color = background;
  // The buffer is reallocated only when the size changes, so repeated frames of one size reuse it.
  if (target.inverseDepth.width != background.width || target.inverseDepth.height != background.height)
    target.inverseDepth = Array2D<float>(background.width, background.height);
  for (int i = 0; i < target.inverseDepth.size(); ++i) target.inverseDepth[i] = 0.0f;
}

Vec3 shadeVertex(const Vec3& baseColor, const Vec3& position, const Vec3& normal, const Vec3& cameraCentre) {
  const Vec3 key = normalize(Vec3(0.3f, 0.8f, 0.5f));
  const Vec3 toCamera = normalize(cameraCentre - position);
  // Surfaces turned away from a light get zero from it, not negative light; the weights 0.3 + 0.35
  // + 0.4 reach 1.05 at most, which clampColor caps.
  const float nKey = std::max(0.0f, dot(normal, key));
  const float nHead = std::max(0.0f, dot(normal, toCamera));
  const float light = 0.3f + 0.35f * nKey + 0.4f * nHead;
  return clampColor(baseColor * light);
}

void drawMesh(const Camera& camera, const std::vector<Vec3>& vertices, const std::vector<Vec3>& shadedColors,
              const std::vector<Vec3i>& triangles, RenderTarget& target) {
  const int width = target.color.width;
  const int height = target.color.height;
  // Third row of R, so dot(p − C, viewDirection) is p's depth, the same value as q[2] in project.
  const Vec3 viewDirection(camera.R(2, 0), camera.R(2, 1), camera.R(2, 2));
  for (const Vec3i& t : triangles) {
    const Vec3& a = vertices[t[0]];
    const Vec3& b = vertices[t[1]];
    const Vec3& c = vertices[t[2]];
    // Cull triangles behind the near plane and those facing away.
    bool inFront = true;
    for (const Vec3* p : {&a, &b, &c})
      if (dot(*p - camera.C, viewDirection) <= kNearDepth) inFront = false;
    if (!inFront) continue;
    // World-space back-face test: the normal (b − a) × (c − a) must point toward the camera
    // centre; edge-on triangles (product 0) are skipped too.
    if (dot(cross(b - a, c - a), camera.C - a) <= 0.0f) continue;

    const ScreenVertex s[3] = {project(camera, a), project(camera, b), project(camera, c)};
    const double area = edge(s[0], s[1], s[2].x, s[2].y);
    // A triangle with zero screen area has no inside, and skipping it also keeps the division
    // below finite.
    if (area == 0.0) continue;
    const double minX = std::min({s[0].x, s[1].x, s[2].x}), maxX = std::max({s[0].x, s[1].x, s[2].x});
    const double minY = std::min({s[0].y, s[1].y, s[2].y}), maxY = std::max({s[0].y, s[1].y, s[2].y});
    // Pixels whose centres x + 0.5 lie in [minX, maxX].
    const int x0 = std::max(0, static_cast<int>(std::ceil(minX - 0.5)));
    // Example: minX = 3.2 gives ceil(2.7) = 3, whose centre 3.5 ≥ 3.2; maxX = 7.4 gives floor(6.9)
    // = 6, since centre 7.5 is past it.
    const int x1 = std::min(width - 1, static_cast<int>(std::floor(maxX - 0.5)));
    const int y0 = std::max(0, static_cast<int>(std::ceil(minY - 0.5)));
    const int y1 = std::min(height - 1, static_cast<int>(std::floor(maxY - 0.5)));
    // The triangle is off-screen or falls between pixel centres.
    if (x0 > x1 || y0 > y1) continue;
    const double inv = 1.0 / area;
    const Vec3& ca = shadedColors[t[0]];
    const Vec3& cb = shadedColors[t[1]];
    const Vec3& cc = shadedColors[t[2]];
    for (int y = y0; y <= y1; ++y) {
      const double py = y + 0.5;
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5;
        // Barycentric weights of the screen triangle; all of one sign inside.
        const double l0 = edge(s[1], s[2], px, py) * inv;
        const double l1 = edge(s[2], s[0], px, py) * inv;
        const double l2 = edge(s[0], s[1], px, py) * inv;
        // Dividing by area makes the weights sum to 1 and all be non-negative inside, whatever the
        // screen winding; centres exactly on an edge are drawn.
        if (l0 < 0.0 || l1 < 0.0 || l2 < 0.0) continue;
        // 1 / depth is affine in screen space; attributes are interpolated as attribute / depth.
        const double w = l0 * s[0].w + l1 * s[1].w + l2 * s[2].w;
        float& zbuf = target.inverseDepth(x, y);
        // On equal depth the triangle drawn earlier keeps the pixel.
        if (w <= zbuf) continue;
        zbuf = static_cast<float>(w);
        // Each weight times its vertex's 1/depth, divided by w, so f0 + f1 + f2 = 1.
        const float f0 = static_cast<float>(l0 * s[0].w / w);
        const float f1 = static_cast<float>(l1 * s[1].w / w);
        const float f2 = static_cast<float>(l2 * s[2].w / w);
        target.color(x, y) = ca * f0 + cb * f1 + cc * f2;
      }
    }
  }
}
