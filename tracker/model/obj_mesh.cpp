#include "tracker/model/obj_mesh.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Largest vertex count accepted: keeps joints x vertices of a weight matrix within 32-bit counts.
constexpr size_t kMaxVertices = 50000000;

// Blanks tinyobjloader's skin-weight lines ("vw vertex joint weight ..."), keeping line numbers: the
// model file holds the weights, and the loader converts a joint id out of int's range undefinedly.
void blankSkinWeightLines(std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    size_t c = pos;
    while (c < end && (text[c] == ' ' || text[c] == '\t')) ++c;
    if (end - c >= 3 && text[c] == 'v' && text[c + 1] == 'w' && (text[c + 2] == ' ' || text[c + 2] == '\t'))
      text.replace(pos, end - pos, end - pos, ' ');
    pos = end + 1;
  }
}

}  // namespace

TriangleMesh loadObjMesh(const char* path) {
  TriangleMesh mesh;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::printf("Cannot open file [%s]\n\n", path);
    return mesh;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  blankSkinWeightLines(text);
  std::istringstream stream(text);
  tinyobj::MaterialFileReader materialReader("");  // material files named relative to the working folder
  const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &materialReader, true);
  const std::string message = warn + err;
  if (!message.empty()) {
    std::printf("%s\n", message.c_str());
    return mesh;
  }
  if (!ok) return mesh;

  const size_t vertexCount = attrib.vertices.size() / 3;
  const size_t texcoordCount = attrib.texcoords.size() / 2;
  if (vertexCount > kMaxVertices) {
    std::printf("%s: too many vertices (%zu)\n", path, vertexCount);
    return mesh;
  }
  size_t faceCount = 0;
  for (const tinyobj::shape_t& shape : shapes) faceCount += shape.mesh.num_face_vertices.size();

  std::vector<Vec3i> faces;
  std::vector<Vec3i> texcoordFaces;
  bool everyCornerTextured = true;
  faces.reserve(faceCount);
  if (texcoordCount > 0) texcoordFaces.reserve(faceCount);
  for (const tinyobj::shape_t& shape : shapes) {
    const std::vector<tinyobj::index_t>& corners = shape.mesh.indices;
    if (corners.size() != 3 * shape.mesh.num_face_vertices.size()) {
      std::printf("%s: shape \"%s\" has a face that is not a triangle\n", path, shape.name.c_str());
      return mesh;
    }
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
      int v[3], t[3];
      for (int c = 0; c < 3; ++c) {
        v[c] = corners[3 * f + c].vertex_index;
        t[c] = corners[3 * f + c].texcoord_index;
        if (v[c] < 0 || static_cast<size_t>(v[c]) >= vertexCount) {
          std::printf("%s: triangle %zu refers to a missing vertex\n", path, faces.size());
          return mesh;
        }
        // A corner without a texture coordinate (index -1) is allowed; one naming a coordinate
        // the file does not have is a broken reference.
        if (texcoordCount > 0 && t[c] >= 0 && static_cast<size_t>(t[c]) >= texcoordCount) {
          std::printf("%s: triangle %zu refers to a missing texture coordinate\n", path, faces.size());
          return mesh;
        }
        if (t[c] < 0) everyCornerTextured = false;
      }
      faces.push_back(Vec3i(v[0], v[1], v[2]));
      if (texcoordCount > 0) texcoordFaces.push_back(Vec3i(t[0], t[1], t[2]));
    }
  }
  // Texture coordinates are kept only when every corner has one (nothing in the system reads them).
  const bool keepTexcoords = texcoordCount > 0 && everyCornerTextured;

  std::vector<Vec3> vertices(vertexCount);
  for (size_t i = 0; i < vertexCount; ++i)
    vertices[i] = Vec3(attrib.vertices[3 * i], attrib.vertices[3 * i + 1], attrib.vertices[3 * i + 2]);
  if (keepTexcoords) {
    std::printf("loading texcoords\n");
    mesh.texcoords.resize(texcoordCount);
    for (size_t i = 0; i < texcoordCount; ++i)
      mesh.texcoords[i] = Vec2(attrib.texcoords[2 * i], attrib.texcoords[2 * i + 1]);
    mesh.texcoordFaces = std::move(texcoordFaces);
  }
  mesh.normals = computeVertexNormals(vertices, faces);
  mesh.colors.assign(vertexCount, Vec3(0.5f, 0.5f, 0.5f));
  mesh.faces = std::move(faces);
  mesh.vertices = std::move(vertices);
  return mesh;
}
