/*
 * Turns an FbxScene into a tree of FbxRecords under root and hands that tree to the binary
 * encoder. fbxBuildSceneRecords appends, in this order, the header extension, file id and creator,
 * global settings, documents, definitions, then Objects, Connections and Takes. Objects are
 * written kind by kind, each in the scene's creation order; Connections then link them by id, and
 * the scene's root node is always referred to as id 0. The animation option gates stacks, layers,
 * curve nodes and curves alike in definitions, objects, connections and takes, and stackSpan
 * supplies the same time range to global settings, stacks and takes.
 */
#include "platform/fbx/fbx_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Binary FBX object names are "name", 0x00, 0x01, "class".
std::string objectName(const std::string& name, const char* objectClass) {
  // The separator is pushed byte by byte because a C string holding a NUL would be cut short;
  // "Cube" with class "Model" becomes 11 bytes: Cube, NUL, 0x01, Model.
  std::string s = name;
  s.push_back('\0');
  s.push_back('\x01');
  s += objectClass;
  return s;
}

// Every object record starts with the same three values: the 64-bit id that connections refer to,
// the combined name and class string, and the subclass ("Mesh", "Skin", or empty for animation
// objects).
FbxRecord& addObject(FbxRecord& objects, const char* record, int64_t id, const std::string& name,
                     const char* objectClass, const char* subclass) {
  FbxRecord& r = fbxAddChild(objects, record);
  fbxAddInt64(r, id);
  fbxAddString(r, objectName(name, objectClass));
  fbxAddString(r, subclass);
  return r;
}

// Adds a named child holding one value and returns it, so callers can keep nesting under it.
FbxRecord& addInt32(FbxRecord& parent, const char* name, int32_t v) {
  FbxRecord& r = fbxAddChild(parent, name);
  fbxAddInt32(r, v);
  return r;
}

FbxRecord& addString(FbxRecord& parent, const char* name, const std::string& v) {
  FbxRecord& r = fbxAddChild(parent, name);
  fbxAddString(r, v);
  return r;
}

// One "P" entry of a Properties70 list: name, type, label, flags, then the value(s).
FbxRecord& property(FbxRecord& p70, const char* name, const char* type, const char* label, const char* flags) {
  // Only the four descriptive strings are added here; callers append the value or values
  // afterwards, and the TimeMarker compound gets none.
  FbxRecord& p = fbxAddChild(p70, "P");
  fbxAddString(p, name);
  fbxAddString(p, type);
  fbxAddString(p, label);
  fbxAddString(p, flags);
  return p;
}

void intProperty(FbxRecord& p70, const char* name, int32_t v) {
  fbxAddInt32(property(p70, name, "int", "Integer", ""), v);
}
void enumProperty(FbxRecord& p70, const char* name, int32_t v) { fbxAddInt32(property(p70, name, "enum", "", ""), v); }
// The bool goes into the file as an int32, 0 or 1.
void boolProperty(FbxRecord& p70, const char* name, bool v) { fbxAddInt32(property(p70, name, "bool", "", ""), v); }
void doubleProperty(FbxRecord& p70, const char* name, double v) {
  fbxAddDouble(property(p70, name, "double", "Number", ""), v);
}
void timeProperty(FbxRecord& p70, const char* name, FbxTime v) {
  fbxAddInt64(property(p70, name, "KTime", "Time", ""), v);
}
void stringProperty(FbxRecord& p70, const char* name, const std::string& v) {
  fbxAddString(property(p70, name, "KString", "", ""), v);
}
void vectorProperty(FbxRecord& p70, const char* name, const char* type, const char* label, const char* flags,
                    const FbxDouble3& v) {
  FbxRecord& p = property(p70, name, type, label, flags);
  // Three doubles in x, y, z order follow the four descriptive strings.
  for (double x : v) fbxAddDouble(p, x);
}

void addMatrix(FbxRecord& parent, const char* name, const FbxMatrix& m) {
  // The 16 values go out in the column-major order FbxMatrix keeps, so values 12 to 14 are the
  // translation.
  fbxAddDoubleArray(fbxAddChild(parent, name), m.m, 16);
}

