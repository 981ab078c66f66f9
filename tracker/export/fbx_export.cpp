/*
 * Writes a skinned model, its animation and a list of cameras to a file through the platform FBX
 * layer. exportFbx creates the manager and scene, sets the time mode, then calls buildFbxScene and
 * saveFbxScene; after the manager exists, every failure destroys it before returning.
 * buildFbxScene first rejects unfit input through fbxExportInputError. It then works on a copy
 * scaled by frame 0's scale and adds the mesh, skeleton, cameras, skin and curves in that order.
 */
#include "tracker/export/fbx_export.h"

#include <cmath>
#include <cstdio>

#include "kernel/format.h"
#include "kernel/worker_pool.h"
#include "platform/fbx/fbx_exporter.h"
#include "tracker/model/skeleton.h"

bool exportFbx(const SkinnedModel& model, const Animation& animation, const std::vector<ExportCamera>& cameras,
               const std::string& path, float frameRate) {
  FbxManager* manager = fbxCreateManager();
  if (!manager) {
    std::printf("Error: Unable to create FBX Manager!\n");
    return false;
  }
  std::printf("%s version %s\n", fbxWriterName(), fbxWriterVersion());
  fbxCreateIOSettings(*manager, "IOSRoot");
  FbxScene* scene = fbxCreateScene(*manager, "Bexolant Scene");
  if (!scene) {
    std::printf("Error: Unable to create FBX scene!\n");
    fbxDestroyManager(manager);
    return false;
  }
  // The time mode is set before the scene is built because the curves' key times are read from it;
  // a rate of 0 or NaN becomes 60 frames per second.
  setFbxTimeMode(*scene, fbxExportFrameRate(frameRate));
  if (!buildFbxScene(model, animation, cameras, *manager, *scene)) {
    std::printf("\n\nAn error occurred while creating the scene...\n");
    fbxDestroyManager(manager);
    return false;
  }
  // A format index of -1 lies outside the writer formats, so it selects the binary writer; media
  // are not embedded.
  if (!saveFbxScene(*manager, *scene, path, -1, false)) {
    std::printf("\n\nAn error occurred while saving the scene...\n");
    fbxDestroyManager(manager);
    return false;
  }
  fbxDestroyManager(manager);
  std::printf("Program Success!\n");
  return true;
}

std::string fbxExportInputError(const SkinnedModel& model, const Animation& animation) {
  const int joints = static_cast<int>(model.joints.size());
  const int vertices = static_cast<int>(model.vertices.size());
  // The joint count is checked first so that the loops below and the weight columns stay within
  // kJointCount.
  if (joints != kJointCount)
    return formatString("FBX export: the model has %d joints, the export needs the %d-joint skeleton", joints,
                        kJointCount);
  for (int j = 0; j < joints; ++j) {
    const int parent = model.joints[j].parent;
    // Only joint 0 may have a negative parent, and every other parent has a lower index. Joint 2
    // with parent -1 fails the first test, and joint 3 with parent 5 fails the second. This order
    // lets addFbxSkeleton find each parent's node already made.
    if ((j == 0) != (parent < 0) || parent >= j)
      return formatString("FBX export: joint %d has parent %d; only joint 0 is the root and parents come first", j,
                          parent);
  }
  if (model.weights.width != joints || model.weights.height != vertices)
    return formatString("FBX export: the skin weights are %d by %d, the model has %d joints and %d vertices",
                        model.weights.width, model.weights.height, joints, vertices);
  // Every corner must name an existing vertex, because addFbxMesh passes the indices into the
  // polygons unchecked.
  for (size_t t = 0; t < model.triangles.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      const int v = model.triangles[t][c];
      if (v < 0 || v >= vertices)
        return formatString("FBX export: triangle %zu refers to vertex %d of %d", t, v, vertices);
    }
  for (size_t f = 0; f < animation.size(); ++f)
    if (animation[f].angles.size() != static_cast<size_t>(kJointCount))
      return formatString("FBX export: animation frame %zu has %zu joint rotations, the skeleton has %d", f,
                          animation[f].angles.size(), kJointCount);
  return "";
}

