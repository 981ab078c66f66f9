// Per-vertex colours of the body mesh from the current camera frames. Every vertex of the posed
// mesh takes the cosine-weighted mean of the pixels of the cameras that see it unoccluded and
// roughly head-on; vertices that no camera sees get colours diffused from their seen neighbours
// by a screened Laplace equation on the rest mesh.
#pragma once

#include <vector>

#include "kernel/bvh.h"
#include "kernel/vec.h"
#include "tracker/camera/camera.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// The colour of every posed vertex gathered from the frames: a camera counts for vertex v when no
// triangle of the mesh (bvh over vertices and triangles) lies between v and the camera centre,
// the normal faces it at less than 60 degrees (cosine > 0.5) and v projects in front of the
// camera to a finite point whose truncated pixel lies in the image; the result is the cosine-
// weighted mean of the bilinear samples, (0, 0, 0) when no camera counts.
std::vector<Vec3> gatherVertexColors(const std::vector<CameraFrame>& cameraFrames, const std::vector<Vec3>& vertices,
                                     const std::vector<Vec3>& normals, const std::vector<Vec3i>& triangles,
                                     const BVHAccel& bvh);

// A vertex counts as seen when some channel of its gathered colour is above 0 (or not a number).
bool isSeenColor(const Vec3& gathered);

// Fills colors with the gathered colours, then replaces those of every connected component of the
// rest mesh that holds a seen vertex by the solution of (-L + W) X = W G: L the cotangent
// Laplacian, W 1000 on the seen vertices and 0 elsewhere, G the gathered colours. Components
// without a seen vertex keep their gathered colours. False, with a message and colors left at
// the gathered ones, when the factorisation or the solve fails or gathered does not hold one
// colour per vertex. The triangles must index restVertices.
bool diffuseVertexColors(const std::vector<Vec3>& restVertices, const std::vector<Vec3i>& triangles,
                         const std::vector<Vec3>& gathered, std::vector<Vec3>& colors);

// One RGB colour per vertex of the model in the pose (vertex order): the gathered colours of the
// posed mesh, diffused over the rest mesh.
std::vector<Vec3> computeVertexColors(const std::vector<CameraFrame>& cameraFrames, const SkinnedModel& model,
                                      const Pose<float>& pose);
