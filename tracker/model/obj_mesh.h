// Reading a triangle mesh from a Wavefront OBJ file.
#pragma once

#include <cstddef>

#include "kernel/mesh.h"

// Largest vertex count accepted: keeps joints x vertices of a weight matrix within 32-bit counts.
constexpr size_t kMaxObjVertices = 50000000;

// Reads path through tinyobjloader with triangulation: faces in file order, positions, texture
// coordinates with their per-corner indices when every face corner has one (none when some corner
// has none), normals computed from the positions and every colour 0.5 grey. Any message of the
// reader (warnings included) is printed and gives an empty mesh, as does a failed read or a face
// corner that names no existing vertex or texture coordinate. Only regular files are read (the OBJ
// and its material files); a file with more than maxVertices vertex lines is refused before it is
// parsed.
TriangleMesh loadObjMesh(const char* path, size_t maxVertices = kMaxObjVertices);