// --- header, settings, documents ---

void headerExtension(const FbxScene& scene, const FbxTimeStamp& stamp, FbxRecord& root) {
  // Apart from the version constants, only the caller's timestamp varies here, so the same scene
  // and stamp give the same header.
  FbxRecord& h = fbxAddChild(root, "FBXHeaderExtension");
  addInt32(h, "FBXHeaderVersion", 1003);
  addInt32(h, "FBXVersion", static_cast<int32_t>(kFbxBinaryVersion));
  addInt32(h, "EncryptionType", 0);
  FbxRecord& t = fbxAddChild(h, "CreationTimeStamp");
  addInt32(t, "Version", 1000);
  addInt32(t, "Year", stamp.year);
  addInt32(t, "Month", stamp.month);
  addInt32(t, "Day", stamp.day);
  addInt32(t, "Hour", stamp.hour);
  addInt32(t, "Minute", stamp.minute);
  addInt32(t, "Second", stamp.second);
  addInt32(t, "Millisecond", stamp.millisecond);
  addString(h, "Creator", std::string(fbxWriterName()) + " " + fbxWriterVersion());
  // Document information is written here as SceneInfo inside the header, not as an object; its
  // metadata strings are written even when empty.
  if (const FbxDocumentInfo* info = scene.sceneInfo) {
    FbxRecord& s = fbxAddChild(h, "SceneInfo");
    fbxAddString(s, objectName(info->name, "SceneInfo"));
    fbxAddString(s, "UserData");
    addString(s, "Type", "UserData");
    addInt32(s, "Version", 100);
    FbxRecord& meta = fbxAddChild(s, "MetaData");
    addInt32(meta, "Version", 100);
    addString(meta, "Title", info->title);
    addString(meta, "Subject", info->subject);
    addString(meta, "Author", info->author);
    addString(meta, "Keywords", info->keywords);
    addString(meta, "Revision", info->revision);
    addString(meta, "Comment", info->comment);
    FbxRecord& p70 = fbxAddChild(s, "Properties70");
    stringProperty(p70, "Original|ApplicationName", fbxWriterName());
    stringProperty(p70, "Original|ApplicationVersion", fbxWriterVersion());
  }
}

// Start and end of all keys of the stack's curves; (0, 0) without keys.
void keySpan(const FbxAnimStack& stack, FbxTime& start, FbxTime& stop) {
  // Only the first and last key of each curve are read, because keys are kept in increasing time;
  // null channels and curves without keys are skipped. Curves spanning 10..50 and 0..30 give start
  // 0 and stop 50.
  bool any = false;
  start = stop = 0;
  for (const FbxAnimLayer* layer : stack.layers)
    for (const FbxAnimCurveNode* cn : layer->curveNodes)
      for (const FbxAnimCurve* curve : cn->channels) {
        if (!curve || curve->keys.empty()) continue;
        const FbxTime a = curve->keys.front().time, b = curve->keys.back().time;
        // The first curve with keys sets both ends outright; later curves can only widen them.
        start = any ? std::min(start, a) : a;
        stop = any ? std::max(stop, b) : b;
        any = true;
      }
}

void stackSpan(const FbxAnimStack& stack, FbxTime& start, FbxTime& stop) {
  // An explicit range wins as soon as either end is non-zero, so start 0 with stop 100 is used as
  // given; only when both are 0 is the span taken from the keys.
  if (stack.localStart != 0 || stack.localStop != 0) {
    start = stack.localStart;
    stop = stack.localStop;
  } else {
    keySpan(stack, start, stop);
  }
}