void scaleVertices(std::vector<Vec3>& vertices, float s) {
  // Each index writes only its own vertex, so workers share no writes; 4096 is the smallest share
  // a worker gets.
  parallel_for(vertices.size(), 4096, [&vertices, s](size_t v) {
    for (int i = 0; i < 3; ++i) vertices[v][i] *= s;
  });
}

bool buildFbxScene(const SkinnedModel& model, const Animation& animation, const std::vector<ExportCamera>& cameras,
                   FbxManager& manager, FbxScene& scene) {
  (void)manager;  // every object is made in the scene, which the manager owns
  // Validation runs before any object is made, so rejected input leaves the scene untouched by
  // this function.
  const std::string error = fbxExportInputError(model, animation);
  if (!error.empty()) {
    std::printf("%s\n", error.c_str());
    return false;
  }
  FbxDocumentInfo* info = fbxCreateDocumentInfo(scene, "SceneInfo");
  if (!info) return false;
  info->title = "Bexolant";
  info->subject = "Performance capture animation from Bexolant.";
  info->author = "bexolant.exe";
  info->revision = "rev. 1.0";
  info->keywords = "performance capture";
  info->comment = "no particular comments required.";
  scene.sceneInfo = info;

  // The export works on a copy scaled by frame 0's scale; later frames' scales play no part.
  SkinnedModel copy = model;
  // For example, a frame 0 scale of 1.8 multiplies every vertex and every joint offset by 1.8,
  // which keeps the skeleton inside the mesh.
  const float s = animation.empty() ? 1.0f : animation[0].scale;
  scaleVertices(copy.vertices, s);
  for (Joint& joint : copy.joints)
    for (int i = 0; i < 3; ++i) joint.offset[i] *= s;

  FbxNode* meshNode = addFbxMesh(copy, scene, "Mesh");
  const std::vector<FbxNode*> jointNodes = addFbxSkeleton(copy, scene, "SmplSkeleton");
  // addFbxSkeleton returns an empty vector on failure, and this size test catches that case.
  if (!meshNode || jointNodes.size() != copy.joints.size()) return false;
  fbxNodeAddChild(*scene.rootNode, *meshNode);
  // Only the root joint goes below the scene root; the other joints already hang below their
  // parents.
  fbxNodeAddChild(*scene.rootNode, *jointNodes[0]);
  for (size_t i = 0; i < cameras.size(); ++i) {
    FbxNode* cameraNode = addFbxCamera(scene, cameras[i]);
    if (!cameraNode) return false;
    fbxNodeAddChild(*scene.rootNode, *cameraNode);
    if (i == 0) scene.globalSettings.defaultCamera = cameraNode->name;
  }
  // The skin must come before the curves because it reads the joints' global transforms as the
  // bind pose.
  addFbxSkin(copy, scene, meshNode, jointNodes);
  exportAnimationCurves(copy, animation, scene, jointNodes);
  return true;
}

FbxNode* addFbxMesh(const SkinnedModel& copy, FbxScene& scene, const std::string& name) {
  FbxMesh* mesh = fbxCreateMesh(scene, name);
  FbxNode* node = fbxCreateNode(scene, name);
  if (!mesh || !node) return nullptr;
  const size_t n = copy.vertices.size();
  mesh->controlPoints.resize(n);
  for (size_t v = 0; v < n; ++v)
    mesh->controlPoints[v] = FbxDouble4{copy.vertices[v][0], copy.vertices[v][1], copy.vertices[v][2], 1.0};
  for (const Vec3i& t : copy.triangles) {
    fbxMeshBeginPolygon(*mesh);
    for (int c = 0; c < 3; ++c) fbxMeshAddPolygon(*mesh, t[c]);
    fbxMeshEndPolygon(*mesh);
  }
  // Edges and normals are derived from the polygons just added, so both calls must follow the
  // loop.
  fbxMeshBuildEdges(*mesh);
  fbxMeshGenerateNormals(*mesh, false, false);
  node->mesh = mesh;

  auto colors = std::make_unique<FbxLayerElementVertexColor>();
  colors->mapping = FbxMappingMode::byControlPoint;
  colors->reference = FbxReferenceMode::direct;
  colors->direct.reserve(n);
  for (size_t v = 0; v < n; ++v) {
    // A vertex past the colour list gets mid grey, so the layer holds exactly one colour per
    // control point, as the by-control-point mapping needs.
    const Vec3 c = v < copy.vertexColors.size() ? copy.vertexColors[v] : Vec3(0.5f, 0.5f, 0.5f);
    colors->direct.push_back(FbxDouble4{c[0], c[1], c[2], 1.0});
  }
  fbxMeshLayer(*mesh, 0).vertexColors = std::move(colors);
  return node;
}

