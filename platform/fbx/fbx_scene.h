// The objects of an FBX scene as an exporter builds them: the manager that owns everything, the
// scene with its document information and global settings, nodes with their attributes (mesh,
// skeleton, camera), skin deformers with clusters, and the animation stack, layers, curve nodes
// and curves. Plain records; the functions below create them and do the few computations an
// exporter needs (transforms, normals, edges, keys).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using FbxDouble3 = std::array<double, 3>;
using FbxDouble4 = std::array<double, 4>;

// Column-major 4x4 matrix acting on column vectors: element (row r, column c) is m[c * 4 + r],
// so the translation is m[12], m[13], m[14]; the file stores the 16 values in this order.
struct FbxMatrix {
  double m[16];
};
FbxMatrix fbxIdentityMatrix();
FbxMatrix operator*(const FbxMatrix& a, const FbxMatrix& b);
// Inverse of an affine m (bottom row 0 0 0 1); a singular 3x3 part gives infinities or NaNs.
FbxMatrix fbxAffineInverse(const FbxMatrix& m);

// --- time ---

// FBX time in ticks; one second is 46186158000 ticks.
using FbxTime = int64_t;
constexpr FbxTime kFbxTicksPerSecond = 46186158000LL;
constexpr FbxTime kFbxTimeInfinite = INT64_MAX;
// Seconds to ticks, rounded to the nearest tick.
FbxTime fbxSecondsToTime(double seconds);
double fbxTimeToSeconds(FbxTime time);

// The scene's time modes with their file values.
enum class FbxTimeMode : int32_t {
  defaultMode = 0,
  frames120 = 1,
  frames100 = 2,
  frames60 = 3,
  frames50 = 4,
  frames48 = 5,
  frames30 = 6,
  frames30Drop = 7,
  ntscDropFrame = 8,
  ntscFullFrame = 9,
  pal = 10,
  frames24 = 11,
  frames1000 = 12,
  filmFullFrame = 13,
  custom = 14,
  frames96 = 15,
  frames72 = 16,
  frames59dot94 = 17,
  frames119dot88 = 18,
};
// Frames per second of a mode; the custom rate for custom, 0 for the default mode.
double fbxTimeModeFrameRate(FbxTimeMode mode, double customFrameRate);
// The first mode in file-value order whose frame rate lies within precision of fps; the default
// mode when none does (and for a rate that is not a number).
FbxTimeMode fbxTimeModeForFrameRate(double fps, double precision);

// --- enumerations with their file values ---

enum class FbxRotationOrder : int32_t {
  eulerXYZ = 0,
  eulerXZY = 1,
  eulerYZX = 2,
  eulerYXZ = 3,
  eulerZXY = 4,
  eulerZYX = 5
};
enum class FbxSkeletonType : int32_t { root = 0, limb = 1, limbNode = 2, effector = 3 };
enum class FbxApertureMode : int32_t { horizAndVert = 0, horizontal = 1, vertical = 2, focalLength = 3 };
enum class FbxLinkMode : int32_t { normalize = 0, additive = 1, totalOne = 2 };
enum class FbxInterpolation : int32_t { constant = 2, linear = 4, cubic = 8 };
enum class FbxMappingMode { byControlPoint, byPolygonVertex };
enum class FbxReferenceMode { direct, indexToDirect };
enum class FbxNodeProperty { lclTranslation, lclRotation, lclScaling };

// --- objects ---

struct FbxSkin;
struct FbxNode;

// Per-vertex data of one kind: values mapped to control points or polygon corners, either
// directly or through an index array.
template <class T>
struct FbxLayerElement {
  std::string name;
  FbxMappingMode mapping = FbxMappingMode::byControlPoint;
  FbxReferenceMode reference = FbxReferenceMode::direct;
  std::vector<T> direct;
  std::vector<int32_t> index;  // used with indexToDirect only
};
using FbxLayerElementNormal = FbxLayerElement<FbxDouble3>;
using FbxLayerElementVertexColor = FbxLayerElement<FbxDouble4>;  // RGBA 0..1

struct FbxLayer {
  std::unique_ptr<FbxLayerElementNormal> normals;
  std::unique_ptr<FbxLayerElementVertexColor> vertexColors;
};

