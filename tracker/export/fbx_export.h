// FBX export of a tracked performance: the body mesh with its vertex colours, the 24-joint
// skeleton, the skinning, one camera per video and the animation, written as binary FBX.
#pragma once

#include <string>
#include <vector>

#include "platform/fbx/fbx_scene.h"
#include "tracker/animation/animation.h"
#include "tracker/export/export_camera.h"
#include "tracker/model/skinned_model.h"

// The whole export to path; frameRate is the videos' rate, which sets the scene's time mode and
// the key spacing. Prints its progress and failures; false when the scene cannot be built or
// the file cannot be written (an existing file is then unchanged).
bool exportFbx(const SkinnedModel& model, const Animation& animation, const std::vector<ExportCamera>& cameras,
               const std::string& path, float frameRate);

// Fills the scene: document information, the model scaled by frame 0's scale, skeleton, cameras,
// skin and animation curves. False, with a message, when the model or the animation does not fit
// the 24-joint skeleton (fbxExportInputError).
bool buildFbxScene(const SkinnedModel& model, const Animation& animation, const std::vector<ExportCamera>& cameras,
                   FbxManager& manager, FbxScene& scene);

// Why the model and animation cannot be exported, or "" when they can: the model must have the
// 24 joints with every parent before its joint, weights for every joint and vertex and triangles
// within the vertices; every pose must hold 24 angle triples.
std::string fbxExportInputError(const SkinnedModel& model, const Animation& animation);

// Multiplies every vertex by s (parallel over the vertices).
void scaleVertices(std::vector<Vec3>& vertices, float s);

// The mesh node `name`: control points, triangles, generated normals, vertex colours in layer 0.
FbxNode* addFbxMesh(const SkinnedModel& copy, FbxScene& scene, const std::string& name);
// One skeleton node per joint, named prefix + joint name, hung below its parent's node; joint
// order. Empty when a node cannot be made.
std::vector<FbxNode*> addFbxSkeleton(const SkinnedModel& copy, FbxScene& scene, const std::string& prefix);
// The camera node, at the camera's position, looking at its target.
FbxNode* addFbxCamera(FbxScene& scene, const ExportCamera& camera);
// One cluster per joint with every vertex's weight (zeros included), bound in the rest pose.
void addFbxSkin(const SkinnedModel& copy, FbxScene& scene, FbxNode* meshNode, const std::vector<FbxNode*>& jointNodes);

// Stack "Bexolant", layer "BaseLayer", rotation curves of every joint and translation curves of
// the root, one key per frame, frame k at k frames of the scene's time mode.
void exportAnimationCurves(const SkinnedModel& copy, const Animation& animation, FbxScene& scene,
                           const std::vector<FbxNode*>& jointNodes);

// Writes the scene; a format index outside the writer formats picks the binary FBX writer.
// True when the file was written.
bool saveFbxScene(FbxManager& manager, FbxScene& scene, const std::string& path, int fileFormat, bool embedMedia);

// Frames per second that the export keys by: frameRate when finite and positive, otherwise 60.
double fbxExportFrameRate(float frameRate);
// Sets the scene's time mode to the standard mode within 0.001 of the rate, or to a custom mode
// of exactly that rate when there is none.
void setFbxTimeMode(FbxScene& scene, double framesPerSecond);
// Time of key k in the scene's time mode (60 frames per second when the mode has no rate).
FbxTime fbxKeyTime(const FbxScene& scene, int k);