void globalSettings(const FbxScene& scene, bool withAnimation, FbxRecord& root) {
  const FbxGlobalSettings& g = scene.globalSettings;
  FbxRecord& r = fbxAddChild(root, "GlobalSettings");
  addInt32(r, "Version", 1000);
  FbxRecord& p70 = fbxAddChild(r, "Properties70");
  // Y up, Z front, X right: right-handed, centimetres, as scenes are by default.
  intProperty(p70, "UpAxis", 1);
  intProperty(p70, "UpAxisSign", 1);
  intProperty(p70, "FrontAxis", 2);
  intProperty(p70, "FrontAxisSign", 1);
  intProperty(p70, "CoordAxis", 0);
  intProperty(p70, "CoordAxisSign", 1);
  intProperty(p70, "OriginalUpAxis", 1);
  intProperty(p70, "OriginalUpAxisSign", 1);
  doubleProperty(p70, "UnitScaleFactor", 1.0);
  doubleProperty(p70, "OriginalUnitScaleFactor", 1.0);
  vectorProperty(p70, "AmbientColor", "ColorRGB", "Color", "", FbxDouble3{0.0, 0.0, 0.0});
  stringProperty(p70, "DefaultCamera", g.defaultCamera);
  // The enum's value is written unchanged, since its members carry their file values.
  enumProperty(p70, "TimeMode", static_cast<int32_t>(g.timeMode));
  enumProperty(p70, "TimeProtocol", 2);
  enumProperty(p70, "SnapOnFrameMode", 0);
  FbxTime start = 0, stop = 0;
  // Only the first stack sets the scene's time span; without animation or without stacks it stays
  // 0..0.
  if (withAnimation && !scene.animStacks.empty()) stackSpan(*scene.animStacks.front(), start, stop);
  timeProperty(p70, "TimeSpanStart", start);
  timeProperty(p70, "TimeSpanStop", stop);
  // Written as stored, including the default -1 when no custom rate was set.
  doubleProperty(p70, "CustomFrameRate", g.customFrameRate);
  property(p70, "TimeMarker", "Compound", "", "");
  intProperty(p70, "CurrentTimeMarker", -1);
}

void documents(const FbxScene& scene, bool withAnimation, FbxRecord& root) {
  FbxRecord& docs = fbxAddChild(root, "Documents");
  addInt32(docs, "Count", 1);
  FbxRecord& doc = fbxAddChild(docs, "Document");
  // The single document takes the scene's own id and name.
  fbxAddInt64(doc, scene.id);
  fbxAddString(doc, scene.name);
  fbxAddString(doc, "Scene");
  FbxRecord& p70 = fbxAddChild(doc, "Properties70");
  property(p70, "SourceObject", "object", "", "");
  // The first stack is the active one, matching the "Current" take written at the end; empty when
  // animation is off or there is no stack.
  stringProperty(p70, "ActiveAnimStackName",
                 withAnimation && !scene.animStacks.empty() ? scene.animStacks.front()->name : std::string());
  // RootNode 0 matches the connections, which always use 0 for the scene's root node.
  fbxAddInt64(fbxAddChild(doc, "RootNode"), 0);
  fbxAddChild(root, "References");
}

void definitions(const FbxScene& scene, bool withAnimation, FbxRecord& root) {
  // The root node is left out of the model count because it is never written as a Model; every
  // count here has to match the records emitted under Objects.
  const size_t models = scene.nodes.size() - (scene.rootNode ? 1 : 0);
  const std::pair<const char*, size_t> types[] = {
      {"GlobalSettings", 1},
      {"Model", models},
      {"NodeAttribute", scene.skeletons.size() + scene.cameras.size()},
      {"Geometry", scene.meshes.size()},
      {"Deformer", scene.skins.size() + scene.clusters.size()},
      {"AnimationStack", withAnimation ? scene.animStacks.size() : 0},
      {"AnimationLayer", withAnimation ? scene.animLayers.size() : 0},
      {"AnimationCurveNode", withAnimation ? scene.animCurveNodes.size() : 0},
      {"AnimationCurve", withAnimation ? scene.animCurves.size() : 0},
  };
  // The total includes GlobalSettings' 1. For 3 nodes including the root, 1 mesh and no animation:
  // 1 + 2 + 1 = 4.
  size_t total = 0;
  for (const auto& t : types) total += t.second;
  FbxRecord& defs = fbxAddChild(root, "Definitions");
  addInt32(defs, "Version", 100);
  addInt32(defs, "Count", static_cast<int32_t>(total));
  for (const auto& t : types) {
    // Types with a count of zero get no ObjectType entry; they add nothing to the total either.
    if (t.second == 0) continue;
    FbxRecord& ot = fbxAddChild(defs, "ObjectType");
    fbxAddString(ot, t.first);
    addInt32(ot, "Count", static_cast<int32_t>(t.second));
  }
}

