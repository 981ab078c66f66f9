/*
 * Turns the sample body into the tracker's skinned model and poses that model. Joints become
 * offsets from their parents, the mesh, weights and colours are copied, and normals are computed
 * from the triangles. posedVertices and posedJoints both skin from zero angles to the pose's
 * angles, using the model's joints as both the rest and the posed skeleton, and then apply the
 * pose's scale and translation.
 */
#include "tools/capture/capture_body.h"

#include "kernel/mesh.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skeleton.h"

SkinnedModel sampleBodyModel(const SampleBody& body) {
  SkinnedModel model;
  model.meshFile = "body.obj";
  const int jointCount = static_cast<int>(body.jointPositions.size());
  for (int j = 0; j < jointCount; ++j) {
    const int parent = body.parents[j];
    // A root (negative parent) keeps its absolute position; any other joint stores its offset from
    // the parent, so a knee at (0, 0.5, 0) under a hip at (0, 0.9, 0) stores (0, −0.4, 0).
    const Vec3 offset = parent < 0 ? body.jointPositions[j] : body.jointPositions[j] - body.jointPositions[parent];
    model.joints.push_back(Joint{offset, parent});
  }
  model.vertices = body.vertices;
  model.triangles = body.triangles;
  model.weights = body.weights;
  model.normals = computeVertexNormals(model.vertices, model.triangles);
  model.vertexColors = body.colors;
  for (int j = 0; j < jointCount; ++j) model.jointPalette.push_back(jointPaletteColor(j));
  return model;
}

namespace {

// Applies the pose's scale and translation to skinned points in place.
void placeInWorld(std::vector<Vec3>& points, const Pose<float>& pose) {
  // Scale is applied about the origin first, then translation.
  for (Vec3& p : points) p = p * pose.scale + pose.translation;
}

std::vector<Vec3> zeroAngles(size_t count) { return std::vector<Vec3>(count, Vec3(0.0f, 0.0f, 0.0f)); }

}  // namespace

std::vector<Vec3> posedVertices(const SkinnedModel& model, const Pose<float>& pose) {
  std::vector<Vec3> points = skinVertices(model.vertices, model.weights, model.joints, zeroAngles(model.joints.size()),
                                          model.joints, pose.angles);
  placeInWorld(points, pose);
  return points;
}

std::vector<Vec3> posedJoints(const SkinnedModel& model, const Pose<float>& pose) {
  const int count = static_cast<int>(model.joints.size());
  // oneHot(j, v) ties point v entirely to joint j, an identity matrix, so each rest joint moves
  // rigidly with its own joint.
  Array2D<float> oneHot(count, count);
  for (int v = 0; v < count; ++v)
    for (int j = 0; j < count; ++j) oneHot(j, v) = j == v ? 1.0f : 0.0f;
  std::vector<Vec3> points =
      skinVertices(model.restJointPositions(), oneHot, model.joints, zeroAngles(count), model.joints, pose.angles);
  placeInWorld(points, pose);
  return points;
}
