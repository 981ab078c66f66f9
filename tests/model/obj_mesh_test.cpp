// The OBJ reader against tinyobjloader's whole-file reader on sound meshes of many shapes, and its
// refusal of counts that no body mesh has.
#include "tracker/model/obj_mesh.h"

#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "model_files.h"
#include "tracker/model/obj_counts.h"

namespace {

// What tinyobjloader's whole-file reader makes of a file, triangulated: every shape's faces in
// order, as the loader's own whole-file reader triangulates them.
struct WholeFileMesh {
  // True only when LoadObj returned true.
  bool ok = false;
  // Takes both warnings and errors, since the same string is passed for each, so an empty message
  // means neither was reported.
  std::string message;
  // Flat arrays as tinyobjloader keeps them: x, y, z per vertex and u, v per texture coordinate.
  // The comparisons index them as 3v+k and 2t+k.
  std::vector<float> vertices, texcoords;
  // Zero-based indices as tinyobjloader hands them over, one Vec3i per triangle, for vertices and
  // for texture coordinates alike.
  std::vector<Vec3i> faces, texcoordFaces;
};

WholeFileMesh readWhole(const std::string& path) {
  WholeFileMesh m;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  // The last argument asks LoadObj to triangulate. No material base folder is given, so the mtllib
  // lines in the cases carry the full paths that folder().write returns.
  m.ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &m.message, &m.message, path.c_str(), nullptr, true);
  m.vertices = attrib.vertices;
  m.texcoords = attrib.texcoords;
  for (const tinyobj::shape_t& shape : shapes) {
    const std::vector<tinyobj::index_t>& c = shape.mesh.indices;
    // Triangulated indices come in threes; the i + 2 guard drops any incomplete trailing group
    // rather than reading past the end. All shapes are appended in file order.
    for (size_t i = 0; i + 2 < c.size(); i += 3) {
      m.faces.push_back(Vec3i(c[i].vertex_index, c[i + 1].vertex_index, c[i + 2].vertex_index));
      m.texcoordFaces.push_back(Vec3i(c[i].texcoord_index, c[i + 1].texcoord_index, c[i + 2].texcoord_index));
    }
  }
  return m;
}

// "v x y z" lines for points.
std::string vertexLines(const std::vector<Vec3>& points) {
  std::string s;
  char line[96];
  for (const Vec3& p : points) {
    // %.9g writes enough digits for a float to read back to the same value, so both readers parse
    // identical numbers and the exact EXPECT_EQ comparisons hold.
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p[0], p[1], p[2]);
    s += line;
  }
  return s;
}

// "f first first+1 ... first+count-1".
std::string faceLine(int first, int count) {
  // Indices are one-based as in OBJ: faceLine(7, 5) gives "f 7 8 9 10 11".
  std::string s = "f";
  for (int i = 0; i < count; ++i) s += " " + std::to_string(first + i);
  return s + "\n";
}

