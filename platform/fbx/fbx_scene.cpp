/*
 * Builds and edits the in-memory scene graph. A manager owns scenes, and each scene owns its
 * objects in per-type vectors of unique_ptr; objects refer to one another by raw pointers into
 * those vectors. Ids come from scene.nextId, which is set to 1000000, so the scene gets 1000001
 * and its root node 1000002. Matrices are 4x4 with m[column*4+row]. A node's transform combines
 * scaling, rotation and translation and is chained up the parent links. Meshes collect polygons
 * between Begin and End calls, from which edges and per-point normals are derived. Curves hang off
 * curve nodes kept per layer and found by node and property.
 */
#include "platform/fbx/fbx_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/fbx/fbx_exporter.h"

// The diagonal sits at indices 0, 5, 10 and 15, the ones divisible by 5.
FbxMatrix fbxIdentityMatrix() {
  FbxMatrix r;
  for (int i = 0; i < 16; ++i) r.m[i] = (i % 5 == 0) ? 1.0 : 0.0;
  return r;
}

// Each entry is a row of a times a column of b, so applying a*b to a point applies b first.
FbxMatrix operator*(const FbxMatrix& a, const FbxMatrix& b) {
  FbxMatrix r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0.0;
      for (int i = 0; i < 4; ++i) s += a.m[i * 4 + row] * b.m[c * 4 + i];
      r.m[c * 4 + row] = s;
    }
  return r;
}

// The bottom row is taken from the identity, so only affine input is inverted correctly. A zero
// determinant is divided by as is, giving infinite or NaN entries.
FbxMatrix fbxAffineInverse(const FbxMatrix& m) {
  // a(r, c) is the 3x3 part; its inverse is the transposed cofactor matrix over the determinant.
  auto a = [&m](int r, int c) { return m.m[c * 4 + r]; };
  FbxMatrix r = fbxIdentityMatrix();
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      // Cofactor of a(col, row), by cyclic indices so that no sign is needed.
      const int r1 = (col + 1) % 3, r2 = (col + 2) % 3, c1 = (row + 1) % 3, c2 = (row + 2) % 3;
      r.m[col * 4 + row] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    }
  // Expands along the first row. r.m[0..2] still hold the undivided cofactors of a(0,0), a(0,1)
  // and a(0,2), so this must come before the division.
  const double det = a(0, 0) * r.m[0] + a(0, 1) * r.m[1] + a(0, 2) * r.m[2];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r.m[col * 4 + row] /= det;
  // The translation part: -A^-1 t.
  for (int row = 0; row < 3; ++row) {
    double s = 0.0;
    // Uses the already divided 3x3 inverse and the input's translation column m[12..14].
    for (int i = 0; i < 3; ++i) s += r.m[i * 4 + row] * m.m[12 + i];
    r.m[12 + row] = -s;
  }
  return r;
}

// --- time ---

FbxTime fbxSecondsToTime(double seconds) { return static_cast<FbxTime>(std::llround(seconds * kFbxTicksPerSecond)); }

// Inverse of fbxSecondsToTime only up to its llround to the nearest tick.
double fbxTimeToSeconds(FbxTime time) { return static_cast<double>(time) / static_cast<double>(kFbxTicksPerSecond); }

// defaultMode reports 0. Drop-frame modes return the same nominal rate as their full-frame twins,
// so the rate alone cannot tell them apart.
double fbxTimeModeFrameRate(FbxTimeMode mode, double customFrameRate) {
  switch (mode) {
    case FbxTimeMode::defaultMode:
      return 0.0;
    case FbxTimeMode::frames120:
      return 120.0;
    case FbxTimeMode::frames100:
      return 100.0;
    case FbxTimeMode::frames60:
      return 60.0;
    case FbxTimeMode::frames50:
      return 50.0;
    case FbxTimeMode::frames48:
      return 48.0;
    case FbxTimeMode::frames30:
      return 30.0;
    case FbxTimeMode::frames30Drop:
      return 30.0;
    case FbxTimeMode::ntscDropFrame:
      return 30000.0 / 1001.0;
    case FbxTimeMode::ntscFullFrame:
      return 30000.0 / 1001.0;
    case FbxTimeMode::pal:
      return 25.0;
    case FbxTimeMode::frames24:
      return 24.0;
    case FbxTimeMode::frames1000:
      return 1000.0;
    case FbxTimeMode::filmFullFrame:
      return 24000.0 / 1001.0;
    case FbxTimeMode::custom:
      return customFrameRate;
    case FbxTimeMode::frames96:
      return 96.0;
    case FbxTimeMode::frames72:
      return 72.0;
    case FbxTimeMode::frames59dot94:
      return 60000.0 / 1001.0;
    case FbxTimeMode::frames119dot88:
      return 120000.0 / 1001.0;
  }
  return 0.0;
}

