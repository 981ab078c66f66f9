#include "tracker/model/obj_mesh.h"

#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "kernel/regular_file.h"

namespace {

// Largest OBJ or material file read: far beyond a body mesh of the largest vertex count accepted.
constexpr int64_t kMaxObjFileSize = 4LL << 30;
constexpr int64_t kMaxMaterialFileSize = 64LL << 20;

// An input stream over text held in memory, without a copy of it.
struct TextBuffer : std::streambuf {
  explicit TextBuffer(std::string& text) { setg(&text[0], &text[0], &text[0] + text.size()); }
};

// Counts the lines that tinyobjloader reads as vertex positions (blanks, then "v" and a blank),
// reading the file only until the count passes limit; false when it does or the file cannot be read.
bool vertexLinesWithin(const std::string& path, size_t limit) {
  const int fd = openRegularFile(path, nullptr, nullptr);
  if (fd < 0) return true;  // the whole read reports it
  enum { lineStart, afterV, inLine } state = lineStart;
  size_t count = 0;
  char buffer[1 << 16];
  size_t n = 0;
  while (count <= limit && (n = readFull(fd, buffer, sizeof buffer)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      const bool blank = c == ' ' || c == '\t';
      if (c == '\n' || c == '\r') {
        state = lineStart;
      } else if (state == lineStart) {
        state = blank ? lineStart : c == 'v' ? afterV : inLine;
      } else if (state == afterV) {
        count += blank ? 1 : 0;
        state = inLine;
      }
    }
    if (n < sizeof buffer) break;
  }
  close(fd);
  return count <= limit;
}

// Material files named by "mtllib", relative to the working folder, read only when regular.
struct RegularMaterialReader : tinyobj::MaterialReader {
  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* names, std::string* warn, std::string* err) override {
    std::string text;
    const FileResult read = readRegularFile(name, kMaxMaterialFileSize, text);
    if (read.status != FileStatus::ok) {
      const std::string why = read.status == FileStatus::notRegular ? " is " + read.problem + ", not a regular file"
                                                                    : " cannot be read: " + read.problem;
      if (warn) *warn += "Material file [ " + name + " ]" + why + "\n";
      return false;
    }
    TextBuffer buffer(text);
    std::istream stream(&buffer);
    tinyobj::LoadMtl(names, materials, &stream, warn, err);
    return true;
  }
};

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

TriangleMesh loadObjMesh(const char* path, size_t maxVertices) {
  TriangleMesh mesh;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  if (!vertexLinesWithin(path, maxVertices)) {
    std::printf("%s: too many vertices (more than %zu)\n", path, maxVertices);
    return mesh;
  }
  std::string text;
  const FileResult read = readRegularFile(path, kMaxObjFileSize, text);
  if (read.status == FileStatus::notRegular) {
    reportNotRegular(path, read);
    return mesh;
  }
  if (read.status != FileStatus::ok) {
    std::printf("Cannot open file [%s]: %s\n\n", path, read.problem.c_str());
    return mesh;
  }
  blankSkinWeightLines(text);
  TextBuffer buffer(text);
  std::istream stream(&buffer);
  RegularMaterialReader materialReader;
  bool ok = false;
  try {
    ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &materialReader, true);
  } catch (const std::exception& e) {  // the loader's containers and streams may throw; none escapes
    std::printf("%s: %s\n", path, e.what());
    return mesh;
  }
  const std::string message = warn + err;
  if (!message.empty()) {
    std::printf("%s\n", message.c_str());
    return mesh;
  }
  if (!ok) return mesh;

  const size_t vertexCount = attrib.vertices.size() / 3;
  const size_t texcoordCount = attrib.texcoords.size() / 2;
  if (vertexCount > maxVertices) {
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
