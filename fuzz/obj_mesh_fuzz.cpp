// Fuzz target: the OBJ mesh reader. Inputs naming a material library are skipped: the library is
// opened by name from the working folder and its parsing belongs to tinyobjloader.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "tracker/model/obj_counts.h"
#include "tracker/model/obj_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceStdout();
  if (memmem(data, size, "mtllib", 6)) return 0;
  static const std::string path = fuzz::scratchPath("mesh.obj");
  if (!fuzz::writeBytes(path, data, size)) return 0;
  const TriangleMesh mesh = loadObjMesh(path.c_str());
  // Every face corner of an accepted mesh names an existing vertex and texture coordinate.
  const int n = static_cast<int>(mesh.vertices.size());
  const int t = static_cast<int>(mesh.texcoords.size());
  if (mesh.normals.size() != mesh.vertices.size() || mesh.colors.size() != mesh.vertices.size()) std::abort();
  // No accepted mesh has more triangles than its vertices allow.
  if (mesh.faces.size() > kMaxTrianglesPerVertex * mesh.vertices.size()) std::abort();
  for (size_t f = 0; f < mesh.faces.size(); ++f)
    for (int c = 0; c < 3; ++c) {
      if (mesh.faces[f][c] < 0 || mesh.faces[f][c] >= n) std::abort();
      if (t > 0 && (mesh.texcoordFaces[f][c] < 0 || mesh.texcoordFaces[f][c] >= t)) std::abort();
    }
  return 0;
}