// Scans the numeric values from 1 up, skipping custom, and returns the first whose rate is within
// precision. When two modes share a rate, such as frames30 and frames30Drop, the smaller value
// wins. A rate matching none gives defaultMode.
FbxTimeMode fbxTimeModeForFrameRate(double fps, double precision) {
  for (int m = 1; m <= static_cast<int>(FbxTimeMode::frames119dot88); ++m) {
    const FbxTimeMode mode = static_cast<FbxTimeMode>(m);
    if (mode == FbxTimeMode::custom) continue;
    if (std::fabs(fbxTimeModeFrameRate(mode, 0.0) - fps) <= precision) return mode;
  }
  return FbxTimeMode::defaultMode;
}

// --- creation ---

FbxManager::~FbxManager() = default;

// nothrow new: returns null on allocation failure instead of throwing.
FbxManager* fbxCreateManager() { return new (std::nothrow) FbxManager; }

void fbxDestroyManager(FbxManager* manager) { delete manager; }

namespace {

// Object ids only need to be unique and non-zero within a file (0 is the root node).
template <class T>
T* addObject(FbxScene& scene, std::vector<std::unique_ptr<T>>& list, const std::string& name) {
  // Ids only increase within a scene and are never handed out twice.
  T* object = new (std::nothrow) T;
  if (!object) return nullptr;
  object->id = ++scene.nextId;
  object->name = name;
  list.emplace_back(object);
  return object;
}

}  // namespace

FbxScene* fbxCreateScene(FbxManager& manager, const std::string& name) {
  // The scene is registered before the root node is made, so on failure pop_back removes exactly
  // this scene.
  FbxScene* scene = new (std::nothrow) FbxScene;
  if (!scene) return nullptr;
  manager.scenes.emplace_back(scene);
  scene->name = name;
  scene->nextId = 1000000;
  scene->id = ++scene->nextId;
  scene->rootNode = fbxCreateNode(*scene, "RootNode");
  if (!scene->rootNode) {
    manager.scenes.pop_back();
    return nullptr;
  }
  return scene;
}

FbxNode* fbxCreateNode(FbxScene& scene, const std::string& name) { return addObject(scene, scene.nodes, name); }
FbxMesh* fbxCreateMesh(FbxScene& scene, const std::string& name) { return addObject(scene, scene.meshes, name); }
FbxSkeleton* fbxCreateSkeleton(FbxScene& scene, const std::string& name) {
  return addObject(scene, scene.skeletons, name);
}
FbxCamera* fbxCreateCamera(FbxScene& scene, const std::string& name) { return addObject(scene, scene.cameras, name); }
FbxSkin* fbxCreateSkin(FbxScene& scene, const std::string& name) { return addObject(scene, scene.skins, name); }
FbxCluster* fbxCreateCluster(FbxScene& scene, const std::string& name) {
  return addObject(scene, scene.clusters, name);
}
FbxDocumentInfo* fbxCreateDocumentInfo(FbxScene& scene, const std::string& name) {
  return addObject(scene, scene.documentInfos, name);
}
FbxAnimStack* fbxCreateAnimStack(FbxScene& scene, const std::string& name) {
  return addObject(scene, scene.animStacks, name);
}
FbxAnimLayer* fbxCreateAnimLayer(FbxScene& scene, const std::string& name) {
  return addObject(scene, scene.animLayers, name);
}

// --- nodes ---

bool fbxNodeAddChild(FbxNode& parent, FbxNode& child) {
  // Walks up from parent. If child is parent or one of its ancestors, linking them would form a
  // cycle, so nothing changes and false is returned.
  for (const FbxNode* n = &parent; n; n = n->parent)
    if (n == &child) return false;
  // A node has one parent: it is first removed from the old parent's list. Re-adding it to the
  // same parent moves it to the end.
  if (child.parent) {
    std::vector<FbxNode*>& siblings = child.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &child), siblings.end());
  }
  child.parent = &parent;
  parent.children.push_back(&child);
  return true;
}