std::vector<FbxNode*> addFbxSkeleton(const SkinnedModel& copy, FbxScene& scene, const std::string& prefix) {
  std::vector<FbxNode*> nodes;
  for (size_t j = 0; j < copy.joints.size(); ++j) {
    const std::string name = prefix + jointName(static_cast<int>(j));
    FbxSkeleton* skeleton = fbxCreateSkeleton(scene, name);
    FbxNode* node = fbxCreateNode(scene, name);
    // On any failure the nodes made so far are dropped from the result, and the caller detects the
    // empty vector.
    if (!skeleton || !node) return {};
    skeleton->type = j == 0 ? FbxSkeletonType::root : FbxSkeletonType::limbNode;
    skeleton->size = 1.0;
    node->skeleton = skeleton;
    const Vec3& offset = copy.joints[j].offset;
    // The joint offset becomes the node's translation relative to its parent's node.
    node->lclTranslation = FbxDouble3{offset[0], offset[1], offset[2]};
    const int parent = copy.joints[j].parent;
    // Validated input puts every parent before its joint, so the parent's node is already in
    // nodes; joint 0 is left for the caller to attach.
    if (j > 0 && parent >= 0 && static_cast<size_t>(parent) < nodes.size()) fbxNodeAddChild(*nodes[parent], *node);
    nodes.push_back(node);
  }
  return nodes;
}

FbxNode* addFbxCamera(FbxScene& scene, const ExportCamera& camera) {
  FbxCamera* attribute = fbxCreateCamera(scene, camera.name);
  FbxNode* node = fbxCreateNode(scene, camera.name);
  if (!attribute || !node) return nullptr;
  attribute->apertureMode = FbxApertureMode::vertical;
  attribute->filmWidth = camera.filmWidth;
  attribute->filmHeight = camera.filmHeight;
  attribute->interestPosition = FbxDouble3{camera.target[0], camera.target[1], camera.target[2]};
  node->camera = attribute;
  node->lclTranslation = FbxDouble3{camera.position[0], camera.position[1], camera.position[2]};
  return node;
}

void addFbxSkin(const SkinnedModel& copy, FbxScene& scene, FbxNode* meshNode, const std::vector<FbxNode*>& jointNodes) {
  if (!meshNode || !meshNode->mesh) return;
  const int n = static_cast<int>(copy.vertices.size());
  // Both matrices are taken before any curve exists, so they hold the rest pose.
  const FbxMatrix meshTransform = fbxNodeGlobalTransform(*meshNode);
  FbxSkin* skin = fbxCreateSkin(scene, "");
  if (!skin) return;
  // Clusters follow joint order, so cluster i reads weight column i, and every vertex is listed
  // even when its weight is zero.
  for (size_t i = 0; i < jointNodes.size(); ++i) {
    FbxCluster* cluster = fbxCreateCluster(scene, "");
    if (!cluster) return;
    cluster->link = jointNodes[i];
    cluster->linkMode = FbxLinkMode::totalOne;
    cluster->indices.resize(n);
    cluster->weights.resize(n);
    for (int v = 0; v < n; ++v) {
      cluster->indices[v] = v;
      cluster->weights[v] = static_cast<double>(copy.weights(static_cast<int>(i), v));
    }
    // All clusters share the mesh's global transform, and each cluster gets its own joint's global
    // transform.
    cluster->transform = meshTransform;
    cluster->transformLink = fbxNodeGlobalTransform(*jointNodes[i]);
    skin->clusters.push_back(cluster);
  }
  meshNode->mesh->deformers.push_back(skin);
}
