#include "tracker/model/obj_mesh.h"

#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <istream>
#include <map>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "kernel/regular_file.h"
#include "tracker/model/obj_counts.h"
#include "tracker/model/obj_lines.h"
#include "tracker/model/obj_triangulate.h"

// Memory. tinyobjloader's whole-file reader keeps about 200 bytes per face (a vector per face, then
// the shapes' index lists, copied once more) and 1.9 KB per material, so a file of short face or
// "newmtl" lines grows a hundredfold in memory. This reader counts the file's lines first, in
// pieces of bounded size, and refuses counts that no body model has before anything is allocated
// for them; it then streams the file through the loader's line-by-line reader, which hands each
// vertex and face over as it is read and keeps nothing per face, into arrays sized from the counts
// (12 bytes per triangle, 24 with texture coordinates). Faces are triangulated one at a time as the
// whole-file reader would triangulate them; a face of four or more corners that names a vertex of a
// later line is cut once every vertex is read (its corners kept meanwhile, 12 bytes each), since its
// cut depends on the corners' positions.

namespace {

// Largest OBJ or material file read: far beyond a body mesh of the largest vertex count accepted.
constexpr int64_t kMaxObjFileSize = 4LL << 30;
constexpr int64_t kMaxMaterialFileSize = 64LL << 20;

// An input stream over a descriptor from its current position, reading at most limit bytes (the
// size the file had when it was opened) in chunks; shrunk is set when the file ends early.
struct DescriptorBuffer : std::streambuf {
  int fd;
  int64_t left;
  bool shrunk = false;
  std::vector<char> chunk = std::vector<char>(1 << 16);

  DescriptorBuffer(int fd, int64_t limit) : fd(fd), left(limit) {}

  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (left <= 0) return traits_type::eof();
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    const size_t got = readFull(fd, chunk.data(), want);
    if (got < want) shrunk = true;
    if (got == 0) return traits_type::eof();
    left -= static_cast<int64_t>(got);
    setg(chunk.data(), chunk.data(), chunk.data() + got);
    return traits_type::to_int_type(*gptr());
  }
};

// Closes a descriptor when the reader returns.
struct ClosingDescriptor {
  int fd;
  ~ClosingDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// Material files named by "mtllib", relative to the working folder, read only when regular and only
// while the files, records and lines they add stay within the bounds of a body model's materials.
// After the first refusal every later file is refused without a further message.
struct BoundedMaterialReader : tinyobj::MaterialReader {
  size_t files = 0;
  size_t materials = 0;
  size_t lines = 0;
  bool refused = false;
  const std::map<std::string, int>* names = nullptr;  // the loader's material names, once a file is read

  bool refuse(std::string* warn, const std::string& text) {
    refused = true;
    if (warn) *warn += text + "\n";
    return false;
  }

  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* records,
                  std::map<std::string, int>* nameMap, std::string* warn, std::string* err) override {
    if (refused) return false;
    if (++files > kMaxMaterialFiles)
      return refuse(warn, "Material file [ " + name + " ]: more than " + std::to_string(kMaxMaterialFiles) +
                              " material files are named");
    std::string text;
    const FileResult read = readRegularFile(name, kMaxMaterialFileSize, text);
    if (read.status != FileStatus::ok) {
      const std::string why = read.status == FileStatus::notRegular ? " is " + read.problem + ", not a regular file"
                                                                    : " cannot be read: " + read.problem;
      if (warn) *warn += "Material file [ " + name + " ]" + why + "\n";
      return false;
    }
    const MaterialCounts counts = countMaterialText(text);
    if (counts.tooLongLine)
      return refuse(warn, "Material file [ " + name + " ]: line " + std::to_string(counts.tooLongLine) +
                              " is longer than " + std::to_string(kMaxObjLineLength) + " characters");
    materials += counts.materials;
    lines += counts.lines;
    if (materials > kMaxMaterials)
      return refuse(warn, "Material file [ " + name + " ]: more than " + std::to_string(kMaxMaterials) +
                              " materials (with the files read before it)");
    if (lines > kMaxMaterialLines)
      return refuse(warn, "Material file [ " + name + " ]: more than " + std::to_string(kMaxMaterialLines) +
                              " lines (with the files read before it)");
    TextBuffer buffer(text);
    std::istream stream(&buffer);
    tinyobj::LoadMtl(nameMap, records, &stream, warn, err);
    names = nameMap;
    return true;
  }
};

// One corner of a face as the file gives it, its indices resolved: 0-based, -1 when absent.
struct Corner {
  int vertex, texcoord, normal;
};