// --- objects ---

const char* skeletonClass(FbxSkeletonType type) {
  switch (type) {
    case FbxSkeletonType::root:
      return "Root";
    case FbxSkeletonType::limb:
      return "Limb";
    case FbxSkeletonType::limbNode:
      return "LimbNode";
    case FbxSkeletonType::effector:
      return "Effector";
  }
  // Reached only for a value outside the four enumerators.
  return "LimbNode";
}

const char* modelClass(const FbxNode& node) {
  // The checks run in this order, so a mesh would win if more than one attribute were set.
  if (node.mesh) return "Mesh";
  if (node.camera) return "Camera";
  if (node.skeleton) return skeletonClass(node.skeleton->type);
  return "Null";
}

void model(const FbxNode& node, FbxRecord& objects) {
  // Only the static local transform is written here; animated values reach the node through curve
  // nodes connected to these properties.
  FbxRecord& r = addObject(objects, "Model", node.id, node.name, "Model", modelClass(node));
  addInt32(r, "Version", 232);
  FbxRecord& p70 = fbxAddChild(r, "Properties70");
  boolProperty(p70, "RotationActive", node.rotationActive);
  enumProperty(p70, "RotationOrder", static_cast<int32_t>(node.rotationOrder));
  enumProperty(p70, "InheritType", 1);
  intProperty(p70, "DefaultAttributeIndex", 0);
  vectorProperty(p70, "Lcl Translation", "Lcl Translation", "", "A", node.lclTranslation);
  vectorProperty(p70, "Lcl Rotation", "Lcl Rotation", "", "A", node.lclRotation);
  vectorProperty(p70, "Lcl Scaling", "Lcl Scaling", "", "A", node.lclScaling);
  fbxAddBool(fbxAddChild(r, "Shading"), true);
  addString(r, "Culling", "CullingOff");
}

void skeletonAttribute(const FbxSkeleton& s, FbxRecord& objects) {
  const char* cls = skeletonClass(s.type);
  FbxRecord& r = addObject(objects, "NodeAttribute", s.id, s.name, "NodeAttribute", cls);
  FbxRecord& p70 = fbxAddChild(r, "Properties70");
  doubleProperty(p70, "Size", s.size);
  FbxRecord& flags = fbxAddChild(r, "TypeFlags");
  fbxAddString(flags, "Skeleton");
  // A root skeleton carries an extra "Root" type flag after "Skeleton".
  if (s.type == FbxSkeletonType::root) fbxAddString(flags, "Root");
}

void cameraAttribute(const FbxCamera& c, FbxRecord& objects) {
  FbxRecord& r = addObject(objects, "NodeAttribute", c.id, c.name, "NodeAttribute", "Camera");
  FbxRecord& p70 = fbxAddChild(r, "Properties70");
  vectorProperty(p70, "InterestPosition", "Vector", "", "A", c.interestPosition);
  enumProperty(p70, "ApertureMode", static_cast<int32_t>(c.apertureMode));
  doubleProperty(p70, "FilmWidth", c.filmWidth);
  doubleProperty(p70, "FilmHeight", c.filmHeight);
  addString(r, "TypeFlags", "Camera");
  addInt32(r, "GeometryVersion", 124);
}

const char* mappingName(FbxMappingMode m) {
  return m == FbxMappingMode::byControlPoint ? "ByVertice" : "ByPolygonVertex";
}
const char* referenceName(FbxReferenceMode m) { return m == FbxReferenceMode::direct ? "Direct" : "IndexToDirect"; }

