/*
 * Tests the FBX scene library: tick conversion and frame-rate modes, node transforms against
 * rotation matrices built in this file, reparenting, curve keys and per-property curves, mesh
 * normals and edges, and the binary encoder and exporter, whose output is parsed back with
 * FbxStrictReader. The WrittenScene fixture builds in SetUp a triangle mesh skinned through one
 * cluster to a bone, with a two-key translation curve on the bone; write() encodes that scene and
 * parses it, and TearDown destroys only the manager. Exporter tests work in a TempDir and check
 * through the file system which files remain.
 */
#include "platform/fbx/fbx_scene.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "fbx_reader.h"
#include "platform/fbx/fbx_exporter.h"
#include "platform/fbx/fbx_writer.h"
#include "tests/common/same_bytes.h"
#include "tests/common/temp_dir.h"

namespace {

TEST(FbxTime, SecondsToTicks) {
  // One second is 46186158000 ticks, so 1/60 s is that count divided by 60, 769769300, and -0.5 s
  // is minus half of it; 1539538600 ticks is a thirtieth of the same count.
  EXPECT_EQ(fbxSecondsToTime(1.0), 46186158000LL);
  EXPECT_EQ(fbxSecondsToTime(1.0 / 60.0), 769769300LL);
  EXPECT_EQ(fbxSecondsToTime(-0.5), -23093079000LL);
  EXPECT_DOUBLE_EQ(fbxTimeToSeconds(1539538600LL), 1.0 / 30.0);
}

TEST(FbxTime, ModeForFrameRate) {
  struct Case {
    double fps;
    FbxTimeMode mode;
  };
  // With a tolerance of 0.001, 30.0005 still counts as 30 but 30.002 does not; rates with no
  // matching mode, such as 27 and NaN, fall back to defaultMode.
  const Case cases[] = {
      {120.0, FbxTimeMode::frames120},
      {60.0, FbxTimeMode::frames60},
      {30.0, FbxTimeMode::frames30},
      {30.0005, FbxTimeMode::frames30},
      {30.002, FbxTimeMode::defaultMode},
      {29.97002997, FbxTimeMode::ntscDropFrame},
      {25.0, FbxTimeMode::pal},
      {24.0, FbxTimeMode::frames24},
      {23.976, FbxTimeMode::filmFullFrame},
      {59.94, FbxTimeMode::frames59dot94},
      {27.0, FbxTimeMode::defaultMode},
      {std::nan(""), FbxTimeMode::defaultMode},
  };
  for (const Case& c : cases) EXPECT_EQ(fbxTimeModeForFrameRate(c.fps, 0.001), c.mode) << c.fps;
  // A custom mode reports the rate passed in, while defaultMode reports 0 whatever rate is given.
  EXPECT_EQ(fbxTimeModeFrameRate(FbxTimeMode::custom, 27.5), 27.5);
  EXPECT_EQ(fbxTimeModeFrameRate(FbxTimeMode::defaultMode, 27.5), 0.0);
}

// Rotation about one axis, degrees, on column vectors; computed independently of the library.
void axis(int a, double deg, double m[3][3]) {
  // The other two axes are taken in cyclic order, i = a + 1 and j = a + 2 mod 3: for z (a = 2)
  // that is x then y, giving the usual [c −s; s c] block after the bool i == j sets the identity.
  const double r = deg * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = i == j;
  const int i = (a + 1) % 3, j = (a + 2) % 3;
  m[i][i] = c, m[j][j] = c, m[j][i] = s, m[i][j] = -s;
}

// Sums into the local t and copies at the end, so out may be the same array as a or b, as in
// mul(r, rz, r).
void mul(const double a[3][3], const double b[3][3], double out[3][3]) {
  double t[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      t[i][j] = 0.0;
      for (int k = 0; k < 3; ++k) t[i][j] += a[i][k] * b[k][j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = t[i][j];
}

// Euler order ZXY rotates about z first: R = Ry Rx Rz. A child's global transform is the parent's
// times its own; scaling applies before rotation.
TEST(FbxNode, GlobalTransformComposesOrderAndParents) {
  FbxManager* manager = fbxCreateManager();
  FbxScene* scene = fbxCreateScene(*manager, "s");
  FbxNode* parent = fbxCreateNode(*scene, "p");
  FbxNode* child = fbxCreateNode(*scene, "c");
  ASSERT_TRUE(fbxNodeAddChild(*scene->rootNode, *parent));
  ASSERT_TRUE(fbxNodeAddChild(*parent, *child));
  parent->lclTranslation = {1.0, 2.0, 3.0};
  parent->lclRotation = {10.0, 20.0, 30.0};
  parent->rotationOrder = FbxRotationOrder::eulerZXY;
  child->lclTranslation = {0.5, -1.0, 0.25};
  child->lclScaling = {2.0, 2.0, 2.0};
  // g is column-major: row i, column k is m[k*4+i] and the translation sits in m[12..14].
  const FbxMatrix g = fbxNodeGlobalTransform(*child);
  double rx[3][3], ry[3][3], rz[3][3], r[3][3];
  axis(0, 10.0, rx), axis(1, 20.0, ry), axis(2, 30.0, rz);
  mul(ry, rx, r);
  mul(r, rz, r);
  for (int i = 0; i < 3; ++i) {
    double t = (i == 0 ? 1.0 : i == 1 ? 2.0 : 3.0);
    const double c[3] = {0.5, -1.0, 0.25};
    // The child has no rotation, so its global translation is the parent's translation plus R
    // times the child's offset, and its 3×3 block is R times the child's uniform scale of 2.
    for (int k = 0; k < 3; ++k) t += r[i][k] * c[k];
    EXPECT_NEAR(g.m[12 + i], t, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.m[k * 4 + i], 2.0 * r[i][k], 1e-12);
  }
  // XYZ: R = Rz Ry Rx.
  parent->rotationOrder = FbxRotationOrder::eulerXYZ;
  // For the XYZ order only the parent's local rotation is checked, against R = Rz Ry Rx built
  // here.
  const FbxMatrix p = fbxNodeLocalTransform(*parent);
  mul(rz, ry, r);
  mul(r, rx, r);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.m[k * 4 + i], r[i][k], 1e-12);
  fbxDestroyManager(manager);
}

// The affine inverse undoes a rotated, unevenly scaled and translated transform from both sides.
TEST(FbxMatrix, AffineInverseUndoesTheTransform) {
  FbxManager* manager = fbxCreateManager();
  FbxScene* scene = fbxCreateScene(*manager, "s");
  FbxNode* node = fbxCreateNode(*scene, "n");
  node->lclTranslation = {1.5, -2.0, 0.75};
  node->lclRotation = {35.0, -70.0, 120.0};
  node->lclScaling = {2.0, 0.5, 3.0};
  node->rotationOrder = FbxRotationOrder::eulerZXY;
  const FbxMatrix m = fbxNodeLocalTransform(*node);
  const FbxMatrix inv = fbxAffineInverse(m);
  // Indices with i % 5 == 0 (0, 5, 10, 15) are the diagonal, so both products must be the identity
  // within 1e-12.
  for (const FbxMatrix& product : {inv * m, m * inv})
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
  // In column-major order m[3], m[7] and m[11] form the bottom row, which must be exactly 0 0 0 1.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inv.m[i * 4 + 3], 0.0);
  EXPECT_EQ(inv.m[15], 1.0);
  fbxDestroyManager(manager);
}

TEST(FbxNode, AddChildReparentsAndRefusesCycles) {
  FbxManager* manager = fbxCreateManager();
  FbxScene* scene = fbxCreateScene(*manager, "s");
  FbxNode* a = fbxCreateNode(*scene, "a");
  FbxNode* b = fbxCreateNode(*scene, "b");
  FbxNode* c = fbxCreateNode(*scene, "c");
  ASSERT_TRUE(fbxNodeAddChild(*a, *b));
  ASSERT_TRUE(fbxNodeAddChild(*b, *c));
  // c is a descendant of a, so making a its child would close a loop and is refused, as is making
  // a node its own child.
  EXPECT_FALSE(fbxNodeAddChild(*c, *a));
  EXPECT_FALSE(fbxNodeAddChild(*a, *a));
  // Adding c under a moves it out of b and appends it after b in a's children.
  ASSERT_TRUE(fbxNodeAddChild(*a, *c));
  EXPECT_TRUE(b->children.empty());
  EXPECT_EQ(a->children, (std::vector<FbxNode*>{b, c}));
  EXPECT_EQ(c->parent, a);
  fbxDestroyManager(manager);
}

TEST(FbxCurve, KeysStaySortedAndEqualTimesAreReused) {
  FbxAnimCurve curve;
  EXPECT_EQ(fbxCurveKeyAdd(curve, 10), 0);
  EXPECT_EQ(fbxCurveKeyAdd(curve, 30), 1);
  // A key at 20 lands between 10 and 30, taking index 1 and pushing 30 to index 2.
  EXPECT_EQ(fbxCurveKeyAdd(curve, 20), 1);
  fbxCurveKeySetValue(curve, 1, 2.5f);
  fbxCurveKeySetInterpolation(curve, 1, FbxInterpolation::constant);
  // A time that already has a key returns that key's index and keeps its value and interpolation.
  EXPECT_EQ(fbxCurveKeyAdd(curve, 20), 1);
  ASSERT_EQ(curve.keys.size(), 3u);
  EXPECT_EQ(curve.keys[0].time, 10);
  EXPECT_EQ(curve.keys[1].time, 20);
  EXPECT_EQ(curve.keys[2].time, 30);
  EXPECT_EQ(curve.keys[1].value, 2.5f);
  EXPECT_EQ(curve.keys[1].interpolation, FbxInterpolation::constant);
  EXPECT_EQ(curve.keys[2].interpolation, FbxInterpolation::cubic);  // the default of a new key
  fbxCurveKeySetValue(curve, 7, 1.0f);                              // out of range: ignored
}

TEST(FbxCurve, PropertyCurvesAreMadeOncePerNodePropertyAndLayer) {
  FbxManager* manager = fbxCreateManager();
  FbxScene* scene = fbxCreateScene(*manager, "s");
  FbxNode* n = fbxCreateNode(*scene, "n");
  n->lclRotation = {5.0, 6.0, 7.0};
  FbxAnimLayer* layer = fbxCreateAnimLayer(*scene, "L");
  // With the create flag false no curve is made and nullptr comes back.
  EXPECT_EQ(fbxNodePropertyCurve(*scene, *n, FbxNodeProperty::lclRotation, *layer, "X", false), nullptr);
  FbxAnimCurve* x = fbxNodePropertyCurve(*scene, *n, FbxNodeProperty::lclRotation, *layer, "X", true);
  FbxAnimCurve* y = fbxNodePropertyCurve(*scene, *n, FbxNodeProperty::lclRotation, *layer, "Y", true);
  ASSERT_TRUE(x && y && x != y);
  EXPECT_EQ(fbxNodePropertyCurve(*scene, *n, FbxNodeProperty::lclRotation, *layer, "X", true), x);
  // W is not a component of a rotation, so no curve is returned for it.
  EXPECT_EQ(fbxNodePropertyCurve(*scene, *n, FbxNodeProperty::lclRotation, *layer, "W", true), nullptr);
  // X and Y share one curve node per node, property and layer, named R for rotation, whose
  // defaults copy the node's current values, here 7 for Z.
  ASSERT_EQ(layer->curveNodes.size(), 1u);
  EXPECT_EQ(layer->curveNodes[0]->name, "R");
  EXPECT_EQ(layer->curveNodes[0]->defaults[2], 7.0);
  fbxNodePropertyCurve(*scene, *n, FbxNodeProperty::lclTranslation, *layer, "Z", true);
  EXPECT_EQ(layer->curveNodes.size(), 2u);
  fbxDestroyManager(manager);
}

// A unit cube of quads: every corner normal points out along the diagonal; edges are shared.
TEST(FbxMesh, NormalsAndEdgesOfACube) {
  FbxMesh mesh;
  // Bit 0 of i gives x, bit 1 y and bit 2 z, so corner 7 is (1, 1, 1) and corner 0 the origin.
  for (int i = 0; i < 8; ++i) mesh.controlPoints.push_back({double(i & 1), double((i >> 1) & 1), double(i >> 2), 1.0});
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    fbxMeshBeginPolygon(mesh);
    for (int v : q) fbxMeshAddPolygon(mesh, v);
    fbxMeshEndPolygon(mesh);
  }
  fbxMeshBeginPolygon(mesh);  // an empty polygon is dropped
  fbxMeshEndPolygon(mesh);
  EXPECT_EQ(mesh.polygonStarts.size(), 6u);
  fbxMeshBuildEdges(mesh);
  // Each of the cube's 12 edges belongs to two quads but is stored once.
  EXPECT_EQ(mesh.edges.size(), 12u);
  ASSERT_TRUE(fbxMeshGenerateNormals(mesh, false, false));
  const FbxLayerElementNormal& n = *mesh.layers.at(0).normals;
  ASSERT_EQ(n.direct.size(), 8u);
  // Each corner touches three faces whose outward normals sum to (±1, ±1, ±1), normalised to
  // components of ±1/√3 with a plus where the corner's coordinate is 1.
  const double d = 1.0 / std::sqrt(3.0);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n.direct[i][k], mesh.controlPoints[i][k] > 0.5 ? d : -d, 1e-12);
  // Existing normals stay unless overwritten; clockwise winding flips them.
  ASSERT_TRUE(fbxMeshGenerateNormals(mesh, false, true));
  // With the first flag false the normal generated earlier at corner 7 is kept, still +1/√3.
  EXPECT_NEAR(mesh.layers[0].normals->direct[7][0], d, 1e-12);
  ASSERT_TRUE(fbxMeshGenerateNormals(mesh, true, true));
  // Regenerated with both flags set, the clockwise winding turns corner 7's normal inward, −1/√3.
  EXPECT_NEAR(mesh.layers[0].normals->direct[7][0], -d, 1e-12);
  // Index 8 lies past the eight control points, so generation fails.
  mesh.polygonVertices[0] = 8;
  EXPECT_FALSE(fbxMeshGenerateNormals(mesh, true, false));
}