// A face of four or more corners that names a vertex of a later line: its triangles' places in the
// mesh's faces are held by placeholders until every vertex is read.
struct LaterFace {
  size_t number;       // of the face, from 1
  size_t firstSlot;    // its first placeholder in faces; it has corners - 2 of them
  size_t firstCorner;  // in ObjReader::laterCorners
  int corners;
};

// The placeholder of a triangle not cut yet; left over where a cut makes fewer triangles.
const Vec3i kNoTriangle(-1, -1, -1);

// The mesh being read, filled by the loader's callbacks. The first fault found stops all further
// filling; its text is in problem.
struct ObjReader {
  ObjCounts counts;  // what the file held when counted: the arrays never grow past it
  const BoundedMaterialReader* materialReader = nullptr;
  std::vector<Vec3> vertices;
  std::vector<Vec2> texcoords;
  size_t normals = 0;
  std::vector<Vec3i> faces;
  std::vector<Vec3i> texcoordFaces;  // beside faces while every corner so far has a texture coordinate
  bool everyCornerTextured = true;
  int greatestVertex = -1, greatestTexcoord = -1, greatestNormal = -1;
  size_t faceNumber = 0;  // of the face being read, from 1
  std::string problem;
  std::vector<Corner> corners;  // of the face being read
  std::vector<Vec3> positions;
  std::vector<Vec3i> triangles;
  std::vector<LaterFace> laterFaces;
  std::vector<Corner> laterCorners;

  bool fail(const std::string& text) {
    if (problem.empty()) problem = text;
    return false;
  }
  bool changed() { return fail("it changed while it was read"); }
  // A fault of the face numbered number.
  bool failFace(size_t number, const std::string& text) { return fail("face " + std::to_string(number) + " " + text); }
  // The face being read holds more than the count before parsing allowed for.
  bool faceChanged() {
    return failFace(faceNumber, "holds more corners than were counted: the file changed while it was read");
  }
  // Whether texcoordFaces is kept beside faces.
  bool keepsTexcoordFaces() const { return everyCornerTextured && counts.texcoords > 0; }

  void addFace(const tinyobj::index_t* indices, int count);
  // Cuts the faces that named later vertices into their places; false on a fault. Every vertex must
  // have been read and every corner's vertex must exist.
  bool cutLaterFaces();
};

// The loader's reading of an index: positive counts from 1, negative back from the end of what was
// read so far; 0 stands for "absent" (texture coordinates and normals) and is no vertex index.
int resolveIndex(int raw, size_t readSoFar) {
  if (raw > 0) return raw - 1;
  if (raw < 0) return static_cast<int>(readSoFar) + raw;
  return -1;
}

// The triangle t of a face's corners c: its vertices, and its texture coordinates.
Vec3i vertexTriangle(const Corner* c, const Vec3i& t) { return Vec3i(c[t[0]].vertex, c[t[1]].vertex, c[t[2]].vertex); }
Vec3i texcoordTriangle(const Corner* c, const Vec3i& t) {
  return Vec3i(c[t[0]].texcoord, c[t[1]].texcoord, c[t[2]].texcoord);
}

void ObjReader::addFace(const tinyobj::index_t* indices, int count) {
  ++faceNumber;
  if (count < 3) {
    failFace(faceNumber, "has " + std::to_string(count) + " corners; a face needs at least 3");
    return;
  }
  if (static_cast<size_t>(count) > counts.mostCorners) {
    faceChanged();
    return;
  }
  corners.resize(static_cast<size_t>(count));
  bool namesLaterVertex = false;
  for (int c = 0; c < count; ++c) {
    const tinyobj::index_t& raw = indices[c];
    if (raw.vertex_index == 0) {
      failFace(faceNumber, "has a vertex index 0 (indices count from 1)");
      return;
    }
    Corner& corner = corners[c];
    corner.vertex = resolveIndex(raw.vertex_index, vertices.size());
    corner.texcoord = resolveIndex(raw.texcoord_index, texcoords.size());
    corner.normal = resolveIndex(raw.normal_index, normals);
    if (corner.vertex < 0) {
      failFace(faceNumber, "refers to a vertex before the first");
      return;
    }
    greatestVertex = std::max(greatestVertex, corner.vertex);
    greatestTexcoord = std::max(greatestTexcoord, corner.texcoord);
    greatestNormal = std::max(greatestNormal, corner.normal);
    if (static_cast<size_t>(corner.vertex) >= vertices.size()) namesLaterVertex = true;
    if (corner.texcoord < 0 && everyCornerTextured) {
      // The texture coordinates will be dropped (see loadObjMesh), and with them their faces.
      everyCornerTextured = false;
      std::vector<Vec3i>().swap(texcoordFaces);
    }
  }
  const size_t most = static_cast<size_t>(count) - 2;  // triangles the face can make
  if (faces.size() + most > counts.triangles) {
    faceChanged();
    return;
  }
  triangles.clear();
  if (count == 3) {
    triangles.push_back(Vec3i(0, 1, 2));
  } else if (namesLaterVertex) {
    // The whole-file reader, too, cuts its faces only after their vertices are read.
    laterFaces.push_back(LaterFace{faceNumber, faces.size(), laterCorners.size(), count});
    laterCorners.insert(laterCorners.end(), corners.begin(), corners.end());
    faces.insert(faces.end(), most, kNoTriangle);
    if (keepsTexcoordFaces()) texcoordFaces.insert(texcoordFaces.end(), most, kNoTriangle);
    return;
  } else {
    positions.resize(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) positions[c] = vertices[corners[c].vertex];
    if (!triangulateFace(positions.data(), count, triangles) || triangles.size() > most) {
      failFace(faceNumber, "cannot be cut into triangles");
      return;
    }
  }
  for (const Vec3i& t : triangles) {
    faces.push_back(vertexTriangle(corners.data(), t));
    if (keepsTexcoordFaces()) texcoordFaces.push_back(texcoordTriangle(corners.data(), t));
  }
}

