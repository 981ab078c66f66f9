/*
 * Moves triangle meshes field by field and derives per-vertex normals and barycentric coordinates.
 * Either move leaves the source with all six vectors empty. Vertex normals come from unit face
 * normals, summed at each corner and then normalised. Barycentric coordinates come from the dot
 * products of the triangle's edges.
 */
#include "kernel/mesh.h"

#include <cmath>
#include <utility>

namespace {

// Moves from into to and leaves from empty, whatever the allocator does with moved-from vectors.
template <class T>
void takeOver(std::vector<T>& to, std::vector<T>& from) {
  to = std::move(from);
  from.clear();
}

bool isFinite(const Vec3& v) { return std::isfinite(v.e[0]) && std::isfinite(v.e[1]) && std::isfinite(v.e[2]); }

}  // namespace

TriangleMesh::TriangleMesh(TriangleMesh&& o) noexcept
    : faces(std::move(o.faces)),
      vertices(std::move(o.vertices)),
      normals(std::move(o.normals)),
      colors(std::move(o.colors)),
      texcoords(std::move(o.texcoords)),
      texcoordFaces(std::move(o.texcoordFaces)) {
  o.faces.clear();
  o.vertices.clear();
  o.normals.clear();
  o.colors.clear();
  o.texcoords.clear();
  o.texcoordFaces.clear();
}

TriangleMesh& TriangleMesh::operator=(TriangleMesh&& o) noexcept {
  // Without this check a self-move would clear every vector through takeOver and lose the mesh.
  if (this == &o) return *this;
  takeOver(faces, o.faces);
  takeOver(vertices, o.vertices);
  takeOver(normals, o.normals);
  takeOver(colors, o.colors);
  takeOver(texcoords, o.texcoords);
  takeOver(texcoordFaces, o.texcoordFaces);
  return *this;
}

std::vector<Vec3> computeVertexNormals(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& faces) {
  std::vector<Vec3> faceNormals(faces.size());
  std::vector<Vec3> result(vertices.size(), Vec3(0.0f, 0.0f, 0.0f));
  for (size_t f = 0; f < faces.size(); ++f) {
    const Vec3& a = vertices[faces[f].e[0]];
    const Vec3 e1 = vertices[faces[f].e[1]] - a;
    const Vec3 e2 = vertices[faces[f].e[2]] - a;
    const Vec3 n(e1.e[1] * e2.e[2] - e1.e[2] * e2.e[1], e1.e[2] * e2.e[0] - e1.e[0] * e2.e[2],
                 e1.e[0] * e2.e[1] - e1.e[1] * e2.e[0]);
    // The cross product's length is twice the triangle's area, so dividing it out makes each face
    // add equally to its corners, whatever its size.
    const float s = 1.0f / std::sqrt(n.e[0] * n.e[0] + n.e[1] * n.e[1] + n.e[2] * n.e[2]);
    const Vec3 unit(n.e[0] * s, n.e[1] * s, n.e[2] * s);
    // A zero-area triangle has no direction: 0 * inf would make its corners' normals NaN, so it
    // adds nothing instead (so does a triangle whose normal is not finite for any other reason).
    faceNormals[f] = isFinite(unit) ? unit : Vec3(0.0f, 0.0f, 0.0f);
  }
  // Each face adds its unit normal once at each of its three corners; the sums are normalised in
  // the next loop.
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) result[faces[f].e[k]] += faceNormals[f];
  for (Vec3& v : result) {
    const float s = 1.0f / std::sqrt(v.e[0] * v.e[0] + v.e[1] * v.e[1] + v.e[2] * v.e[2]);
    v = Vec3(v.e[0] * s, v.e[1] * s, v.e[2] * s);
  }
  return result;
}

Vec3 barycentricCoordinates(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a;
  const Vec3 ac = c - a;
  const Vec3 ap = p - a;
  const float d00 = dot(ab, ab);
  const float d01 = dot(ab, ac);
  const float d11 = dot(ac, ac);
  const float d20 = dot(ap, ab);
  const float d21 = dot(ap, ac);
  // r is the reciprocal of the edges' Gram determinant, which is 0 when a, b and c are collinear.
  // For p = a, d20 = d21 = 0, so v = w = 0 and u = 1.
  const float r = 1.0f / (d11 * d00 - d01 * d01);
  const float v = (d20 * d11 - d21 * d01) * r;
  const float w = (d21 * d00 - d20 * d01) * r;
  const float u = (1.0f - v) - w;
  return Vec3(u, v, w);
}