// A layer element record: version, name, mapping, reference, the values and, with indexToDirect,
// their index array.
template <class T>
void layerElement(const FbxLayerElement<T>& e, const char* record, int index, int version, const char* values,
                  const char* indices, FbxRecord& geometry) {
  FbxRecord& r = fbxAddChild(geometry, record);
  fbxAddInt32(r, index);
  addInt32(r, "Version", version);
  addString(r, "Name", e.name);
  addString(r, "MappingInformationType", mappingName(e.mapping));
  addString(r, "ReferenceInformationType", referenceName(e.reference));
  std::vector<double> flat;
  // tuple_size gives 3 components for normals and 4 for colours, so two normals flatten to 6
  // interleaved doubles.
  flat.reserve(e.direct.size() * std::tuple_size<T>::value);
  for (const T& v : e.direct) flat.insert(flat.end(), v.begin(), v.end());
  fbxAddDoubleArray(fbxAddChild(r, values), flat);
  // The index array is written only for indexToDirect; with direct mapping any filled index vector
  // is ignored.
  if (e.reference == FbxReferenceMode::indexToDirect) fbxAddInt32Array(fbxAddChild(r, indices), e.index);
}

void geometry(const FbxMesh& mesh, FbxRecord& objects) {
  FbxRecord& r = addObject(objects, "Geometry", mesh.id, mesh.name, "Geometry", "Mesh");
  fbxAddChild(r, "Properties70");
  addInt32(r, "GeometryVersion", 124);
  std::vector<double> vertices;
  vertices.reserve(mesh.controlPoints.size() * 3);
  // Only x, y and z of each control point are written; w is dropped.
  for (const FbxDouble4& p : mesh.controlPoints) vertices.insert(vertices.end(), p.begin(), p.begin() + 3);
  fbxAddDoubleArray(fbxAddChild(r, "Vertices"), vertices);
  // The last corner of each polygon is stored as -(index + 1).
  std::vector<int32_t> indices = mesh.polygonVertices;
  for (size_t p = 0; p < mesh.polygonStarts.size(); ++p) {
    // A polygon ends where the next one starts, and the last one at the end of the list. For
    // vertices [0,1,2,2,3,0] with starts [0,3], this gives [0,1,-3,2,3,-1]. Each polygon must be
    // non-empty.
    const size_t end = p + 1 < mesh.polygonStarts.size() ? mesh.polygonStarts[p + 1] : indices.size();
    indices[end - 1] = -indices[end - 1] - 1;
  }
  fbxAddInt32Array(fbxAddChild(r, "PolygonVertexIndex"), indices);
  // Edges appear only after fbxMeshBuildEdges has filled them.
  if (!mesh.edges.empty()) fbxAddInt32Array(fbxAddChild(r, "Edges"), mesh.edges);
  for (size_t i = 0; i < mesh.layers.size(); ++i) {
    const FbxLayer& layer = mesh.layers[i];
    if (layer.normals) layerElement(*layer.normals, "LayerElementNormal", int(i), 101, "Normals", "NormalsIndex", r);
    if (layer.vertexColors)
      layerElement(*layer.vertexColors, "LayerElementColor", int(i), 101, "Colors", "ColorIndex", r);
  }
  // Layer records come after all element records and refer to them by type and typed index i; a
  // layer with neither element gets no Layer record, and its index is not reused.
  for (size_t i = 0; i < mesh.layers.size(); ++i) {
    const FbxLayer& layer = mesh.layers[i];
    if (!layer.normals && !layer.vertexColors) continue;
    FbxRecord& l = fbxAddChild(r, "Layer");
    fbxAddInt32(l, static_cast<int32_t>(i));
    addInt32(l, "Version", 100);
    // Normals are always listed before colours in a layer.
    const char* types[2] = {layer.normals ? "LayerElementNormal" : nullptr,
                            layer.vertexColors ? "LayerElementColor" : nullptr};
    for (const char* type : types) {
      if (!type) continue;
      FbxRecord& e = fbxAddChild(l, "LayerElement");
      addString(e, "Type", type);
      addInt32(e, "TypedIndex", static_cast<int32_t>(i));
    }
  }
}