std::string repeated(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

// A function-local static, so one temporary folder serves every test in this file and lasts until
// the program ends. Each case rewrites the same file names, such as sound.obj and counts.obj.
TempDir& folder() {
  static TempDir dir("obj_mesh_test_");
  return dir;
}

TEST(ObjMesh, SoundShapesReadAsTheWholeFileReaderReadsThem) {
  // The blank line between materials and the texture map line are there so the material reader
  // meets more than bare newmtl lines.
  const std::string mtlA = folder().write("a.mtl", "newmtl skin\nKd 0.8 0.6 0.5\n\nnewmtl cloth\nKd 0.1 0.1 0.4\n");
  const std::string mtlB = folder().write("b.mtl", "# shared\nnewmtl hair\nNs 10\nmap_Kd hair.png\n");
  std::vector<Vec3> circle;
  // 256 points on a circle at height 0.3 give the face of 256 corners, the largest the reader
  // accepts.
  for (int i = 0; i < 256; ++i) {
    const double a = 2 * M_PI * i / 256;
    circle.push_back(Vec3(static_cast<float>(std::cos(a)), 0.3f, static_cast<float>(std::sin(a))));
  }
  // Faces of more than four corners, in three planes: an L-shaped hexagon (one reflex corner), a
  // concave "arrow" pentagon standing in the y-z plane, and a tilted convex pentagon.
  const std::string polygons =
      vertexLines({Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2, 1, 0), Vec3(1, 1, 0), Vec3(1, 2, 0), Vec3(0, 2, 0)}) +
      vertexLines({Vec3(0, 0, 0), Vec3(0, 2, 0), Vec3(0, 2, 2), Vec3(0, 1.2f, 0.7f), Vec3(0, 0, 2)}) +
      vertexLines({Vec3(0, 0, 0), Vec3(1, 0.2f, 0.3f), Vec3(1.4f, 1, 0.8f), Vec3(0.6f, 1.6f, 0.9f),
                   Vec3(-0.3f, 0.9f, 0.2f)}) +
      faceLine(1, 6) + faceLine(7, 5) + faceLine(12, 5);
  // Faces that name vertices of later lines, which the whole-file reader cuts once it has read them:
  // an L-shaped hexagon, a self-crossing pentagon of which the ear clipping keeps one triangle, and
  // a quad, with a triangle cut at once between them and faces with relative indices in a later
  // group.
  const std::string laterVertices =
      vertexLines({Vec3(0, 0, 0), Vec3(2, 0, 0)}) + faceLine(1, 6) + faceLine(7, 5) + "f 3 12 13 4\n" +
      vertexLines({Vec3(2, 1, 0), Vec3(1, 1, 0), Vec3(1, 2, 0), Vec3(0, 2, 0)}) + "f 1 2 3\n" +
      vertexLines({Vec3(2, 2, 1), Vec3(3, -1, 1), Vec3(-2, 2, 1), Vec3(2, 0, 1), Vec3(1, 2, 1)}) +
      vertexLines({Vec3(4, 0.5f, 0), Vec3(3, 2, 0)}) + "g second\nf -1 -2 -3\nf 1 2 3 4\n";
  struct Case {
    const char* what;
    std::string text;
    // When true, the reader must print the texture-coordinate notice and its texture data must
    // match; when false, it must keep none.
    bool texcoords;  // kept: every corner has one
  } cases[] = {
      {"triangles", tetrahedronObj(), false},
      // Quads whose diagonal 0-2 is shorter, longer, and as long as 1-3 (a square).
      {"quads",
       vertexLines({Vec3(0, 0, 0), Vec3(1, -1, 0), Vec3(2, 0, 0), Vec3(1, 3, 0), Vec3(0, 0, 1), Vec3(1, -3, 1),
                    Vec3(2, 0, 1), Vec3(1, 1, 1), Vec3(0, 0, 2), Vec3(1, 0, 2), Vec3(1, 1, 2), Vec3(0, 1, 2)}) +
           "f 1 2 3 4\nf 5 6 7 8\nf 9 10 11 12\n",
       false},
      {"concave and tilted faces of 5 and 6 corners", polygons, false},
      {"a face of 256 corners (the most allowed)", vertexLines(circle) + faceLine(1, 256), false},
      {"texture coordinates and normals on every corner, relative indices",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
       "f 1/1/1 2/2/1 3/3/1 4/4/1\nv 0 0 1\nvt 0.5 0.5\nf -1/-1/-1 -5/-4/1 -4/-3/1\nf 5/5 4/4 3/3\n",
       true},
      {"some corners without texture coordinates",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf 1//1 3//1 4//1\n", false},
      {"materials of two files, groups and objects",
       "mtllib " + mtlA + "\nmtllib " + mtlB + "\n" + tetrahedronObj().substr(0, 32) +
           "o body\ng torso\nusemtl skin\nf 1 3 2\nusemtl cloth  \nf 1 2 4\ng head hair\nusemtl hair\n"
           "f 1 4 3\no rest\nusemtl skin\nf 2 3 4\n",
       false},
      {"vertex colours, CRLF line ends, comments, skin weights and smoothing groups",
       "# made by hand\r\nv 0 0 0 1 0 0\r\nv 1 0 0 0 1 0\r\nv 0 1 0 0 0 1\r\n  v 0 0 1\r\nvw 0 1 0.5 2 0.5\r\n"
       "s 1\r\nf 1 3 2\r\n\tf 1 2 4\r\ns off\r\nf 1 4 3\r\nf 2 3 4",
       false},
      {"a triangle naming a vertex that follows it", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", false},
      {"a quad naming a vertex that follows it", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 4\nv 1 1.5 0\n", false},
      {"faces of 4, 5 and 6 corners naming vertices that follow them, between faces cut at once", laterVertices,
       false},
      {"a textured quad naming vertices that follow it",
       "v 0 0 0\nv 1 0 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\nv 1 1 0\nv 0 1.2 0\nf 1/1 3/3 4/4\n",
       true},
      {"a textured quad naming a vertex that follows it, then a corner without texture coordinates",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\nv 0 1.2 0\nf 1/1 3 4/4\n",
       false},
      {"four triangles per vertex (the most allowed)", tetrahedronObj() + repeated("f 1 2 3\n", 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case overwrites the same file, so only one case's text exists at a time.
    const std::string path = folder().write("sound.obj", c.text);
    const WholeFileMesh whole = readWhole(path);
    // A case counts as sound only if the whole-file reader loads it with no warning and no error.
    ASSERT_TRUE(whole.ok && whole.message.empty()) << whole.message;
    ::testing::internal::CaptureStdout();
    const TriangleMesh mesh = loadObjMesh(path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Apart from the texture-coordinate notice, the reader must print nothing for a sound file.
    EXPECT_EQ(out, c.texcoords ? "loading texcoords\n" : "");
    // Each of the reader's vertices corresponds to three floats of the flat array.
    ASSERT_EQ(mesh.vertices.size() * 3, whole.vertices.size());
    for (size_t v = 0; v < mesh.vertices.size(); ++v)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.vertices[v][k], whole.vertices[3 * v + k]);
    // Stops a case from passing by both readers producing no faces.
    ASSERT_FALSE(whole.faces.empty());
    // The counts must match triangle for triangle, including the faces the whole-file reader cuts,
    // such as the self-crossing pentagon that leaves one triangle.
    ASSERT_EQ(mesh.faces.size(), whole.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.faces[f][k], whole.faces[f][k]) << "triangle " << f;
    if (c.texcoords) {
      ASSERT_EQ(mesh.texcoords.size() * 2, whole.texcoords.size());
      for (size_t t = 0; t < mesh.texcoords.size(); ++t)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(mesh.texcoords[t][k], whole.texcoords[2 * t + k]);
      ASSERT_EQ(mesh.texcoordFaces.size(), whole.texcoordFaces.size());
      for (size_t f = 0; f < mesh.texcoordFaces.size(); ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.texcoordFaces[f][k], whole.texcoordFaces[f][k]);
    } else {
      EXPECT_TRUE(mesh.texcoords.empty());
      EXPECT_TRUE(mesh.texcoordFaces.empty());
    }
    // One normal and one colour per vertex are required in every case, even for files with no vn
    // lines or vertex colours.
    EXPECT_EQ(mesh.normals.size(), mesh.vertices.size());
    EXPECT_EQ(mesh.colors.size(), mesh.vertices.size());
  }
}

TEST(ObjMesh, CountsNoBodyMeshHasAreRefusedWithTheReason) {
  std::string manyMaterials;
  for (int m = 0; m < 4097; ++m) manyMaterials += "newmtl m" + std::to_string(m) + "\n";
  const std::string materials4097 = folder().write("m4097.mtl", manyMaterials);
  // rfind finds the start of the last "newmtl m4096" line, so the cut text holds m0 to m4095,
  // exactly 4096 materials.
  const std::string materials4096 = folder().write("m4096.mtl", manyMaterials.substr(0, manyMaterials.rfind("newmtl")));
  // The newmtl line plus 65536 Ka lines makes 65537 lines.
  const std::string manyLines = folder().write("lines.mtl", "newmtl skin\n" + repeated("Ka 1 1 1\n", 65536));
  const std::string longLine = folder().write("long.mtl", "newmtl " + std::string(70000, 'a') + "\n");
  const std::string oneMaterial = folder().write("one.mtl", "newmtl m\n");
  // A line of names is tried in turn until one reads: here none does.
  std::string seventeenFiles = "mtllib";
  // No write in this file creates these names, so every one of the 17 fails to open. The expected
  // message names the 17th.
  for (int f = 0; f < 17; ++f) seventeenFiles += " " + folder().file("missing" + std::to_string(f) + ".mtl");
  std::vector<Vec3> ring;
  for (int i = 0; i < 300; ++i) ring.push_back(Vec3(std::cos(0.02f * i), 0, std::sin(0.02f * i)));

  struct Case {
    const char* what;
    std::string text;
    // Passed to loadObjMesh as the vertex limit; 3 makes the 4-vertex tetrahedron too large.
    size_t maxVertices;
    const char* message;  // part of what is printed; "" for a mesh that loads
  } cases[] = {
      {"more triangles than four per vertex", tetrahedronObj() + repeated("f 1 2 3\n", 13), kMaxObjVertices,
       "its faces make 17 triangles for 4 vertices, more than the 4 per vertex"},
      {"quads: more triangles than four per vertex", tetrahedronObj() + repeated("f 1 2 3 4\n", 7), kMaxObjVertices,
       "18 triangles for 4 vertices"},
      {"a face of more corners than the mesh has vertices", tetrahedronObj() + "f 1 2 3 4 1\n", kMaxObjVertices,
       "the face on line 9 has 5 corners, more than the 4 a face of this mesh may have"},
      {"a face of 257 corners", vertexLines(ring) + faceLine(1, 257), kMaxObjVertices,
       "the face on line 301 has 257 corners, more than the 256"},
      {"a face of two corners", tetrahedronObj() + "f 1 2\n", kMaxObjVertices,
       "the face on line 9 has 2 corners; a face needs at least 3"},
      {"a face of no corners", tetrahedronObj() + "f  \n", kMaxObjVertices, "the face on line 9 has 0 corners"},
      {"faces without vertices", "f 1 2 3\n", kMaxObjVertices, "1 faces but no vertices"},
      {"more vertices than the model file holds rows for", tetrahedronObj(), 3, "too many vertices (more than 3)"},
      {"a line of 70000 characters", tetrahedronObj() + "# " + std::string(70000, 'x') + "\n", kMaxObjVertices,
       "line 9 is longer than 65536 characters"},
      {"17 mtllib lines", repeated("mtllib " + materials4096 + "\n", 17) + tetrahedronObj(), kMaxObjVertices,
       "17 mtllib lines, more than 16"},
      {"17 material files", seventeenFiles + "\n" + tetrahedronObj(), kMaxObjVertices,
       "missing16.mtl ]: more than 16 material files are named"},
      {"4097 materials", "mtllib " + materials4097 + "\n" + tetrahedronObj(), kMaxObjVertices,
       "more than 4096 materials"},
      {"4097 materials in two files", "mtllib " + materials4096 + "\nmtllib " + oneMaterial + "\n" + tetrahedronObj(),
       kMaxObjVertices, "one.mtl ]: more than 4096 materials (with the files read before it)"},
      {"4096 materials", "mtllib " + materials4096 + "\n" + tetrahedronObj(), kMaxObjVertices, ""},
      {"65537 material lines", "mtllib " + manyLines + "\n" + tetrahedronObj(), kMaxObjVertices,
       "more than 65536 lines"},
      {"a material line of 70000 characters", "mtllib " + longLine + "\n" + tetrahedronObj(), kMaxObjVertices,
       "line 1 is longer than 65536 characters"},
      {"a coordinate beyond float's range", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n", kMaxObjVertices,
       "vertex 2 is not finite"},
      {"vertex index 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", kMaxObjVertices, "face 1 has a vertex index 0"},
      {"a relative index before the first vertex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n", kMaxObjVertices,
       "face 1 refers to a vertex before the first"},
      {"a quad naming a vertex that never comes", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 5\n", kMaxObjVertices,
       "a face refers to vertex 5 of 4"},
      {"a normal index past the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n", kMaxObjVertices,
       "a face refers to normal 2 of 1"},
      {"a material that no file defines", "mtllib " + oneMaterial + "\n" + tetrahedronObj() +
                                               "usemtl skin\nf 1 2 3\n", kMaxObjVertices,
       "material [ 'skin' ] not found"},
      {"a group line without a name", tetrahedronObj() + "g \n", kMaxObjVertices, "a group line without a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder().write("counts.obj", c.text);
    ::testing::internal::CaptureStdout();
    const TriangleMesh mesh = loadObjMesh(path.c_str(), c.maxVertices);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The one case that must load, with 4096 materials: it prints nothing and keeps the
    // tetrahedron's 4 vertices.
    if (*c.message == '\0') {
      EXPECT_EQ(out, "");
      EXPECT_EQ(mesh.vertices.size(), 4u);
      continue;
    }
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A refusal names the OBJ file, or, for problems inside a material file, says "Material file".
    EXPECT_TRUE(out.find(path) != std::string::npos || out.find("Material file") != std::string::npos) << out;
    // A refused file yields no vertices and no faces rather than part of a mesh.
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.faces.empty());
  }
}

// The counts taken before parsing see lines as the loader does: its line ends, keywords and corners.
TEST(ObjCounts, LinesAreClassifiedAsTheLoaderReadsThem) {
  struct Case {
    const char* what;
    std::string text;
    // In the line-end case, "\n\r" counts as two line ends, so "f 1 2 3" still stands on a line of
    // its own. "x//y" counts as a corner, giving 5. "1/2/3/4" splits into "1/2/3" and "/4", so "f
    // 1/2/3/4 5" has 3 corners and 1 triangle, hence 3 + 1. In the NUL case, the text after the
    // NUL is ignored, leaving 3 corners.
    size_t vertices, texcoords, faces, triangles, mostCorners;
  } cases[] = {
      {"vertices, texture coordinates and normals", "v 0 0 0\nvt 0 0\nvn 0 0 1\nvt 1 1\n v\t1 2 3\n", 2, 2, 0, 0, 0},
      {"words that only start like keywords", "vertex 1\nvtx 2\nvn\nv\nface 1 2 3\nf\n#v 1 2 3\nvw 1 0 1\n", 0, 0, 0, 0,
       0},
      {"\\r, \\r\\n and \\n end lines", "v 0 0 0\rv 1 0 0\r\nv 0 1 0\n\rf 1 2 3", 3, 0, 1, 1, 3},
      {"corners of every form", "f 1 2/3 4//5 6/7/8\tx//y \r\nf 1/2/3/4 5\n", 0, 0, 2, 3 + 1, 5},
      {"a NUL ends a line's text", std::string("f 1 2 3\0 4 5\n", 13), 0, 0, 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder().write("lines.obj", c.text);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ObjCounts counts;
    // The counter is given the open descriptor and the number of bytes written, and must accept
    // every case.
    EXPECT_TRUE(countObjFile(fileno(file), static_cast<int64_t>(c.text.size()), kMaxObjVertices, counts));
    std::fclose(file);
    EXPECT_EQ(counts.vertices, c.vertices);
    EXPECT_EQ(counts.texcoords, c.texcoords);
    EXPECT_EQ(counts.faces, c.faces);
    EXPECT_EQ(counts.triangles, c.triangles);
    EXPECT_EQ(counts.mostCorners, c.mostCorners);
  }
}

// The corners of each face line of text as tinyobjloader's line-by-line reader hands them over.
std::vector<std::vector<tinyobj::index_t>> facesAsTheLoaderReadsThem(const std::string& text) {
  std::vector<std::vector<tinyobj::index_t>> faces;
  tinyobj::callback_t callbacks;
  // A lambda without captures, since the callback fields hold plain function pointers. The list of
  // faces arrives through the user-data pointer passed below.
  callbacks.index_cb = [](void* data, tinyobj::index_t* indices, int count) {
    static_cast<std::vector<std::vector<tinyobj::index_t>>*>(data)->emplace_back(indices, indices + count);
  };
  std::istringstream stream(text);
  std::string warn, err;
  tinyobj::LoadObjWithCallback(stream, callbacks, &faces, nullptr, &warn, &err);
  return faces;
}

// Odd corner forms: the count taken before parsing agrees with the loader's own reading of the face,
// and the mesh read is the whole-file reader's, or, where a corner the loader reads names no vertex,
// the message names that face (never "the file changed").
TEST(ObjCounts, OddCornerFormsAreCountedAndReadAsTheLoaderReadsThem) {
  struct Case {
    const char* face;     // the last line of a file of four vertices, two normals and two texture coordinates
    const char* message;  // part of what the reader prints; "" when it reads a mesh
  } cases[] = {
      {"f 1//1/1 2//1 3//1", "face 1 has a vertex index 0"},  // "1//1" then "/1": a corner without a vertex
      {"f 1/1/1/1 2/1/1 3/1/1", "face 1 has a vertex index 0"},
      {"f 1//1//1 2//1 3//1", "face 1 has a vertex index 0"},
      {"f 1///2 2 3", "face 1 has a vertex index 0"},
      {"f /1/2 2 3 4", "face 1 has a vertex index 0"},
      {"f 1 / 2 3", "face 1 has a vertex index 0"},
      {"f 1/2//1 2/1 3/1", "face 1 has a vertex index 0"},
      {"f -1//-1/-1 -2 -3", "face 1 has a vertex index 0"},
      {"f x/y/z 1 2", "face 1 has a vertex index 0"},
      {"f 1/1/1 2/2/2 3/1/2 4/2/1", ""},
      {"f 1//2 2//1 3//2\t4//1", ""},
      {"f 1/2 2/1 3/2", ""},
      {"f 4 3 2 1", ""},
  };
  // Four vertices, two normals and two texture coordinates, so indices up to 4, 2 and 2 are valid.
  const std::string header = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 -1\nvt 0 0\nvt 1 1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    const std::string text = header + c.face + "\n";
    const std::vector<std::vector<tinyobj::index_t>> loaderFaces = facesAsTheLoaderReadsThem(text);
    // Each case's text holds exactly one face line, so the loader must report exactly one face.
    ASSERT_EQ(loaderFaces.size(), 1u);
    const std::string path = folder().write("odd.obj", text);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ObjCounts counts;
    EXPECT_TRUE(countObjFile(fileno(file), static_cast<int64_t>(text.size()), kMaxObjVertices, counts));
    std::fclose(file);
    // For "f 1//1/1 2//1 3//1" the loader sees four corners (1//1, /1, 2//1, 3//1), so the count
    // must be 4 corners and 2 triangles.
    EXPECT_EQ(counts.mostCorners, loaderFaces[0].size());
    EXPECT_EQ(counts.triangles, loaderFaces[0].size() - 2);

    ::testing::internal::CaptureStdout();
    const TriangleMesh mesh = loadObjMesh(path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Faces whose extra corner names no vertex must be refused with the message, prefixed by the
    // path and ": ".
    if (*c.message != '\0') {
      EXPECT_NE(out.find(path + ": " + c.message), std::string::npos) << out;
      EXPECT_TRUE(mesh.faces.empty());
      continue;
    }
    const WholeFileMesh whole = readWhole(path);
    ASSERT_TRUE(whole.ok && whole.message.empty()) << whole.message;
    // A face that reads must produce no message naming the file, and the same triangles as the
    // whole-file reader.
    EXPECT_EQ(out.find(path), std::string::npos) << out;
    ASSERT_EQ(mesh.faces.size(), whole.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.faces[f][k], whole.faces[f][k]) << "triangle " << f;
  }
}

}  // namespace
