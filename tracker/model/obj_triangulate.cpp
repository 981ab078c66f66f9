#include "tracker/model/obj_triangulate.h"

#include <tiny_obj_loader.h>

#include <cstdio>
#include <istream>
#include <string>

#include "tracker/model/obj_lines.h"

namespace {

// Squared distance between two corners, summed in the loader's order (x, y, z) in single precision.
float squaredDistance(const Vec3& a, const Vec3& b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float dz = b[2] - a[2];
  return dx * dx + dy * dy + dz * dz;
}

// A face of five or more corners, triangulated by the loader itself: the corners become a small OBJ
// text (positions printed with 9 significant digits, which read back as the same floats) holding
// that one face. The positions read back are compared, so the loader decides on exactly ours. This is
// the whole-file reader's exact triangulation: its ear clipping reads nothing but the face's corner positions.
bool earClip(const Vec3* positions, int count, std::vector<Vec3i>& triangles) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 56 + 16);
  char line[96];
  for (int c = 0; c < count; ++c) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", static_cast<double>(positions[c][0]),
                  static_cast<double>(positions[c][1]), static_cast<double>(positions[c][2]));
    text += line;
  }
  text += "f";
  for (int c = 1; c <= count; ++c) text += " " + std::to_string(c);
  text += "\n";
  TextBuffer buffer(text);
  std::istream stream(&buffer);
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, nullptr, true) || !warn.empty() ||
      !err.empty() || attrib.vertices.size() != 3 * static_cast<size_t>(count))
    return false;
  for (int c = 0; c < count; ++c)
    for (int k = 0; k < 3; ++k)
      if (attrib.vertices[3 * c + k] != positions[c][k]) return false;
  const size_t first = triangles.size();
  for (const tinyobj::shape_t& shape : shapes) {
    const std::vector<tinyobj::index_t>& corners = shape.mesh.indices;
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
      const Vec3i t(corners[i].vertex_index, corners[i + 1].vertex_index, corners[i + 2].vertex_index);
      for (int k = 0; k < 3; ++k)
        if (t[k] < 0 || t[k] >= count) {
          triangles.resize(first);
          return false;
        }
      triangles.push_back(t);
    }
  }
  return true;
}

}  // namespace

bool triangulateFace(const Vec3* positions, int count, std::vector<Vec3i>& triangles) {
  if (count < 3) return false;
  if (count == 3) {
    triangles.push_back(Vec3i(0, 1, 2));
    return true;
  }
  if (count == 4) {
    if (squaredDistance(positions[0], positions[2]) < squaredDistance(positions[1], positions[3])) {
      triangles.push_back(Vec3i(0, 1, 2));
      triangles.push_back(Vec3i(0, 2, 3));
    } else {
      triangles.push_back(Vec3i(0, 1, 3));
      triangles.push_back(Vec3i(1, 2, 3));
    }
    return true;
  }
  return earClip(positions, count, triangles);
}