// A scene with one of each object, written and parsed back: sections, objects, connections.
class WrittenScene : public ::testing::Test {
 protected:
  // These initialisers run for each test before SetUp; TearDown destroys the manager and nothing
  // is freed separately.
  FbxManager* manager = fbxCreateManager();
  FbxScene* scene = fbxCreateScene(*manager, "Scene A");
  FbxNode *meshNode = nullptr, *bone = nullptr;
  FbxAnimStack* stack = nullptr;

  void SetUp() override {
    FbxMesh* mesh = fbxCreateMesh(*scene, "Tri");
    mesh->controlPoints = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    fbxMeshBeginPolygon(*mesh);
    for (int v = 0; v < 3; ++v) fbxMeshAddPolygon(*mesh, v);
    fbxMeshEndPolygon(*mesh);
    meshNode = fbxCreateNode(*scene, "Tri");
    meshNode->mesh = mesh;
    bone = fbxCreateNode(*scene, "Bone");
    bone->skeleton = fbxCreateSkeleton(*scene, "Bone");
    fbxNodeAddChild(*scene->rootNode, *meshNode);
    fbxNodeAddChild(*scene->rootNode, *bone);
    FbxCluster* cluster = fbxCreateCluster(*scene, "");
    cluster->link = bone;
    // The bone's cluster weights control points 0 and 2 by 1.0 and 0.5.
    cluster->indices = {0, 2};
    cluster->weights = {1.0, 0.5};
    FbxSkin* skin = fbxCreateSkin(*scene, "");
    skin->clusters.push_back(cluster);
    mesh->deformers.push_back(skin);
    stack = fbxCreateAnimStack(*scene, "Take");
    FbxAnimLayer* layer = fbxCreateAnimLayer(*scene, "Layer");
    stack->layers.push_back(layer);
    FbxAnimCurve* c = fbxNodePropertyCurve(*scene, *bone, FbxNodeProperty::lclTranslation, *layer, "Y", true);
    // Keys at 100 and 300 ticks with values 1 and 2, checked again after the round trip.
    fbxCurveKeySetValue(*c, fbxCurveKeyAdd(*c, 100), 1.0f);
    fbxCurveKeySetValue(*c, fbxCurveKeyAdd(*c, 300), 2.0f);
    scene->globalSettings.timeMode = FbxTimeMode::pal;
  }
  void TearDown() override { fbxDestroyManager(manager); }