void skin(const FbxSkin& s, FbxRecord& objects) {
  // Clusters are not nested under the skin; they reach it only through the connections.
  FbxRecord& r = addObject(objects, "Deformer", s.id, s.name, "Deformer", "Skin");
  addInt32(r, "Version", 101);
  fbxAddDouble(fbxAddChild(r, "Link_DeformAcuracy"), 50.0);
}

void cluster(const FbxCluster& c, FbxRecord& objects) {
  FbxRecord& r = addObject(objects, "Deformer", c.id, c.name, "SubDeformer", "Cluster");
  addInt32(r, "Version", 100);
  FbxRecord& user = fbxAddChild(r, "UserData");
  fbxAddString(user, "");
  fbxAddString(user, "");
  // Normalize mode is written as no Mode record at all.
  if (c.linkMode == FbxLinkMode::additive) addString(r, "Mode", "Additive");
  if (c.linkMode == FbxLinkMode::totalOne) addString(r, "Mode", "Total1");
  fbxAddInt32Array(fbxAddChild(r, "Indexes"), c.indices);
  fbxAddDoubleArray(fbxAddChild(r, "Weights"), c.weights);
  // Readers pose a vertex v as sum_i w_i LinkGlobal_i(t) Transform_i v, so the file's Transform is the
  // link's inverse bind matrix times the mesh's global matrix, not the mesh's matrix alone.
  addMatrix(r, "Transform", fbxAffineInverse(c.transformLink) * c.transform);
  addMatrix(r, "TransformLink", c.transformLink);
}

const char* propertyName(FbxNodeProperty p) {
  switch (p) {
    case FbxNodeProperty::lclTranslation:
      return "Lcl Translation";
    case FbxNodeProperty::lclRotation:
      return "Lcl Rotation";
    case FbxNodeProperty::lclScaling:
      return "Lcl Scaling";
  }
  return "";
}

// Index c names both the curve node's default property and the connection property of channels[c].
const char* const kChannels[3] = {"d|X", "d|Y", "d|Z"};

void animStack(const FbxAnimStack& s, FbxRecord& objects) {
  FbxRecord& r = addObject(objects, "AnimationStack", s.id, s.name, "AnimStack", "");
  FbxTime start, stop;
  stackSpan(s, start, stop);
  FbxRecord& p70 = fbxAddChild(r, "Properties70");
  timeProperty(p70, "LocalStart", start);
  timeProperty(p70, "LocalStop", stop);
  // The reference range is always the same as the local range.
  timeProperty(p70, "ReferenceStart", start);
  timeProperty(p70, "ReferenceStop", stop);
}

void animLayer(const FbxAnimLayer& l, FbxRecord& objects) {
  addObject(objects, "AnimationLayer", l.id, l.name, "AnimLayer", "").nested = true;
}

void animCurveNode(const FbxAnimCurveNode& cn, FbxRecord& objects) {
  FbxRecord& r = addObject(objects, "AnimationCurveNode", cn.id, cn.name, "AnimCurveNode", "");
  FbxRecord& p70 = fbxAddChild(r, "Properties70");
  for (int c = 0; c < 3; ++c) fbxAddDouble(property(p70, kChannels[c], "Number", "", "A"), cn.defaults[c]);
}

