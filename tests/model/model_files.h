// Test helpers: the text of small model and OBJ files, and the temporary folder they are written to.
#pragma once

#include <cstdio>
#include <string>

#include "kernel/vec.h"
#include "tests/common/temp_dir.h"

// The parents of the 24-joint skeleton.
inline const int* skeletonParents() {
  static const int parents[24] = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};
  return parents;
}

// A unit tetrahedron with outward faces (4 vertices, 4 triangles).
inline std::string tetrahedronObj() {
  return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
         "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
}

// Joint records of the 24-joint skeleton: joint j has offset (0.01 j, 0.1, -0.02 j) from its parent.
inline std::string jointRecords(int count = 24, const int* parents = skeletonParents()) {
  std::string s = std::to_string(count) + "\n";
  char line[96];
  for (int j = 0; j < count; ++j) {
    std::snprintf(line, sizeof line, "%g %g %g %d\n", 0.01 * j, 0.1, -0.02 * j, parents[j]);
    s += line;
  }
  return s;
}

// n weight rows of 24 values: vertex v has weight 1 for joint v % 24.
inline std::string weightRows(int n) {
  std::string s;
  for (int v = 0; v < n; ++v)
    for (int j = 0; j < 24; ++j) s += std::string(j == v % 24 ? "1" : "0") + (j == 23 ? "\n" : " ");
  return s;
}