  // Encodes the scene with the given settings and a default time stamp, then parses the bytes
  // strictly; a parse failure also puts the reader's error message into the test output.
  bool write(const FbxIOSettings* settings, FbxReadFile& file) {
    std::vector<uint8_t> bytes;
    if (!fbxEncodeScene(*scene, settings, FbxTimeStamp(), bytes)) return false;
    FbxStrictReader reader(bytes);
    const bool ok = reader.read(file);
    EXPECT_TRUE(ok) << reader.error;
    return ok;
  }
};

TEST_F(WrittenScene, SectionsObjectsAndConnections) {
  FbxReadFile f;
  ASSERT_TRUE(write(nullptr, f));
  std::vector<std::string> sections;
  for (const FbxReadRecord& r : f.root.children) sections.push_back(r.name);
  // The eleven top-level sections must appear in exactly this order.
  EXPECT_EQ(sections,
            (std::vector<std::string>{"FBXHeaderExtension", "FileId", "CreationTime", "Creator", "GlobalSettings",
                                      "Documents", "References", "Definitions", "Objects", "Connections", "Takes"}));
  EXPECT_EQ(f.root.child("FBXHeaderExtension")->child("FBXVersion")->props.at(0).integer, 7400);
  // FileId must hold a 16-byte raw string.
  EXPECT_EQ(f.root.child("FileId")->props.at(0).text.size(), 16u);
  // Definitions count every object by type.
  const FbxReadRecord& defs = *f.root.child("Definitions");
  int total = 0;
  for (const FbxReadRecord* t : defs.all("ObjectType")) {
    const int count = static_cast<int>(t->child("Count")->props.at(0).integer);
    int found = 0;
    // found counts the Objects records named like this type; each matching bool adds 1.
    for (const FbxReadRecord& o : f.root.child("Objects")->children) found += o.name == t->str(0);
    // GlobalSettings is counted in Definitions but written as a top-level section rather than
    // under Objects, so its count is not compared.
    if (t->str(0) != "GlobalSettings") {
      EXPECT_EQ(count, found) << t->str(0);
    }
    total += count;
  }
  // The overall Count must equal the sum of the per-type counts, GlobalSettings included.
  EXPECT_EQ(defs.child("Count")->props.at(0).integer, total);
  // Every connection joins existing objects (0 is the root).
  std::vector<std::string> kinds;
  // Each C record holds its kind in property 0, the child id in 1 and the parent id in 2, where 0
  // stands for the root; OP connections add the target property name in 3.
  for (const FbxReadRecord* c : f.root.child("Connections")->all("C")) {
    EXPECT_NE(findObject(f, c->props.at(1).integer), nullptr);
    if (c->props.at(2).integer != 0) {
      EXPECT_NE(findObject(f, c->props.at(2).integer), nullptr);
    }
    // Each entry reads child name, ">", the parent record's name or "root", and for OP connections
    // ":" plus the property; ">Geometry" has an empty child name.
    kinds.push_back(objectNameOf(*findObject(f, c->props.at(1).integer)) + ">" +
                    (c->props.at(2).integer ? findObject(f, c->props.at(2).integer)->name : std::string("root")) +
                    (c->str(0) == "OP" ? ":" + c->str(3) : ""));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Tri>root", "Bone>root", "Tri>Model", "Bone>Model", ">Geometry",
                                             ">Deformer", "Bone>Deformer", "Layer>AnimationStack", "T>AnimationLayer",
                                             "T>Model:Lcl Translation", ">AnimationCurveNode:d|Y"}));
  const FbxReadRecord* curve = f.root.child("Objects")->child("AnimationCurve");
  EXPECT_EQ(curve->child("KeyTime")->props.at(0).ints, (std::vector<int64_t>{100, 300}));
  EXPECT_EQ(curve->child("KeyValueFloat")->props.at(0).reals, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(curve->child("KeyAttrFlags")->props.at(0).ints, std::vector<int64_t>{0x108});
  EXPECT_EQ(curve->child("KeyAttrDataFloat")->props.at(0).reals.size(), 4u);
  const FbxReadRecord& take = *f.root.child("Takes")->child("Take");
  EXPECT_EQ(take.str(0), "Take");
  // LocalTime spans the first to the last key, 100 to 300 ticks.
  EXPECT_EQ(take.child("LocalTime")->props.at(0).integer, 100);
  EXPECT_EQ(take.child("LocalTime")->props.at(1).integer, 300);
  // The layer has no properties of its own but keeps its (empty) nested list.
  EXPECT_TRUE(f.root.child("Objects")->child("AnimationLayer")->nestedList);
}