bool ObjReader::cutLaterFaces() {
  const bool textured = keepsTexcoordFaces();
  bool leftOver = false;
  for (const LaterFace& face : laterFaces) {
    const Corner* c = &laterCorners[face.firstCorner];
    positions.resize(static_cast<size_t>(face.corners));
    for (int k = 0; k < face.corners; ++k) positions[k] = vertices[c[k].vertex];
    triangles.clear();
    const size_t most = static_cast<size_t>(face.corners) - 2;
    if (!triangulateFace(positions.data(), face.corners, triangles) || triangles.size() > most)
      return failFace(face.number, "cannot be cut into triangles");
    for (size_t i = 0; i < triangles.size(); ++i) {
      faces[face.firstSlot + i] = vertexTriangle(c, triangles[i]);
      if (textured) texcoordFaces[face.firstSlot + i] = texcoordTriangle(c, triangles[i]);
    }
    if (triangles.size() < most) leftOver = true;
  }
  if (leftOver) {
    // The placeholders of cuts that made fewer triangles are closed up, the file's order kept.
    size_t kept = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
      if (faces[f][0] < 0) continue;
      faces[kept] = faces[f];
      if (textured) texcoordFaces[kept] = texcoordFaces[f];
      ++kept;
    }
    faces.resize(kept);
    if (textured) texcoordFaces.resize(kept);
  }
  std::vector<LaterFace>().swap(laterFaces);
  std::vector<Corner>().swap(laterCorners);
  return true;
}

ObjReader& readerOf(void* data) { return *static_cast<ObjReader*>(data); }

void onVertex(void* data, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
  ObjReader& r = readerOf(data);
  if (!r.problem.empty()) return;
  if (r.vertices.size() == r.counts.vertices) {
    r.changed();
    return;
  }
  // A coordinate beyond float's range reads as infinite; no normal or fit can use it.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    r.fail("vertex " + std::to_string(r.vertices.size() + 1) + " is not finite");
    return;
  }
  r.vertices.push_back(Vec3(x, y, z));
}

void onTexcoord(void* data, tinyobj::real_t u, tinyobj::real_t v, tinyobj::real_t) {
  ObjReader& r = readerOf(data);
  if (!r.problem.empty()) return;
  if (r.texcoords.size() == r.counts.texcoords) {
    r.changed();
    return;
  }
  r.texcoords.push_back(Vec2(u, v));
}

void onNormal(void* data, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) { ++readerOf(data).normals; }

void onFace(void* data, tinyobj::index_t* indices, int count) {
  ObjReader& r = readerOf(data);
  if (r.problem.empty()) r.addFace(indices, count);
}

// "usemtl": the name is the first word after the keyword (as the whole-file reader takes it) and
// must be a material of the files read so far.
void onMaterial(void* data, const char* text, int) {
  ObjReader& r = readerOf(data);
  if (!r.problem.empty()) return;
  text += std::strspn(text, " \t");
  const std::string name(text, std::strcspn(text, " \t\r"));
  const std::map<std::string, int>* names = r.materialReader->names;
  if (!names || names->find(name) == names->end()) r.fail("material [ '" + name + "' ] not found in .mtl");
}

// A "g" line without a name, which the whole-file reader warns about.
void onGroup(void* data, const char**, int count) {
  if (count == 0) readerOf(data).fail("a group line without a name");
}