struct FbxMesh {
  int64_t id = 0;
  std::string name;
  std::vector<FbxDouble4> controlPoints;  // (x, y, z, w); the file keeps x, y, z
  std::vector<int32_t> polygonVertices;   // control-point indices, polygon after polygon
  std::vector<int32_t> polygonStarts;     // first entry of each polygon in polygonVertices
  bool polygonOpen = false;               // between fbxMeshBeginPolygon and fbxMeshEndPolygon
  std::vector<int32_t> edges;             // polygon-vertex index of each edge's first corner
  std::vector<FbxLayer> layers;
  std::vector<FbxSkin*> deformers;
};

struct FbxSkeleton {
  int64_t id = 0;
  std::string name;
  FbxSkeletonType type = FbxSkeletonType::root;
  double size = 100.0;  // "Size"
};

struct FbxCamera {
  int64_t id = 0;
  std::string name;
  FbxApertureMode apertureMode = FbxApertureMode::vertical;  // "ApertureMode"
  double filmWidth = 0.816;                                  // "FilmWidth", inches
  double filmHeight = 0.612;                                 // "FilmHeight", inches
  FbxDouble3 interestPosition{0.0, 0.0, 0.0};                // "InterestPosition"
};

struct FbxNode {
  int64_t id = 0;
  std::string name;
  FbxNode* parent = nullptr;
  std::vector<FbxNode*> children;
  // The node attribute: at most one of the three is set.
  FbxMesh* mesh = nullptr;
  FbxSkeleton* skeleton = nullptr;
  FbxCamera* camera = nullptr;
  FbxDouble3 lclTranslation{0.0, 0.0, 0.0};                     // "Lcl Translation"
  FbxDouble3 lclRotation{0.0, 0.0, 0.0};                        // "Lcl Rotation", degrees
  FbxDouble3 lclScaling{1.0, 1.0, 1.0};                         // "Lcl Scaling"
  bool rotationActive = false;                                  // "RotationActive"
  FbxRotationOrder rotationOrder = FbxRotationOrder::eulerXYZ;  // "RotationOrder" (source pivot)
};

struct FbxCluster {
  int64_t id = 0;
  std::string name;
  FbxNode* link = nullptr;
  FbxLinkMode linkMode = FbxLinkMode::normalize;
  std::vector<int32_t> indices;  // control points
  std::vector<double> weights;   // one per index
  // The mesh's global transform at binding; the file stores transformLink^-1 * transform instead.
  FbxMatrix transform = fbxIdentityMatrix();
  FbxMatrix transformLink = fbxIdentityMatrix();  // the link's global transform at binding
};

struct FbxSkin {
  int64_t id = 0;
  std::string name;
  std::vector<FbxCluster*> clusters;
};

struct FbxAnimCurveKey {
  FbxTime time = 0;
  float value = 0.0f;
  FbxInterpolation interpolation = FbxInterpolation::cubic;
};

struct FbxAnimCurve {
  int64_t id = 0;
  std::string name;
  std::vector<FbxAnimCurveKey> keys;  // increasing times
};

// The curves of one node property on one layer, channels X, Y, Z.
struct FbxAnimCurveNode {
  int64_t id = 0;
  std::string name;  // "T", "R" or "S"
  FbxNode* node = nullptr;
  FbxNodeProperty property = FbxNodeProperty::lclTranslation;
  FbxDouble3 defaults{0.0, 0.0, 0.0};  // the property's value when the curve node was made
  FbxAnimCurve* channels[3] = {nullptr, nullptr, nullptr};
};

struct FbxAnimLayer {
  int64_t id = 0;
  std::string name;
  std::vector<FbxAnimCurveNode*> curveNodes;
};

struct FbxAnimStack {
  int64_t id = 0;
  std::string name;
  std::vector<FbxAnimLayer*> layers;
  FbxTime localStart = 0;  // both 0: the span of the keys is written
  FbxTime localStop = 0;
};

struct FbxDocumentInfo {
  int64_t id = 0;
  std::string name;
  std::string title, subject, author, revision, keywords, comment;
};

struct FbxGlobalSettings {
  FbxTimeMode timeMode = FbxTimeMode::defaultMode;
  double customFrameRate = -1.0;  // frames per second of the custom mode
  std::string defaultCamera;      // name of the camera node to show first
};