TEST_F(WrittenScene, AnimationOptionOffLeavesAnimationOut) {
  FbxIOSettings settings;
  // With the animation option off every animation object and every Take is dropped, yet the Takes
  // section and the geometry are still written.
  fbxIOSetBool(settings, "Export|AdvOptGrp|Fbx|Animation", false);
  FbxReadFile f;
  ASSERT_TRUE(write(&settings, f));
  for (const char* type : {"AnimationStack", "AnimationLayer", "AnimationCurveNode", "AnimationCurve"})
    EXPECT_TRUE(f.root.child("Objects")->all(type).empty()) << type;
  EXPECT_TRUE(f.root.child("Takes")->all("Take").empty());
  EXPECT_NE(f.root.child("Objects")->child("Geometry"), nullptr);
}

TEST_F(WrittenScene, ExporterReplacesTheFileAndReportsFailures) {
  TempDir dir("fbx_scene_test");
  const std::string path = dir.path + "/scene.fbx";
  { std::ofstream(path) << "old"; }
  // The file is pre-filled with "old" to show that initialising leaves it alone and only a
  // successful export replaces it.
  FbxExporter* exporter = fbxCreateExporter(*manager, "");
  EXPECT_FALSE(fbxExporterExport(*exporter, *scene));  // not initialised
  // Format 1 is not a writer format, so initialising fails with this message.
  EXPECT_FALSE(fbxExporterInitialize(*exporter, path, 1, nullptr));
  EXPECT_EQ(exporter->errorText, "Unknown file format");
  ASSERT_TRUE(fbxExporterInitialize(*exporter, path, 0, nullptr));
  EXPECT_TRUE(fileHolds(path, "old"));
  ASSERT_TRUE(fbxExporterExport(*exporter, *scene));
  FbxReadFile f;
  const std::vector<uint8_t> bytes = readFileBytes(path);
  FbxStrictReader reader(bytes);
  EXPECT_TRUE(reader.read(f)) << reader.error;
  EXPECT_FALSE(fbxExporterExport(*exporter, *scene));  // each initialisation writes once

  const std::string missing = dir.path + "/no/such/dir/x.fbx";
  EXPECT_FALSE(fbxExporterInitialize(*exporter, missing, 0, nullptr));
  // For a path that cannot be created the error text names that path.
  EXPECT_NE(exporter->errorText.find(missing), std::string::npos) << exporter->errorText;
  // An initialised exporter destroyed before exporting leaves no temporary file.
  ASSERT_TRUE(fbxExporterInitialize(*exporter, dir.path + "/abandoned.fbx", 0, nullptr));
  fbxDestroyExporter(*manager, exporter);
  // Destroying the exporter removes it from its manager's list.
  EXPECT_TRUE(manager->exporters.empty());
  EXPECT_NE(access(path.c_str(), F_OK), -1);
  EXPECT_EQ(access((dir.path + "/abandoned.fbx").c_str(), F_OK), -1);
  // The shell command succeeds only when the directory holds exactly one entry, scene.fbx, so no
  // temporary file remains.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(FbxExporterLifetime, DestroyingTheManagerAbandonsAnOpenFile) {
  TempDir dir("fbx_scene_test");
  FbxManager* manager = fbxCreateManager();
  FbxExporter* exporter = fbxCreateExporter(*manager, "");
  ASSERT_TRUE(fbxExporterInitialize(*exporter, dir.path + "/never.fbx", 0, nullptr));
  fbxDestroyManager(manager);
  // The directory must be empty: destroying the manager with an initialised exporter leaves
  // neither the target nor a temporary file behind.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0);
}

TEST(FbxWriterInfo, VersionsAndFormats) {
  int major = 0, minor = 0, revision = -1;
  fbxFileVersion(major, minor, revision);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(revision, 0);
  EXPECT_EQ(fbxWriterFormatCount(), 1);
  EXPECT_TRUE(fbxWriterFormatIsFbx(fbxNativeWriterFormat()));
  EXPECT_NE(std::string(fbxWriterFormatDescription(0)).find("binary"), std::string::npos);
  // An index past the single format gives an empty description.
  EXPECT_STREQ(fbxWriterFormatDescription(1), "");
}

}  // namespace