// Key attributes: flags (interpolation, and automatic tangents for cubic keys) and four data
// floats (right slope, next left slope, packed tangent weights, velocities), stored once per run
// of keys with equal attributes together with the run's length.
void animCurve(const FbxAnimCurve& c, double defaultValue, FbxRecord& objects) {
  FbxRecord& r = addObject(objects, "AnimationCurve", c.id, c.name, "AnimCurve", "");
  fbxAddDouble(fbxAddChild(r, "Default"), defaultValue);
  addInt32(r, "KeyVer", 4008);
  std::vector<int64_t> times;
  std::vector<float> values;
  std::vector<int32_t> flags, refCounts;
  std::vector<float> data;
  const uint32_t kTangentAuto = 0x100;
  const uint32_t kDefaultWeights = 0x0f3f0f3f;  // both tangent weights 1/3, packed
  float packedWeights;
  // memcpy carries the packed bit pattern into the float unchanged, without breaking aliasing
  // rules.
  std::memcpy(&packedWeights, &kDefaultWeights, sizeof packedWeights);
  for (const FbxAnimCurveKey& k : c.keys) {
    times.push_back(k.time);
    values.push_back(k.value);
    // The interpolation's enum value is itself the flag bit, so cubic becomes 0x108 once the
    // automatic-tangent bit is added.
    uint32_t f = static_cast<uint32_t>(k.interpolation);
    if (k.interpolation == FbxInterpolation::cubic) f |= kTangentAuto;
    if (!flags.empty() && static_cast<uint32_t>(flags.back()) == f) {
      ++refCounts.back();
    } else {
      flags.push_back(static_cast<int32_t>(f));
      refCounts.push_back(1);
      // Slopes and velocities are written as zero for every run.
      data.insert(data.end(), {0.0f, 0.0f, packedWeights, 0.0f});
    }
  }
  fbxAddInt64Array(fbxAddChild(r, "KeyTime"), times);
  fbxAddFloatArray(fbxAddChild(r, "KeyValueFloat"), values);
  fbxAddInt32Array(fbxAddChild(r, "KeyAttrFlags"), flags);
  fbxAddFloatArray(fbxAddChild(r, "KeyAttrDataFloat"), data);
  fbxAddInt32Array(fbxAddChild(r, "KeyAttrRefCount"), refCounts);
}

void connect(FbxRecord& connections, int64_t child, int64_t parent) {
  FbxRecord& c = fbxAddChild(connections, "C");
  // "OO" links object to object, child id first, then parent id.
  fbxAddString(c, "OO");
  fbxAddInt64(c, child);
  fbxAddInt64(c, parent);
}

void connectProperty(FbxRecord& connections, int64_t child, int64_t parent, const char* property) {
  FbxRecord& c = fbxAddChild(connections, "C");
  // "OP" links the child to a named property of the parent, for example a curve to "d|X".
  fbxAddString(c, "OP");
  fbxAddInt64(c, child);
  fbxAddInt64(c, parent);
  fbxAddString(c, property);
}

// Node links depth first from the root, so that every parent lists its children in order.
void connectNodes(const FbxScene& scene, const FbxNode& node, FbxRecord& connections) {
  for (const FbxNode* child : node.children) {
    // Children of the scene's root connect to 0 rather than the root's own id. Nodes that cannot
    // be reached from the root still get a Model record but no parent connection.
    connect(connections, child->id, &node == scene.rootNode ? 0 : node.id);
    connectNodes(scene, *child, connections);
  }
}

}  // namespace