// loadObjMesh, except that the containers of the reader and of the loader throw std::bad_alloc when
// memory runs out.
TriangleMesh readObjMesh(const char* path, size_t maxVertices) {
  TriangleMesh mesh;
  FileResult opened;
  int64_t size = 0;
  const ClosingDescriptor file{openRegularFile(path, &size, &opened)};
  if (file.fd < 0) {
    if (opened.status == FileStatus::notRegular) {
      reportNotRegular(path, opened);
    } else {
      std::printf("Cannot open file [%s]: %s\n\n", path, opened.problem.c_str());
    }
    return mesh;
  }
  if (size > kMaxObjFileSize) {
    std::printf("%s: larger than %lld bytes\n", path, static_cast<long long>(kMaxObjFileSize));
    return mesh;
  }

  ObjReader reader;
  if (!countObjFile(file.fd, size, maxVertices, reader.counts)) {
    std::printf("%s: cannot be read whole\n", path);
    return mesh;
  }
  const std::string problem = objCountsProblem(reader.counts, maxVertices);
  if (!problem.empty()) {
    std::printf("%s: %s\n", path, problem.c_str());
    return mesh;
  }
  if (lseek(file.fd, 0, SEEK_SET) != 0) {
    std::printf("%s: cannot be read whole\n", path);
    return mesh;
  }

  BoundedMaterialReader materialReader;
  reader.materialReader = &materialReader;
  reader.vertices.reserve(reader.counts.vertices);
  reader.texcoords.reserve(reader.counts.texcoords);
  reader.faces.reserve(reader.counts.triangles);
  if (reader.counts.texcoords > 0) reader.texcoordFaces.reserve(reader.counts.triangles);
  tinyobj::callback_t callbacks;
  callbacks.vertex_cb = onVertex;
  callbacks.texcoord_cb = onTexcoord;
  callbacks.normal_cb = onNormal;
  callbacks.index_cb = onFace;
  callbacks.usemtl_cb = onMaterial;
  callbacks.group_cb = onGroup;
  DescriptorBuffer buffer(file.fd, size);
  std::istream stream(&buffer);
  std::string warn, err;
  const bool ok = tinyobj::LoadObjWithCallback(stream, callbacks, &reader, &materialReader, &warn, &err);
  const std::string message = warn + err;
  if (!message.empty()) {
    std::printf("%s\n", message.c_str());
    return mesh;
  }
  if (buffer.shrunk) reader.changed();
  if (!ok) return mesh;
  const size_t vertexCount = reader.vertices.size();
  const size_t texcoordCount = reader.texcoords.size();
  if (reader.problem.empty()) {
    if (reader.greatestVertex >= 0 && static_cast<size_t>(reader.greatestVertex) >= vertexCount) {
      reader.fail("a face refers to vertex " + std::to_string(reader.greatestVertex + 1) + " of " +
                  std::to_string(vertexCount));
    } else if (reader.greatestTexcoord >= 0 && static_cast<size_t>(reader.greatestTexcoord) >= texcoordCount) {
      reader.fail("a face refers to texture coordinate " + std::to_string(reader.greatestTexcoord + 1) + " of " +
                  std::to_string(texcoordCount));
    } else if (reader.greatestNormal >= 0 && static_cast<size_t>(reader.greatestNormal) >= reader.normals) {
      reader.fail("a face refers to normal " + std::to_string(reader.greatestNormal + 1) + " of " +
                  std::to_string(reader.normals));
    } else {
      reader.cutLaterFaces();
    }
  }
  if (!reader.problem.empty()) {
    std::printf("%s: %s\n", path, reader.problem.c_str());
    return mesh;
  }

  mesh.normals = computeVertexNormals(reader.vertices, reader.faces);
  mesh.colors.assign(vertexCount, Vec3(0.5f, 0.5f, 0.5f));
  // Texture coordinates are kept only when every corner has one (nothing in the system reads them).
  if (texcoordCount > 0 && reader.everyCornerTextured) {
    std::printf("loading texcoords\n");
    mesh.texcoords = std::move(reader.texcoords);
    mesh.texcoordFaces = std::move(reader.texcoordFaces);
  }
  mesh.faces = std::move(reader.faces);
  mesh.vertices = std::move(reader.vertices);
  return mesh;
}

}  // namespace

TriangleMesh loadObjMesh(const char* path, size_t maxVertices) {
  // Containers of the reader and of the loader, and the loader's streams, may throw; none escapes,
  // and the mesh of a read that threw is dropped whole.
  try {
    return readObjMesh(path, maxVertices);
  } catch (const std::bad_alloc&) {
    std::printf("%s: out of memory\n", path);
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", path, e.what());
  }
  return TriangleMesh();
}
