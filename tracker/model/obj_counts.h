// What an OBJ or material file holds, counted line by line before it is parsed, and the counts that
// no sound body model has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest line read from an OBJ or material file. A face of the most corners allowed, written with
// seven-digit indices, takes about 6 KB; names and comments of modelling tools are far shorter.
constexpr size_t kMaxObjLineLength = 64 * 1024;

// Most corners of one face. Body meshes are triangles and quads with an occasional small cap;
// tinyobjloader's ear clipping tests corners against every candidate ear, so its time grows with
// the square of the corner count or faster (a third of a millisecond at 256 corners), and a face of
// thousands would stall the load. A face also has no more corners than the mesh has vertices.
constexpr size_t kMaxFaceCorners = 256;

// Most triangles per vertex. A closed triangle surface has two per vertex (F = 2V - 4 + 4g for
// genus g); twice that leaves room for double-sided parts and high-genus garments, and a mesh with
// more has faces repeated over the same vertices.
constexpr size_t kMaxTrianglesPerVertex = 4;

// Most "mtllib" lines in an OBJ file; exporters write one. Each failing one adds a warning line.
constexpr size_t kMaxMaterialLibraryLines = 16;

// Most material files read for one OBJ (names on its "mtllib" lines).
constexpr size_t kMaxMaterialFiles = 16;

// Most materials over all material files of one OBJ. A body model has one per garment or body
// part; this leaves room for shared libraries while tinyobjloader's record of about 1.9 KB per
// material stays below 8 MB.
constexpr size_t kMaxMaterials = 4096;

// Most parameter lines over all material files of one OBJ: 16 per material allowed. Each becomes an
// entry of the loader's maps (100-200 bytes), which keeps them below 13 MB.
constexpr size_t kMaxMaterialLines = 16 * kMaxMaterials;

// The lines of an OBJ file as tinyobjloader's reader classifies them.
struct ObjCounts {
  size_t vertices = 0;   // "v" lines
  size_t texcoords = 0;  // "vt" lines
  size_t faces = 0;      // "f" lines
  size_t triangles = 0;  // corners - 2 summed over the faces: the most a triangulation makes
  size_t fewestCorners = 0, fewestCornersLine = 0;  // the face with the fewest corners (first one)
  size_t mostCorners = 0, mostCornersLine = 0;      // the face with the most corners (first one)
  size_t materialLibraryLines = 0;                  // "mtllib" lines
  size_t tooLongLine = 0;  // number of the first line longer than kMaxObjLineLength; 0 when none
};

// Adds one line (as the line splitter hands it out, without its end) to counts.
void countObjLine(const std::string& line, size_t number, ObjCounts& counts);

// Counts the OBJ file open at fd from its start, reading at most size bytes (its size when opened).
// Stops early at a line longer than kMaxObjLineLength or once there are more than maxVertices
// vertices. False when fewer than size bytes could be read.
bool countObjFile(int fd, int64_t size, size_t maxVertices, ObjCounts& counts);

// Why an OBJ with these counts is no mesh of a body model whose model file holds weight rows for at
// most maxVertices vertices; empty when none of them is out of bounds.
std::string objCountsProblem(const ObjCounts& counts, size_t maxVertices);

// The lines of a material file that tinyobjloader turns into records.
struct MaterialCounts {
  size_t materials = 0;    // most records made: one per "newmtl" line, at least one
  size_t lines = 0;        // lines that are neither blank nor comments
  size_t tooLongLine = 0;  // number of the first line longer than kMaxObjLineLength; 0 when none
};

// Counts the material file text.
MaterialCounts countMaterialText(const std::string& text);