void fbxBuildSceneRecords(const FbxScene& scene, const FbxIOSettings* settings, const FbxTimeStamp& stamp,
                          FbxRecord& root) {
  // With no settings, or with the option never set, animation is written.
  const bool withAnimation = !settings || fbxIOGetBool(*settings, "Export|AdvOptGrp|Fbx|Animation", true);
  headerExtension(scene, stamp, root);
  fbxAddRaw(fbxAddChild(root, "FileId"), kFbxFileId, sizeof kFbxFileId);
  addString(root, "CreationTime", kFbxCreationTime);
  // The same creator string also appears in the header extension.
  addString(root, "Creator", std::string(fbxWriterName()) + " " + fbxWriterVersion());
  globalSettings(scene, withAnimation, root);
  documents(scene, withAnimation, root);
  definitions(scene, withAnimation, root);

  FbxRecord& objects = fbxAddChild(root, "Objects");
  objects.nested = true;
  for (const auto& n : scene.nodes)
    if (n.get() != scene.rootNode) model(*n, objects);
  for (const auto& s : scene.skeletons) skeletonAttribute(*s, objects);
  for (const auto& c : scene.cameras) cameraAttribute(*c, objects);
  for (const auto& m : scene.meshes) geometry(*m, objects);
  for (const auto& s : scene.skins) skin(*s, objects);
  for (const auto& c : scene.clusters) cluster(*c, objects);
  if (withAnimation) {
    for (const auto& s : scene.animStacks) animStack(*s, objects);
    for (const auto& l : scene.animLayers) animLayer(*l, objects);
    for (const auto& cn : scene.animCurveNodes) {
      animCurveNode(*cn, objects);
      for (int c = 0; c < 3; ++c)
        if (cn->channels[c]) animCurve(*cn->channels[c], cn->defaults[c], objects);
    }
  }

  FbxRecord& connections = fbxAddChild(root, "Connections");
  connections.nested = true;
  // The hierarchy comes first, then each node's attribute, which connects as a child of its node.
  if (scene.rootNode) connectNodes(scene, *scene.rootNode, connections);
  for (const auto& n : scene.nodes) {
    if (n->mesh) connect(connections, n->mesh->id, n->id);
    if (n->skeleton) connect(connections, n->skeleton->id, n->id);
    if (n->camera) connect(connections, n->camera->id, n->id);
  }
  // A skin is tied to every mesh that lists it among its deformers.
  for (const auto& m : scene.meshes)
    for (const FbxSkin* s : m->deformers) connect(connections, s->id, m->id);
  for (const auto& s : scene.skins)
    for (const FbxCluster* c : s->clusters) {
      connect(connections, c->id, s->id);
      // The bone node is the child and the cluster the parent in this link.
      if (c->link) connect(connections, c->link->id, c->id);
    }
  if (withAnimation) {
    for (const auto& s : scene.animStacks)
      for (const FbxAnimLayer* l : s->layers) connect(connections, l->id, s->id);
    for (const auto& l : scene.animLayers)
      for (const FbxAnimCurveNode* cn : l->curveNodes) {
        connect(connections, cn->id, l->id);
        // A curve node connects both to its layer and, when it has a node, to the node property it
        // drives.
        if (cn->node) connectProperty(connections, cn->id, cn->node->id, propertyName(cn->property));
        for (int c = 0; c < 3; ++c)
          if (cn->channels[c]) connectProperty(connections, cn->channels[c]->id, cn->id, kChannels[c]);
      }
  }

  FbxRecord& takes = fbxAddChild(root, "Takes");
  const bool anyStack = withAnimation && !scene.animStacks.empty();
  // An empty "Current" is still written when there is no take.
  addString(takes, "Current", anyStack ? scene.animStacks.front()->name : std::string());
  if (withAnimation)
    for (const auto& s : scene.animStacks) {
      FbxTime start, stop;
      stackSpan(*s, start, stop);
      // Each take reuses stackSpan, so its local and reference times equal those written on the
      // stack object.
      FbxRecord& take = fbxAddChild(takes, "Take");
      fbxAddString(take, s->name);
      addString(take, "FileName", s->name + ".tak");
      FbxRecord& local = fbxAddChild(take, "LocalTime");
      fbxAddInt64(local, start);
      fbxAddInt64(local, stop);
      FbxRecord& reference = fbxAddChild(take, "ReferenceTime");
      fbxAddInt64(reference, start);
      fbxAddInt64(reference, stop);
    }
}

bool fbxEncodeScene(const FbxScene& scene, const FbxIOSettings* settings, const FbxTimeStamp& stamp,
                    std::vector<uint8_t>& out) {
  FbxRecord root;
  // The whole record tree is built in memory first; whether encoding succeeds, and what goes into
  // out, is up to fbxEncodeFile.
  fbxBuildSceneRecords(scene, settings, stamp, root);
  return fbxEncodeFile(root, out);
}
