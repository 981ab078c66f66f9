// Reading a triangle mesh from a Wavefront OBJ file.
#pragma once

#include <cstddef>

#include "kernel/mesh.h"

// Largest vertex count accepted: keeps joints x vertices of a weight matrix within 32-bit counts.
constexpr size_t kMaxObjVertices = 50000000;

// Reads path with tinyobjloader, triangulated as its whole-file reader does it: faces in file order,
// positions, texture coordinates with their per-corner indices when every face corner has one (none
// when some corner has none), normals computed from the positions and every colour 0.5 grey. Any
// message of the reader (warnings included) is printed and gives an empty mesh, as does a failed
// read or a face corner that names no existing vertex, texture coordinate or normal. Only regular
// files are read (the OBJ and its material files). The file's lines are counted before it is
// parsed, and a file is refused with a message when it has more than maxVertices vertices or counts
// that no body mesh has (see obj_counts.h): faces of fewer than 3 or of more corners than allowed,
// more triangles than allowed per vertex, lines longer than allowed, too many material files,
// materials or material lines.
TriangleMesh loadObjMesh(const char* path, size_t maxVertices = kMaxObjVertices);
