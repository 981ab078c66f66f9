// A synthetic adult body for sample captures: the 24-joint skeleton in metres (y up, facing +z,
// the body's left on +x) in a T-shaped rest pose, a closed triangle mesh of about 7000 vertices
// built from rounded tubes (torso, neck, head, arms, hands, legs, feet), smooth skin weights and
// clothing colours per vertex. Everything is computed in closed form: every run gives the same body.
#pragma once

#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"

// Clothing of a vertex; the colours of the classes are sampleClothingColor.
enum class Clothing { skin = 0, hair = 1, shirt = 2, trousers = 3, shoes = 4 };

struct SampleBody {
  std::vector<Vec3> jointPositions;  // rest positions of the 24 joints
  std::vector<int> parents;          // parent index per joint, -1 for the root
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;    // counter-clockwise seen from outside
  Array2D<float> weights;          // width 24, one row per vertex summing to 1
  std::vector<Clothing> clothing;  // one per vertex
  std::vector<Vec3> colors;        // sampleClothingColor of each vertex, RGB 0..1
};

// RGB (0..1) of a clothing class.
Vec3 sampleClothingColor(Clothing c);

// Builds the body.
SampleBody makeSampleBody();

// Writes folder/<name>.obj (positions with their colours as "v x y z r g b", then the triangles)
// and folder/<name>.skin (the model file naming "<name>.obj", the joints as offsets from their
// parents, one weight row per vertex); each file is replaced atomically. False, with a message,
// when a file cannot be written.
bool writeSampleBody(const SampleBody& body, const std::string& folder, const std::string& name);
