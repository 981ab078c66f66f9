// Reading a triangle mesh from a Wavefront OBJ file.
#pragma once

#include "kernel/mesh.h"

// Reads path through tinyobjloader with triangulation: faces in file order, positions, texture
// coordinates with their per-corner indices when every face corner has one (none when some corner
// has none), normals computed from the positions and every colour 0.5 grey. Any message of the
// reader (warnings included) is printed and gives an empty mesh, as does a failed read or a face
// corner that names no existing vertex or texture coordinate.
TriangleMesh loadObjMesh(const char* path);