namespace {

// Rotation about one axis (0 x, 1 y, 2 z) by degrees.
FbxMatrix axisRotation(int axis, double degrees) {
  const double a = degrees * (3.14159265358979323846 / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  // For x (axis 0), i = 1 and j = 2 put -s at row y, column z, so a positive angle turns y toward
  // z.
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  FbxMatrix r = fbxIdentityMatrix();
  r.m[i * 4 + i] = c;
  r.m[j * 4 + j] = c;
  r.m[i * 4 + j] = s;   // (row j, column i)
  r.m[j * 4 + i] = -s;  // (row i, column j)
  return r;
}

}  // namespace

FbxMatrix fbxNodeLocalTransform(const FbxNode& node) {
  // The axes in the order they are applied: XYZ rotates about x first, so R = Rz Ry Rx.
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  int order = static_cast<int>(node.rotationOrder);
  // A rotationOrder outside 0..5 falls back to order 0.
  if (order < 0 || order > 5) order = 0;
  FbxMatrix r = fbxIdentityMatrix();
  for (int k = 0; k < 3; ++k) {
    const int axis = kOrders[order][k];
    // Left-multiplying makes the first axis listed the first one applied to a point.
    r = axisRotation(axis, node.lclRotation[axis]) * r;
  }
  FbxMatrix t = fbxIdentityMatrix();
  for (int i = 0; i < 3; ++i) t.m[12 + i] = node.lclTranslation[i];
  FbxMatrix s = fbxIdentityMatrix();
  for (int i = 0; i < 3; ++i) s.m[i * 5] = node.lclScaling[i];
  // Applied to a point: scaling first, then rotation, then translation.
  return t * r * s;
}

FbxMatrix fbxNodeGlobalTransform(const FbxNode& node) {
  FbxMatrix g = fbxNodeLocalTransform(node);
  // Ancestors multiply on the left with the root outermost; each call recomputes the chain, so
  // cost grows with depth.
  for (const FbxNode* p = node.parent; p; p = p->parent) g = fbxNodeLocalTransform(*p) * g;
  return g;
}

// --- meshes ---

void fbxMeshBeginPolygon(FbxMesh& mesh) {
  // Beginning while a polygon is open closes it first, which drops it if it is empty.
  if (mesh.polygonOpen) fbxMeshEndPolygon(mesh);
  // polygonStarts holds each polygon's first corner index into polygonVertices.
  mesh.polygonStarts.push_back(static_cast<int32_t>(mesh.polygonVertices.size()));
  mesh.polygonOpen = true;
}

void fbxMeshAddPolygon(FbxMesh& mesh, int32_t controlPoint) {
  // Corners added outside Begin/End are ignored.
  if (mesh.polygonOpen) mesh.polygonVertices.push_back(controlPoint);
}

void fbxMeshEndPolygon(FbxMesh& mesh) {
  if (!mesh.polygonOpen) return;
  mesh.polygonOpen = false;
  // A polygon without corners is dropped.
  if (mesh.polygonStarts.back() == static_cast<int32_t>(mesh.polygonVertices.size())) mesh.polygonStarts.pop_back();
}

FbxLayer& fbxMeshLayer(FbxMesh& mesh, int index) {
  if (index < 0) index = 0;
  if (static_cast<size_t>(index) >= mesh.layers.size()) mesh.layers.resize(index + 1);
  return mesh.layers[index];
}

namespace {

// Corner range [begin, end) of polygon p.
void polygonRange(const FbxMesh& mesh, size_t p, size_t& begin, size_t& end) {
  begin = mesh.polygonStarts[p];
  // The last polygon runs to the end of polygonVertices.
  end = p + 1 < mesh.polygonStarts.size() ? mesh.polygonStarts[p + 1] : mesh.polygonVertices.size();
}

}  // namespace

// Each undirected edge is kept once, as the index of the first corner that starts it, and the last
// corner wraps to the first. The key puts the smaller point in the high half: corners 5 and 3 give
// (3 << 32) | 5 in either direction.
void fbxMeshBuildEdges(FbxMesh& mesh) {
  mesh.edges.clear();
  std::unordered_map<uint64_t, int32_t> seen;
  for (size_t p = 0; p < mesh.polygonStarts.size(); ++p) {
    size_t begin, end;
    polygonRange(mesh, p, begin, end);
    for (size_t c = begin; c < end; ++c) {
      const uint32_t a = static_cast<uint32_t>(mesh.polygonVertices[c]);
      const uint32_t b = static_cast<uint32_t>(mesh.polygonVertices[c + 1 < end ? c + 1 : begin]);
      const uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
      if (seen.emplace(key, static_cast<int32_t>(c)).second) mesh.edges.push_back(static_cast<int32_t>(c));
    }
  }
}

// Normals are per control point, summed from each polygon's Newell vector and so weighted by area.
// Points used by no polygon, or whose sums cancel, get 0,0,0.
bool fbxMeshGenerateNormals(FbxMesh& mesh, bool overwrite, bool clockwise) {
  const size_t n = mesh.controlPoints.size();
  for (int32_t v : mesh.polygonVertices)
    if (v < 0 || static_cast<size_t>(v) >= n) return false;
  FbxLayer& layer = fbxMeshLayer(mesh, 0);
  // Existing normals are kept unless overwrite is set, and the call still succeeds.
  if (layer.normals && !overwrite) return true;
  std::vector<FbxDouble3> sums(n, FbxDouble3{0.0, 0.0, 0.0});
  for (size_t p = 0; p < mesh.polygonStarts.size(); ++p) {
    size_t begin, end;
    polygonRange(mesh, p, begin, end);
    // Newell's sum: twice the polygon's area times its unit normal, for any corner count.
    FbxDouble3 normal{0.0, 0.0, 0.0};
    for (size_t c = begin; c < end; ++c) {
      const FbxDouble4& a = mesh.controlPoints[mesh.polygonVertices[c]];
      const FbxDouble4& b = mesh.controlPoints[mesh.polygonVertices[c + 1 < end ? c + 1 : begin]];
      // Example: the triangle (0,0,0), (1,0,0), (0,1,0) sums to (0,0,1), twice its area of 0.5,
      // because it runs counterclockwise seen from +z.
      normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
      normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
      normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    if (clockwise)
      for (double& x : normal) x = -x;
    for (size_t c = begin; c < end; ++c)
      for (int i = 0; i < 3; ++i) sums[mesh.polygonVertices[c]][i] += normal[i];
  }
  // Replaces any previous normals element as a whole.
  layer.normals = std::make_unique<FbxLayerElementNormal>();
  layer.normals->direct.resize(n);
  for (size_t v = 0; v < n; ++v) {
    const FbxDouble3& s = sums[v];
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    layer.normals->direct[v] = len > 0.0 ? FbxDouble3{s[0] / len, s[1] / len, s[2] / len} : FbxDouble3{0.0, 0.0, 0.0};
  }
  return true;
}

// --- animation ---

FbxAnimCurve* fbxNodePropertyCurve(FbxScene& scene, FbxNode& node, FbxNodeProperty property, FbxAnimLayer& layer,
                                   const char* channel, bool create) {
  // Only the exact strings "X", "Y" and "Z" are accepted; any other text or null gives null.
  int c = -1;
  if (channel && std::strcmp(channel, "X") == 0) c = 0;
  if (channel && std::strcmp(channel, "Y") == 0) c = 1;
  if (channel && std::strcmp(channel, "Z") == 0) c = 2;
  if (c < 0) return nullptr;
  FbxAnimCurveNode* curveNode = nullptr;
  for (FbxAnimCurveNode* cn : layer.curveNodes)
    if (cn->node == &node && cn->property == property) curveNode = cn;
  if (!curveNode) {
    if (!create) return nullptr;
    static const char* const kNames[3] = {"T", "R", "S"};
    // The curve node is named by indexing kNames with the property's numeric value.
    curveNode = addObject(scene, scene.animCurveNodes, kNames[static_cast<int>(property)]);
    if (!curveNode) return nullptr;
    curveNode->node = &node;
    curveNode->property = property;
    // Defaults come from the node's value of that property; any property other than translation or
    // rotation maps to scaling.
    curveNode->defaults = property == FbxNodeProperty::lclTranslation ? node.lclTranslation
                          : property == FbxNodeProperty::lclRotation  ? node.lclRotation
                                                                      : node.lclScaling;
    layer.curveNodes.push_back(curveNode);
  }
  // A curve node can have null channels. Without create, or when addObject fails, a missing
  // channel returns null.
  if (!curveNode->channels[c] && create) curveNode->channels[c] = addObject(scene, scene.animCurves, "");
  return curveNode->channels[c];
}

// Keeps keys sorted with at most one per time: it appends when time is past the last key, and
// otherwise returns the existing key at that time or inserts one. With keys at 0 and 10, adding 5
// returns 1 and moves 10 to index 2.
int fbxCurveKeyAdd(FbxAnimCurve& curve, FbxTime time) {
  std::vector<FbxAnimCurveKey>& keys = curve.keys;
  FbxAnimCurveKey key;
  key.time = time;
  if (keys.empty() || keys.back().time < time) {
    keys.push_back(key);
    return static_cast<int>(keys.size()) - 1;
  }
  auto at =
      std::lower_bound(keys.begin(), keys.end(), time, [](const FbxAnimCurveKey& k, FbxTime t) { return k.time < t; });
  if (at->time != time) at = keys.insert(at, key);
  return static_cast<int>(at - keys.begin());
}

void fbxCurveKeySetValue(FbxAnimCurve& curve, int index, float value) {
  // Indices outside the key list are ignored.
  if (index >= 0 && static_cast<size_t>(index) < curve.keys.size()) curve.keys[index].value = value;
}

void fbxCurveKeySetInterpolation(FbxAnimCurve& curve, int index, FbxInterpolation interpolation) {
  // Same bounds rule as fbxCurveKeySetValue. An index from fbxCurveKeyAdd shifts when a key is
  // later inserted before it.
  if (index >= 0 && static_cast<size_t>(index) < curve.keys.size()) curve.keys[index].interpolation = interpolation;
}
