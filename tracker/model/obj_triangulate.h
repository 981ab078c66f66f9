// Triangles of one OBJ face, the same as tinyobjloader's whole-file reader makes with triangulation.
#pragma once

#include <vector>

#include "kernel/vec.h"

// Appends the triangles of the face whose corners lie at positions[0 .. count) (count >= 3), each as
// three corner numbers (0 .. count-1) in the loader's order: a triangle as it stands; a quad cut
// along its shorter diagonal (0-2 when strictly shorter than 1-3, else 1-3); a larger face by the
// loader's own ear clipping, which may leave out part of an unusual polygon. False (and nothing
// appended) when the loader reports a problem with the face.
bool triangulateFace(const Vec3* positions, int count, std::vector<Vec3i>& triangles);