struct FbxScene {
  int64_t id = 0;
  std::string name;
  FbxDocumentInfo* sceneInfo = nullptr;
  FbxGlobalSettings globalSettings;
  FbxNode* rootNode = nullptr;  // written as object 0, never as a model
  int64_t nextId = 0;
  // Every object made for the scene, in creation order.
  std::vector<std::unique_ptr<FbxNode>> nodes;
  std::vector<std::unique_ptr<FbxMesh>> meshes;
  std::vector<std::unique_ptr<FbxSkeleton>> skeletons;
  std::vector<std::unique_ptr<FbxCamera>> cameras;
  std::vector<std::unique_ptr<FbxSkin>> skins;
  std::vector<std::unique_ptr<FbxCluster>> clusters;
  std::vector<std::unique_ptr<FbxDocumentInfo>> documentInfos;
  std::vector<std::unique_ptr<FbxAnimStack>> animStacks;
  std::vector<std::unique_ptr<FbxAnimLayer>> animLayers;
  std::vector<std::unique_ptr<FbxAnimCurveNode>> animCurveNodes;
  std::vector<std::unique_ptr<FbxAnimCurve>> animCurves;
};

struct FbxIOSettings;
struct FbxExporter;

// Owns the scenes, the I/O settings and the exporters; destroying it releases all of them.
struct FbxManager {
  std::vector<std::unique_ptr<FbxScene>> scenes;
  std::unique_ptr<FbxIOSettings> ioSettings;
  std::vector<std::unique_ptr<FbxExporter>> exporters;
  ~FbxManager();
};

// --- creation; each returns null only when memory runs out ---

FbxManager* fbxCreateManager();
void fbxDestroyManager(FbxManager* manager);  // null is fine

FbxScene* fbxCreateScene(FbxManager& manager, const std::string& name);  // with its root node
FbxNode* fbxCreateNode(FbxScene& scene, const std::string& name);
FbxMesh* fbxCreateMesh(FbxScene& scene, const std::string& name);
FbxSkeleton* fbxCreateSkeleton(FbxScene& scene, const std::string& name);
FbxCamera* fbxCreateCamera(FbxScene& scene, const std::string& name);
FbxSkin* fbxCreateSkin(FbxScene& scene, const std::string& name);
FbxCluster* fbxCreateCluster(FbxScene& scene, const std::string& name);
FbxDocumentInfo* fbxCreateDocumentInfo(FbxScene& scene, const std::string& name);
FbxAnimStack* fbxCreateAnimStack(FbxScene& scene, const std::string& name);
FbxAnimLayer* fbxCreateAnimLayer(FbxScene& scene, const std::string& name);

// --- nodes ---

// Makes child a child of parent (last in its list), detaching it from a former parent. False,
// with nothing changed, when child is parent or one of its ancestors.
bool fbxNodeAddChild(FbxNode& parent, FbxNode& child);

// Local transform T R S of the node's static properties, R composed in its rotation order
// (for XYZ: rotate about x first, then y, then z).
FbxMatrix fbxNodeLocalTransform(const FbxNode& node);
// Product of the local transforms from the top of the hierarchy down to node. Curves are not
// evaluated: this is the transform at every time while the node has no animation.
FbxMatrix fbxNodeGlobalTransform(const FbxNode& node);

// --- meshes ---

void fbxMeshBeginPolygon(FbxMesh& mesh);
void fbxMeshAddPolygon(FbxMesh& mesh, int32_t controlPoint);
void fbxMeshEndPolygon(FbxMesh& mesh);
// Layer index, created (with any missing layers before it) when absent.
FbxLayer& fbxMeshLayer(FbxMesh& mesh, int index);
// Rebuilds the edge list: one entry per distinct undirected edge, in order of first use.
void fbxMeshBuildEdges(FbxMesh& mesh);
// Normals per control point in layer 0: the normalised sum of the face normals (area weighted,
// counter-clockwise or clockwise corner order) of the polygons around it; (0, 0, 0) where the
// sum vanishes. Existing normals are kept unless overwrite is true. False when a polygon refers
// to a control point that does not exist (nothing changed).
bool fbxMeshGenerateNormals(FbxMesh& mesh, bool overwrite, bool clockwise);

// --- animation ---

// The curve of a node property's channel ("X", "Y" or "Z") on a layer; with create, the curve
// node and the curve are made when missing. Null for another channel name or when absent.
FbxAnimCurve* fbxNodePropertyCurve(FbxScene& scene, FbxNode& node, FbxNodeProperty property, FbxAnimLayer& layer,
                                   const char* channel, bool create);
// Adds a key (value 0, cubic) at time, keeping the keys sorted; an existing key at that time is
// reused. Returns the key's index.
int fbxCurveKeyAdd(FbxAnimCurve& curve, FbxTime time);
void fbxCurveKeySetValue(FbxAnimCurve& curve, int index, float value);
void fbxCurveKeySetInterpolation(FbxAnimCurve& curve, int index, FbxInterpolation interpolation);
