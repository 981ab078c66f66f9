// The sample body as the tracker's skinned model (joints as offsets, weights, mesh) with its
// clothing colours, and the skinned positions of a pose: mesh vertices and joints.
#pragma once

#include <vector>

#include "tools/samplebody/sample_body.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// The model that the model file of the body describes (up to the file's decimal rounding):
// joints, vertices, triangles, weights, normals, joint limits as start-up derives them. The
// vertex colours are the body's clothing colours.
SkinnedModel sampleBodyModel(const SampleBody& body);

// World positions of the model's vertices in a pose: linear blend skinning, then scale and
// translation.
std::vector<Vec3> posedVertices(const SkinnedModel& model, const Pose<float>& pose);

// World positions of the model's joints in a pose: each rest joint skinned with weight 1 on its
// own joint, then scale and translation.
std::vector<Vec3> posedJoints(const SkinnedModel& model, const Pose<float>& pose);
