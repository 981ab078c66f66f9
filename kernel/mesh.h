// Triangle mesh record, per-vertex normals and barycentric coordinates, in single precision.
#pragma once

#include <vector>

#include "kernel/vec.h"

// A triangle mesh as the OBJ loader delivers it. Indices are 0-based and not checked against the
// array sizes anywhere; a move leaves the source with six empty arrays.
struct TriangleMesh {
  std::vector<Vec3i> faces;          // corner indices into vertices, one triple per triangle
  std::vector<Vec3> vertices;        // positions
  std::vector<Vec3> normals;         // one unit normal per vertex
  std::vector<Vec3> colors;          // one RGB colour per vertex
  std::vector<Vec2> texcoords;       // (u, v) as read; empty when the file has none
  std::vector<Vec3i> texcoordFaces;  // corner indices into texcoords, per triangle; empty without texcoords

  TriangleMesh() = default;
  TriangleMesh(const TriangleMesh&) = delete;
  TriangleMesh& operator=(const TriangleMesh&) = delete;
  TriangleMesh(TriangleMesh&& o) noexcept;
  TriangleMesh& operator=(TriangleMesh&& o) noexcept;
  ~TriangleMesh() = default;
};

// One unit normal per vertex: the normalised plain sum of the unit normals (right-hand rule over the
// corner order) of the triangles around it. A zero-area triangle adds nothing; a vertex whose sum
// is zero (no triangle, or normals cancelling) gets (NaN, NaN, NaN).
std::vector<Vec3> computeVertexNormals(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& faces);

// Weights (u, v, w) of a, b, c with p = u a + v b + w c for p in the triangle's plane (a point off
// the plane gets those of its orthogonal projection); not clamped. Degenerate triangles give inf/NaN.
Vec3 barycentricCoordinates(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);
