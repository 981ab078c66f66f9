// The skinned body model: rest mesh, skeleton and per-vertex skin weights, read from a model file
// that names an OBJ mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"

struct Joint {
  Vec3 offset;     // rest position relative to the parent; the root's rest position for the root
  int32_t parent;  // index of the parent joint; negative for the root
};

struct SkinnedModel {
  std::string meshFile;                // the OBJ file name as read from the model file
  std::vector<Joint> joints;           // J joints; index = position
  std::vector<Vec3> vertices;          // N rest-pose positions, OBJ order
  std::vector<Vec3i> triangles;        // vertex-index triples, OBJ face order
  std::vector<Vec3> normals;           // one unit normal per vertex
  std::vector<Vec3> vertexColors;      // RGB 0..1 per vertex; 0.5 grey after loading
  std::vector<Vec3> weightColors;      // the joint palette mixed by each vertex's weights
  Array2D<float> weights;              // width J, height N: (j, v) is joint j's weight of vertex v
  std::vector<Vec2> texcoords;         // from the OBJ file; empty when it has none
  std::vector<Vec3i> texcoordIndices;  // per triangle, corner indices into texcoords
  std::vector<Vec3> jointPalette;      // one display colour per joint

  // Reads the model file at path and its OBJ mesh. The file must hold a mesh name of at most 255
  // characters, exactly 24 joints (joint 0 the only root, every other parent below its own index),
  // finite numbers and one weight row per mesh vertex, none summing to 0 once clamped to [0, 1].
  // Weights are clamped and each row normalised to sum 1. On any fault a message naming the file
  // and the fault is printed, the model is left empty and the result is false.
  bool load(const char* path);

  // True when the model holds no joints or no vertices (nothing loaded, or a failed load).
  bool empty() const { return joints.empty() || vertices.empty(); }

  // Sum of the offsets of joint j and all its ancestors; (0, 0, 0) for an index out of range.
  Vec3 restJointPosition(int j) const;
  // restJointPosition of every joint, in joint order.
  std::vector<Vec3> restJointPositions() const;

  // Resizes both to J entries: (-pi, pi) on every axis, then the skeleton's limit table for
  // joints 1 .. 23.
  void jointLimits(std::vector<Vec3>& lower, std::vector<Vec3>& upper) const;

  // A small pyramid mesh per bone (joints 1 .. J-1 to their parents) for drawing the skeleton,
  // each pyramid weighted fully to its parent joint.
  void boneMesh(std::vector<Vec3>& boneVertices, std::vector<Vec3i>& boneTriangles, Array2D<float>& boneWeights) const;
};
