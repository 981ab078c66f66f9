// The exported file parsed by our strict reader: names, properties, values, key times and the
// failure paths of the export.
#include "tracker/export/fbx_export.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "export_fixture.h"
#include "platform/fbx/fbx_exporter.h"
#include "tests/common/same_bytes.h"
#include "tests/fbx/fbx_reader.h"
#include "tracker/model/skeleton.h"

namespace {

// Parent index of each of the 24 joints. Every parent index is lower than its child's and joint 0
// is the only root, which the exporter's checks require. smallModel builds its joints from this
// table and the skeleton test uses it to find each node's expected parent.
const int kParents[24] = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};

// 24 joints and six vertices (a tetrahedron and one more triangle); vertex v is weighted 0.75 to
// joint 3v mod 24 and 0.25 to the next joint, 0 to all others.
SkinnedModel smallModel() {
  SkinnedModel m;
  // Offsets grow with j, so the rest positions differ from joint to joint and a cluster matched to
  // the wrong joint shows up in the bind-pose check.
  for (int j = 0; j < 24; ++j) m.joints.push_back(Joint{Vec3(0.01f * j, 0.1f, -0.02f * j), kParents[j]});
  m.vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(2, 2, 2), Vec3(3, 2, 2)};
  // The first four triangles are the faces of the tetrahedron on vertices 0 to 3. The last
  // triangle (4, 5, 3) is the only one that holds vertices 4 and 5, so their normals must equal
  // that face's normal.
  m.triangles = {Vec3i(0, 2, 1), Vec3i(0, 1, 3), Vec3i(0, 3, 2), Vec3i(1, 2, 3), Vec3i(4, 5, 3)};
  // The weights are indexed joint by vertex, as weights(j, v), with 24 rows and 6 columns.
  m.weights = Array2D<float>(24, 6);
  // Clear every entry, so each vertex keeps exactly two nonzero weights and they sum to 1. For
  // example, vertex 5 gives 0.75 to joint 15 and 0.25 to joint 16. The skin test relies on this
  // sum to get the vertices back.
  for (int i = 0; i < m.weights.size(); ++i) m.weights[i] = 0.0f;
  for (int v = 0; v < 6; ++v) {
    m.weights((3 * v) % 24, v) = 0.75f;
    m.weights((3 * v + 1) % 24, v) = 0.25f;
  }
  // Colours differ per vertex and per channel, so a shifted or reordered colour layer fails the
  // comparison.
  for (int v = 0; v < 6; ++v) m.vertexColors.push_back(Vec3(0.1f * v, 0.5f, 1.0f - 0.1f * v));
  return m;
}

// Result of one export and read-back: what exportFbx returned, its console text, and the parsed
// file with the strict reader's verdict and error.
struct Exported {
  bool ok = false;
  std::string output;
  FbxReadFile file;
  bool parsed = false;
  std::string parseError;
};

// Writes the export into a fresh temporary folder and reads it back before the folder goes out of
// scope. The result keeps only the parsed copy, so it stays usable after the folder is gone.
Exported exportAndRead(const SkinnedModel& model, const Animation& animation, float fps,
                       const std::vector<ExportCamera>& cameras = makeTestCameras()) {
  TempDir folder("export_test_");
  const std::string path = folder.file("out.fbx");
  Exported e;
  // Stdout is captured so the exporter's messages can be checked and do not reach the test log.
  e.output = captureStdout([&] { e.ok = exportFbx(model, animation, cameras, path, fps); });
  const std::vector<uint8_t> bytes = readFileBytes(path);
  FbxStrictReader reader(bytes);
  e.parsed = reader.read(e.file);
  e.parseError = reader.error;
  return e;
}

// --- queries on a parsed file ---

std::vector<const FbxReadRecord*> objectsOfClass(const FbxReadFile& f, const std::string& record,
                                                 const std::string& cls) {
  // Keeps the records of the given name under Objects whose third property (index 2) is the class,
  // for example Geometry of class Mesh or Deformer of class Skin.
  std::vector<const FbxReadRecord*> out;
  for (const FbxReadRecord* o : f.root.child("Objects")->all(record))
    if (o->str(2) == cls) out.push_back(o);
  return out;
}

// Linear search that returns the first Model whose object name matches, or nullptr when no Model
// matches.
const FbxReadRecord* modelNamed(const FbxReadFile& f, const std::string& name) {
  for (const FbxReadRecord* o : f.root.child("Objects")->all("Model"))
    if (objectNameOf(*o) == name) return o;
  return nullptr;
}

// The first property is the object id. Null gives -1, so callers can pass a failed lookup straight
// on.
int64_t idOf(const FbxReadRecord* o) { return o ? o->props.at(0).integer : -1; }

// One C entry of Connections: the link type (OO joins two objects, OP joins an object to a
// property), the child and parent ids, and for OP the property name.
struct Link {
  std::string type;
  int64_t child, parent;
  std::string property;
};

// Rebuilt from the file on every call. The helpers that loop over it therefore rescan all
// connections each time, which is cheap for these small files.
std::vector<Link> links(const FbxReadFile& f) {
  std::vector<Link> out;
  for (const FbxReadRecord* c : f.root.child("Connections")->all("C"))
    out.push_back(Link{c->str(0), c->props.at(1).integer, c->props.at(2).integer, c->str(3)});
  return out;
}

// Only object-to-object links count, and they are returned in file order, which the root-order
// test checks. Id 0 stands for the scene root.
std::vector<int64_t> childrenOf(const FbxReadFile& f, int64_t parent) {
  std::vector<int64_t> out;
  for (const Link& l : links(f))
    if (l.parent == parent && l.type == "OO") out.push_back(l.child);
  return out;
}

// The "P" entry named name of an object's Properties70.
const FbxReadRecord* prop(const FbxReadRecord& o, const std::string& name) {
  // Objects without a Properties70 block have no such property.
  const FbxReadRecord* p70 = o.child("Properties70");
  if (!p70) return nullptr;
  for (const FbxReadRecord* p : p70->all("P"))
    if (p->str(0) == name) return p;
  return nullptr;
}

// Values of a P entry start at property 4. Component i of a vector property such as Lcl
// Translation is at 4 + i. A missing property gives NaN, which makes every equality check fail.
double propReal(const FbxReadRecord& o, const std::string& name, int i = 0) {
  const FbxReadRecord* p = prop(o, name);
  return p ? p->props.at(4 + i).real : std::nan("");
}

// -999 when the property is missing, so the expected values never match by accident.
int64_t propInt(const FbxReadRecord& o, const std::string& name) {
  const FbxReadRecord* p = prop(o, name);
  return p ? p->props.at(4).integer : -999;
}

const FbxReadRecord* globalSettings(const FbxReadFile& f) { return f.root.child("GlobalSettings"); }

// The curve of a model's property channel ("d|X" ...), through its curve node.
const FbxReadRecord* curveOf(const FbxReadFile& f, const std::string& modelName, const std::string& property,
                             const std::string& channel) {
  // Two hops: from the model to its curve node by an OP link naming the property (such as "Lcl
  // Rotation"), then from that node to the curve by an OP link naming the channel. A missing model
  // gives id -1. A missing link gives nullptr, which the tests use to show that a curve is absent.
  const int64_t modelId = idOf(modelNamed(f, modelName));
  for (const Link& l : links(f))
    if (l.type == "OP" && l.parent == modelId && l.property == property)
      for (const Link& c : links(f))
        if (c.type == "OP" && c.parent == l.child && c.property == channel) return findObject(f, c.child);
  return nullptr;
}

// Joint nodes are named with this prefix followed by jointName(j).
std::string jointModel(int j) { return std::string("SmplSkeleton") + jointName(j); }

// --- tests ---

TEST(FbxExport, SceneNamesDocumentInfoAndRootOrder) {
  const Exported e = exportAndRead(smallModel(), makeTestAnimation(2), 30.0f);
  ASSERT_TRUE(e.ok) << e.output;
  ASSERT_TRUE(e.parsed) << e.parseError;
  const FbxReadFile& f = e.file;
  const FbxReadRecord* info = f.root.child("FBXHeaderExtension")->child("SceneInfo");
  ASSERT_NE(info, nullptr);
  // The stored name joins the name, a two-byte separator and the class. The explicit length of 20
  // (9 + 2 + 9) keeps the embedded zero byte.
  EXPECT_EQ(info->str(0), std::string("SceneInfo\0\x01SceneInfo", 20));
  const FbxReadRecord* meta = info->child("MetaData");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->child("Title")->str(0), "Bexolant");
  EXPECT_EQ(meta->child("Subject")->str(0), "Performance capture animation from Bexolant.");
  EXPECT_EQ(meta->child("Author")->str(0), "bexolant.exe");
  EXPECT_EQ(meta->child("Revision")->str(0), "rev. 1.0");
  EXPECT_EQ(meta->child("Keywords")->str(0), "performance capture");
  EXPECT_EQ(meta->child("Comment")->str(0), "no particular comments required.");
  EXPECT_EQ(f.root.child("Documents")->child("Document")->str(1), "Bexolant Scene");
  // The default camera is the first camera in the list, and its value sits at property 4.
  EXPECT_EQ(prop(*globalSettings(f), "DefaultCamera")->str(4), "BexolantCam0");

  // Under the root, in order: the mesh, the skeleton's root, the cameras.
  const std::vector<int64_t> top = childrenOf(f, 0);
  // Only the skeleton's root hangs directly under the scene root. The other joints hang under
  // their parent joints, so there are four top-level children.
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(objectNameOf(*findObject(f, top[0])), "Mesh");
  EXPECT_EQ(objectNameOf(*findObject(f, top[1])), "SmplSkeletonPelvis");
  EXPECT_EQ(objectNameOf(*findObject(f, top[2])), "BexolantCam0");
  EXPECT_EQ(objectNameOf(*findObject(f, top[3])), "BexolantCam1");
  // Property 2 of the mesh's Model record is its class.
  EXPECT_EQ(findObject(f, top[0])->str(2), "Mesh");
}

TEST(FbxExport, SkeletonNodesAndAttributes) {
  const SkinnedModel model = smallModel();
  const Exported e = exportAndRead(model, makeTestAnimation(2), 30.0f);
  ASSERT_TRUE(e.parsed) << e.parseError;
  const FbxReadFile& f = e.file;
  for (int j = 0; j < 24; ++j) {
    const FbxReadRecord* m = modelNamed(f, jointModel(j));
    ASSERT_NE(m, nullptr) << j;
    // Joint 0 is the Root node and every other joint is a LimbNode.
    EXPECT_EQ(m->str(2), j == 0 ? "Root" : "LimbNode");
    // At scale 1 a node's local translation is its joint offset, which is relative to the parent
    // joint.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(propReal(*m, "Lcl Translation", i), model.joints[j].offset[i]);
    EXPECT_EQ(propInt(*m, "RotationActive"), 1);
    EXPECT_EQ(propInt(*m, "RotationOrder"), 4);
    // Keeps only parents that are the scene root or a Model. Each joint node is also an object
    // child of its skin cluster, and that link must not count as a second parent.
    const std::vector<int64_t> parents = [&] {
      std::vector<int64_t> p;
      for (const Link& l : links(f))
        if (l.type == "OO" && l.child == idOf(m) && (l.parent == 0 || findObject(f, l.parent)->name == "Model"))
          p.push_back(l.parent);
      return p;
    }();
    ASSERT_EQ(parents.size(), 1u);
    // The root hangs under scene id 0. Every other joint hangs under the node of its kParents
    // entry.
    EXPECT_EQ(parents[0], j == 0 ? 0 : idOf(modelNamed(f, jointModel(kParents[j])))) << j;
    // Its skeleton attribute has the same name, type root or limb node, and size 1.
    const FbxReadRecord* attribute = nullptr;
    // The attribute is the node's object child whose record is a NodeAttribute. If there are
    // several, the last one wins.
    for (int64_t c : childrenOf(f, idOf(m)))
      if (findObject(f, c)->name == "NodeAttribute") attribute = findObject(f, c);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(objectNameOf(*attribute), jointModel(j));
    EXPECT_EQ(attribute->str(2), j == 0 ? "Root" : "LimbNode");
    EXPECT_EQ(propReal(*attribute, "Size"), 1.0);
  }
}

TEST(FbxExport, CameraNodesAndAttributes) {
  const std::vector<ExportCamera> cameras = makeTestCameras();
  const Exported e = exportAndRead(smallModel(), makeTestAnimation(1), 30.0f, cameras);
  ASSERT_TRUE(e.parsed) << e.parseError;
  for (const ExportCamera& c : cameras) {
    // Camera nodes are named after the ExportCamera, so modelNamed finds them by c.name.
    const FbxReadRecord* m = modelNamed(e.file, c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->str(2), "Camera");
    // The camera node sits at the camera position.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(propReal(*m, "Lcl Translation", i), c.position[i]);
    const std::vector<int64_t> kids = childrenOf(e.file, idOf(m));
    // A camera node's only object child is its attribute.
    ASSERT_EQ(kids.size(), 1u);
    const FbxReadRecord& a = *findObject(e.file, kids[0]);
    EXPECT_EQ(a.str(2), "Camera");
    EXPECT_EQ(objectNameOf(a), c.name);
    EXPECT_EQ(propInt(a, "ApertureMode"), 2);
    EXPECT_FLOAT_EQ(propReal(a, "FilmWidth"), c.filmWidth);
    EXPECT_FLOAT_EQ(propReal(a, "FilmHeight"), c.filmHeight);
    // InterestPosition holds the point the camera looks at, that is the camera's target.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(propReal(a, "InterestPosition", i), c.target[i]);
  }
}

TEST(FbxExport, MeshGeometryNormalsAndColours) {
  const SkinnedModel model = smallModel();
  const Exported e = exportAndRead(model, makeTestAnimation(1), 30.0f);
  ASSERT_TRUE(e.parsed) << e.parseError;
  const std::vector<const FbxReadRecord*> geometries = objectsOfClass(e.file, "Geometry", "Mesh");
  ASSERT_EQ(geometries.size(), 1u);
  const FbxReadRecord& g = *geometries[0];
  // The Mesh model's only object child is the geometry.
  EXPECT_EQ(childrenOf(e.file, idOf(modelNamed(e.file, "Mesh"))), std::vector<int64_t>{idOf(&g)});
  const std::vector<double>& v = g.child("Vertices")->props[0].reals;
  // Six vertices with three coordinates each.
  ASSERT_EQ(v.size(), 18u);
  // Exact equality: at scale 1 each float coordinate is written as a double without change.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(v[i], model.vertices[i / 3][i % 3]);
  std::vector<int64_t> expected;
  // The last index of each polygon is written as -i - 1 to close the polygon. For example, (0, 2,
  // 1) becomes 0, 2, -2 and (4, 5, 3) becomes 4, 5, -4.
  for (const Vec3i& t : model.triangles) expected.insert(expected.end(), {t[0], t[1], -t[2] - 1});
  EXPECT_EQ(g.child("PolygonVertexIndex")->props[0].ints, expected);
  // Normals per control point: vertex 4 lies only in the last triangle (4, 5, 3), so its normal is that face's.
  const FbxReadRecord* normals = g.child("LayerElementNormal");
  ASSERT_NE(normals, nullptr);
  EXPECT_EQ(normals->child("MappingInformationType")->str(0), "ByVertice");
  const std::vector<double>& n = normals->child("Normals")->props[0].reals;
  ASSERT_EQ(n.size(), 18u);
  // a, b, c follow the winding of triangle (4, 5, 3), so cross(b - a, c - a) has the sign that an
  // outward normal must have.
  const Vec3 a = model.vertices[4], b = model.vertices[5], c = model.vertices[3];
  Vec3 face = cross(Vec3(b[0] - a[0], b[1] - a[1], b[2] - a[2]), Vec3(c[0] - a[0], c[1] - a[1], c[2] - a[2]));
  face.normalize();
  // Vertex 4's normal starts at offset 4 * 3 = 12.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[12 + i], face[i], 1e-6);
  // Vertex 0 of the outward tetrahedron points away from the others.
  for (int i = 0; i < 3; ++i) EXPECT_LT(n[i], 0.0);
  const FbxReadRecord* colors = g.child("LayerElementColor");
  ASSERT_NE(colors, nullptr);
  // The colour layer has an empty name.
  EXPECT_EQ(colors->child("Name")->str(0), "");
  EXPECT_EQ(colors->child("MappingInformationType")->str(0), "ByVertice");
  EXPECT_EQ(colors->child("ReferenceInformationType")->str(0), "Direct");
  const std::vector<double>& rgba = colors->child("Colors")->props[0].reals;
  // RGBA per vertex: 6 * 4 values.
  ASSERT_EQ(rgba.size(), 24u);
  for (int vtx = 0; vtx < 6; ++vtx) {
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(rgba[vtx * 4 + i], model.vertexColors[vtx][i]);
    // Alpha is always 1.
    EXPECT_EQ(rgba[vtx * 4 + 3], 1.0);
  }
  const FbxReadRecord* layer = g.child("Layer");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->props.at(0).integer, 0);
  // Layer 0 refers to two elements: the normals and the colours.
  EXPECT_EQ(layer->all("LayerElement").size(), 2u);
}

using Vec3d = Vec<double, 3>;

// Column-major 4x4 matrix of the file (16 values) applied to point p.
Vec3d applyFileMatrix(const std::vector<double>& m, const Vec3d& p) {
  // Entry (r, c) is m[4c + r], so the translation is m[12..14]. The bottom row is ignored, which
  // assumes an affine matrix.
  Vec3d out;
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return out;
}

// Each cluster binds its joint at the rest pose: TransformLink is the joint's global matrix, and
// Transform the inverse of that times the mesh's (identity) global matrix, so that a reader posing
// vertex v as sum_j w_j TransformLink_j Transform_j v gets the mesh back at the bind pose.
TEST(FbxExport, SkinClustersHoldEveryWeightAndTheRestPose) {
  const SkinnedModel model = smallModel();
  const Exported e = exportAndRead(model, makeTestAnimation(1), 30.0f);
  ASSERT_TRUE(e.parsed) << e.parseError;
  const FbxReadFile& f = e.file;
  const std::vector<const FbxReadRecord*> skins = objectsOfClass(f, "Deformer", "Skin");
  ASSERT_EQ(skins.size(), 1u);
  // The skin deformer has an empty object name.
  EXPECT_EQ(objectNameOf(*skins[0]), "");
  const int64_t geometry = idOf(objectsOfClass(f, "Geometry", "Mesh").at(0));
  // The geometry's only object child is the skin.
  EXPECT_EQ(childrenOf(f, geometry), std::vector<int64_t>{idOf(skins[0])});
  const std::vector<int64_t> clusters = childrenOf(f, idOf(skins[0]));
  // One cluster per joint, in joint order. The loop below reads clusters[j] as joint j's cluster.
  ASSERT_EQ(clusters.size(), 24u);
  const std::vector<double>& fileVertices =
      objectsOfClass(f, "Geometry", "Mesh").at(0)->child("Vertices")->props[0].reals;
  ASSERT_EQ(fileVertices.size(), 18u);
  // For each vertex, the sum over clusters of weight times the vertex carried through Transform
  // and then TransformLink.
  std::vector<Vec3d> bound(6, Vec3d(0.0, 0.0, 0.0));
  // Global joint positions at rest, which the TransformLink translations must equal.
  const std::vector<Vec3> rest = model.restJointPositions();
  for (int j = 0; j < 24; ++j) {
    const FbxReadRecord& c = *findObject(f, clusters[j]);
    EXPECT_EQ(c.str(2), "Cluster");
    // Linked to joint j's node.
    EXPECT_EQ(childrenOf(f, clusters[j]), std::vector<int64_t>{idOf(modelNamed(f, jointModel(j)))});
    EXPECT_EQ(c.child("Mode")->str(0), "Total1");
    // Every cluster lists all six vertices, including those with weight 0, so each weight list has
    // 6 entries.
    EXPECT_EQ(c.child("Indexes")->props[0].ints, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    const std::vector<double>& w = c.child("Weights")->props[0].reals;
    ASSERT_EQ(w.size(), 6u);
    // Exact equality: each float weight must be written without change.
    for (int v = 0; v < 6; ++v) EXPECT_EQ(w[v], model.weights(j, v)) << "joint " << j << " vertex " << v;
    const std::vector<double>& link = c.child("TransformLink")->props[0].reals;
    const std::vector<double>& transform = c.child("Transform")->props[0].reals;
    ASSERT_EQ(link.size(), 16u);
    ASSERT_EQ(transform.size(), 16u);
    // The rest pose has no rotation: both are translations, by the joint's rest position and back.
    for (int i = 0; i < 12; ++i) {
      // In a column-major 4x4 matrix, entries 0, 5 and 10 are the rotation diagonal. Entries 3, 7
      // and 11 are the bottom row and must be 0.
      const double identity = i % 5 == 0 ? 1.0 : 0.0;
      EXPECT_NEAR(link[i], identity, 1e-12);
      EXPECT_NEAR(transform[i], identity, 1e-12);
    }
    EXPECT_EQ(link[15], 1.0);
    EXPECT_EQ(transform[15], 1.0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(link[12 + i], rest[j][i], 1e-6) << "joint " << j;
      // Transform moves a point by minus the rest position and TransformLink moves it back.
      EXPECT_NEAR(transform[12 + i], -rest[j][i], 1e-6) << "joint " << j;
    }
    for (int v = 0; v < 6; ++v) {
      const Vec3d p(fileVertices[3 * v], fileVertices[3 * v + 1], fileVertices[3 * v + 2]);
      // The two translations cancel, so q is p for every cluster. With weights 0.75 and 0.25,
      // vertex 0 sums to 0.75p + 0.25p = p.
      const Vec3d q = applyFileMatrix(link, applyFileMatrix(transform, p));
      for (int i = 0; i < 3; ++i) bound[v][i] += w[v] * q[i];
    }
  }
  for (int v = 0; v < 6; ++v)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bound[v][i], model.vertices[v][i], 1e-12) << "vertex " << v;
}

// One rate to export with, the TimeMode expected in GlobalSettings, and the rate at which keys
// must be spaced.
struct RateCase {
  float fps;
  int timeMode;
  double framesPerSecond;  // key spacing
};

// Key k lies at k / fps seconds and the time mode says the same rate; an unusable rate keys at
// 60 frames per second, a rate without a standard mode gets a custom mode.
TEST(FbxExport, KeyTimesFollowTheTimeMode) {
  // Standard rates map to their own mode. 29.97003 is keyed at 30000/1001 frames per second. 27
  // has no standard mode and gets mode 14 with a custom rate. NaN, infinity, zero and negative
  // rates all fall back to the 60 fps row.
  const RateCase cases[] = {
      {30.0f, 6, 30.0},
      {25.0f, 10, 25.0},
      {60.0f, 3, 60.0},
      {24.0f, 11, 24.0},
      {29.97003f, 8, 30000.0 / 1001.0},
      {27.0f, 14, 27.0},
      {std::numeric_limits<float>::quiet_NaN(), 3, 60.0},
      {std::numeric_limits<float>::infinity(), 3, 60.0},
      {0.0f, 3, 60.0},
      {-30.0f, 3, 60.0},
  };
  const SkinnedModel model = smallModel();
  const Animation animation = makeTestAnimation(4);
  for (const RateCase& r : cases) {
    const Exported e = exportAndRead(model, animation, r.fps);
    ASSERT_TRUE(e.parsed) << r.fps << ": " << e.parseError;
    EXPECT_EQ(propInt(*globalSettings(e.file), "TimeMode"), r.timeMode) << r.fps;
    // CustomFrameRate is checked only for the custom mode.
    if (r.timeMode == 14) {
      EXPECT_EQ(propReal(*globalSettings(e.file), "CustomFrameRate"), r.framesPerSecond);
    }
    for (const char* channel : {"d|X", "d|Z"}) {
      // Two channels of one joint's rotation are enough to see the spacing of the keys.
      const FbxReadRecord* curve = curveOf(e.file, "SmplSkeletonL_Knee", "Lcl Rotation", channel);
      ASSERT_NE(curve, nullptr);
      const std::vector<int64_t>& times = curve->child("KeyTime")->props[0].ints;
      ASSERT_EQ(times.size(), 4u);
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(static_cast<double>(times[k]), k * 46186158000.0 / r.framesPerSecond, 0.5) << r.fps << " key " << k;
    }
  }
}

TEST(FbxExport, KeyValuesAndInterpolation) {
  const SkinnedModel model = smallModel();
  Animation animation = makeTestAnimation(3);
  // Frame 1 of joint 5 gets round angles (0.5, -0.25, 0), so its keys have known degree values.
  animation[1].angles[5] = Vec3(0.5f, -0.25f, 0.0f);
  const Exported e = exportAndRead(model, animation, 30.0f);
  ASSERT_TRUE(e.parsed) << e.parseError;
  const FbxReadRecord* x = curveOf(e.file, "SmplSkeletonR_Knee", "Lcl Rotation", "d|X");
  const FbxReadRecord* y = curveOf(e.file, "SmplSkeletonR_Knee", "Lcl Rotation", "d|Y");
  ASSERT_TRUE(x && y);
  // -(0.5 rad * 57.2958) = -28.6479 degrees. The Y key below is -(-0.25 * 57.2958) = 14.3239.
  EXPECT_NEAR(x->child("KeyValueFloat")->props[0].reals[1], -28.6479, 1e-4);
  EXPECT_NEAR(y->child("KeyValueFloat")->props[0].reals[1], 14.3239, 1e-4);
  // Every rotation key of every joint is minus the angle in degrees, held constant.
  for (int j = 0; j < 24; ++j)
    for (int c = 0; c < 3; ++c) {
      const char* channels[3] = {"d|X", "d|Y", "d|Z"};
      const FbxReadRecord* curve = curveOf(e.file, jointModel(j), "Lcl Rotation", channels[c]);
      ASSERT_NE(curve, nullptr);
      const std::vector<double>& values = curve->child("KeyValueFloat")->props[0].reals;
      ASSERT_EQ(values.size(), 3u);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(values[k], static_cast<float>(-static_cast<double>(animation[k].angles[j][c]) * 57.29577951308232));
      // A single flags entry covers all keys, and the reference count 3 equals the number of keys.
      EXPECT_EQ(curve->child("KeyAttrFlags")->props[0].ints, std::vector<int64_t>{2});
      EXPECT_EQ(curve->child("KeyAttrRefCount")->props[0].ints, std::vector<int64_t>{3});
    }
  // Only the root is translated: translation plus its offset, cubic.
  for (int c = 0; c < 3; ++c) {
    const char* channels[3] = {"d|X", "d|Y", "d|Z"};
    const FbxReadRecord* curve = curveOf(e.file, "SmplSkeletonPelvis", "Lcl Translation", channels[c]);
    ASSERT_NE(curve, nullptr);
    const std::vector<double>& values = curve->child("KeyValueFloat")->props[0].reals;
    // Key k is the frame's root translation plus joint 0's offset. For frame 2, Y is 0.04 + 0.1 =
    // 0.14.
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(values[k], animation[k].translation[c] + model.joints[0].offset[c]);
    EXPECT_EQ(curve->child("KeyAttrFlags")->props[0].ints.at(0) & 0xff, 8);
    // Non-root joints have no translation curve.
    EXPECT_EQ(curveOf(e.file, "SmplSkeletonL_Hip", "Lcl Translation", channels[c]), nullptr);
  }
  // No joint has a scaling curve.
  EXPECT_EQ(curveOf(e.file, "SmplSkeletonPelvis", "Lcl Scaling", "d|X"), nullptr);
}

TEST(FbxExport, EmptyAnimationHasStackLayerAndCurvesWithoutKeys) {
  const SkinnedModel model = smallModel();
  const Exported e = exportAndRead(model, Animation(), 30.0f);
  ASSERT_TRUE(e.ok) << e.output;
  ASSERT_TRUE(e.parsed) << e.parseError;
  const std::vector<const FbxReadRecord*> stacks = e.file.root.child("Objects")->all("AnimationStack");
  const std::vector<const FbxReadRecord*> layers = e.file.root.child("Objects")->all("AnimationLayer");
  ASSERT_EQ(stacks.size(), 1u);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(objectNameOf(*stacks[0]), "Bexolant");
  EXPECT_EQ(objectNameOf(*layers[0]), "BaseLayer");
  EXPECT_EQ(childrenOf(e.file, idOf(stacks[0])), std::vector<int64_t>{idOf(layers[0])});
  // One curve node per joint rotation plus one for the root translation, all under the single
  // layer.
  EXPECT_EQ(childrenOf(e.file, idOf(layers[0])).size(), 25u);  // 24 rotations, 1 translation
  const std::vector<const FbxReadRecord*> curves = e.file.root.child("Objects")->all("AnimationCurve");
  // Three channels for each of the 25 curve nodes give 75 curves, and none of them has keys.
  EXPECT_EQ(curves.size(), 75u);
  for (const FbxReadRecord* c : curves) EXPECT_TRUE(c->child("KeyTime")->props[0].ints.empty());
  // Scale 1: the vertices are the model's.
  const std::vector<double>& v = objectsOfClass(e.file, "Geometry", "Mesh").at(0)->child("Vertices")->props[0].reals;
  for (int i = 0; i < 18; ++i) EXPECT_EQ(v[i], model.vertices[i / 3][i % 3]);
}

// Frame 0's scale shrinks vertices, joint offsets and the bind pose; later scales play no part,
// and the model itself is not changed.
TEST(FbxExport, FrameZeroScaleAppliesToTheCopyOnly) {
  const SkinnedModel model = smallModel();
  // Both frames start at scale 0.5. Frame 1 is then set to 2, which must have no effect.
  Animation animation = makeTestAnimation(2, 0.5f);
  animation[1].scale = 2.0f;
  const Exported e = exportAndRead(model, animation, 30.0f);
  ASSERT_TRUE(e.parsed) << e.parseError;
  const std::vector<double>& v = objectsOfClass(e.file, "Geometry", "Mesh").at(0)->child("Vertices")->props[0].reals;
  // Vertices are halved by frame 0's scale.
  for (int i = 0; i < 18; ++i) EXPECT_FLOAT_EQ(v[i], 0.5f * model.vertices[i / 3][i % 3]);
  for (int j = 0; j < 24; ++j)
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_EQ(propReal(*modelNamed(e.file, jointModel(j)), "Lcl Translation", i),
                      0.5f * model.joints[j].offset[i]);
  const FbxReadRecord* tx = curveOf(e.file, "SmplSkeletonPelvis", "Lcl Translation", "d|Y");
  // The translation itself is not scaled, but the root offset is. For frame 1, Y is 0.02 + 0.5 *
  // 0.1 = 0.07.
  EXPECT_FLOAT_EQ(tx->child("KeyValueFloat")->props[0].reals[1], animation[1].translation[1] + 0.5f * 0.1f);
  // A freshly built model serves as the reference for the unchanged original.
  const SkinnedModel fresh = smallModel();
  for (size_t i = 0; i < model.vertices.size(); ++i) EXPECT_EQ(model.vertices[i][0], fresh.vertices[i][0]);
}

TEST(FbxExport, SuccessMessagesAndNoTemporaryFiles) {
  TempDir folder("export_test_");
  bool ok = false;
  const std::string out = captureStdout(
      [&] { ok = exportFbx(smallModel(), makeTestAnimation(2), makeTestCameras(), folder.file("a.fbx"), 30.0f); });
  EXPECT_TRUE(ok);
  // On success the console shows exactly the writer version, the file format version and the
  // success line.
  EXPECT_EQ(out, "fbxwriter version 1.0.0\nFBX file format version 7.4.0\n\nProgram Success!\n");
  std::vector<std::string> names;
  DIR* dir = opendir(folder.path.c_str());
  ASSERT_NE(dir, nullptr);
  // Entries starting with a dot (".", "..") are skipped. Only the output file may remain in the
  // folder.
  while (dirent* d = readdir(dir))
    if (d->d_name[0] != '.') names.push_back(d->d_name);
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"a.fbx"});
}

TEST(FbxExport, UnwritablePathReturnsFalseWithTheMessages) {
  TempDir folder("export_test_");
  // The subfolders do not exist, so the exporter cannot open the file.
  const std::string path = folder.file("missing/sub/out.fbx");
  bool ok = true;
  const std::string out =
      captureStdout([&] { ok = exportFbx(smallModel(), makeTestAnimation(2), makeTestCameras(), path, 30.0f); });
  EXPECT_FALSE(ok);
  // The failure text names the initialize call, and the next check requires the output to contain
  // the path.
  EXPECT_NE(out.find("Call to FbxExporter::Initialize() failed.\nError returned: "), std::string::npos) << out;
  EXPECT_NE(out.find(path), std::string::npos) << out;
  EXPECT_NE(out.find("\n\n\n\nAn error occurred while saving the scene...\n"), std::string::npos) << out;
  // Neither the success line nor the format version line appears on failure.
  EXPECT_EQ(out.find("Program Success!"), std::string::npos);
  EXPECT_EQ(out.find("FBX file format version"), std::string::npos);
}

// Inputs that do not fit the 24-joint skeleton are refused before anything is written, and an
// existing file stays as it was.
TEST(FbxExport, ModelsThatDoNotFitTheSkeletonAreRefused) {
  // Each case has a label, a function that spoils one thing in the model or animation, and a text
  // the error output must contain.
  struct Case {
    const char* what;
    void (*spoil)(SkinnedModel&, Animation&);
    const char* message;
  };
  const Case cases[] = {
      {"23 joints",
       [](SkinnedModel& m, Animation&) {
         m.joints.pop_back();
         // Weights are resized to 23 rows as well, so the joint count is the only fault.
         m.weights = Array2D<float>(23, 6);
       },
       "the model has 23 joints"},
      {"parent after joint", [](SkinnedModel& m, Animation&) { m.joints[4].parent = 7; }, "joint 4 has parent 7"},
      {"second root", [](SkinnedModel& m, Animation&) { m.joints[3].parent = -1; }, "joint 3 has parent -1"},
      {"weights", [](SkinnedModel& m, Animation&) { m.weights = Array2D<float>(24, 5); }, "skin weights are 24 by 5"},
      {"triangle", [](SkinnedModel& m, Animation&) { m.triangles[1][2] = 6; }, "triangle 1 refers to vertex 6"},
      {"pose", [](SkinnedModel&, Animation& a) { a[1].angles.pop_back(); }, "frame 1 has 23 joint rotations"},
  };
  for (const Case& c : cases) {
    SkinnedModel model = smallModel();
    Animation animation = makeTestAnimation(2);
    c.spoil(model, animation);
    TempDir folder("export_test_");
    const std::string path = folder.file("keep.fbx");
    { std::ofstream(path) << "old"; }
    bool ok = true;
    const std::string out = captureStdout([&] { ok = exportFbx(model, animation, makeTestCameras(), path, 30.0f); });
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    // Refusal happens while the scene is being created, and its message differs from the one for
    // saving.
    EXPECT_NE(out.find("\n\nAn error occurred while creating the scene...\n"), std::string::npos) << c.what;
    EXPECT_TRUE(fileHolds(path, "old")) << c.what;
  }
}

// Any format index outside the writer formats picks the binary FBX writer; the seven export
// options are set on the manager's settings.
TEST(FbxExport, SaveChoosesTheBinaryWriterForAnyInvalidIndex) {
  for (int format : {-1, 0, 1, 99}) {
    FbxManager* manager = fbxCreateManager();
    ASSERT_NE(manager, nullptr);
    // The IO settings must exist before saving, because the save sets its export options on them.
    fbxCreateIOSettings(*manager, "IOSRoot");
    FbxScene* scene = fbxCreateScene(*manager, "Bexolant Scene");
    TempDir folder("export_test_");
    const std::string path = folder.file("s.fbx");
    bool ok = false;
    captureStdout([&] { ok = saveFbxScene(*manager, *scene, path, format, false); });
    EXPECT_TRUE(ok) << format;
    FbxReadFile file;
    const std::vector<uint8_t> bytes = readFileBytes(path);
    FbxStrictReader reader(bytes);
    EXPECT_TRUE(reader.read(file)) << format << ": " << reader.error;
    // The options are read after the save, from the manager's settings.
    const FbxIOSettings& s = *manager->ioSettings;
    EXPECT_EQ(s.name, "IOSRoot");
    for (const char* option : {"Material", "Texture", "Shape", "Gobo", "Animation", "Global_Settings"})
      EXPECT_TRUE(fbxIOGetBool(s, std::string("Export|AdvOptGrp|Fbx|") + option, false)) << option;
    // The fallback of true here means the option must have been set to false explicitly.
    EXPECT_FALSE(fbxIOGetBool(s, "Export|AdvOptGrp|Fbx|EMBEDDED", true));
    EXPECT_TRUE(manager->exporters.empty());  // destroyed after the export
    // A new manager is used for each format, so settings and exporters never carry over between
    // iterations.
    fbxDestroyManager(manager);
  }
}

// The target is C + R^T K^-1 (w / 2, h / 2, 1) with integer halves, computed here in double.
TEST(ExportCamera, TargetUsesTheCentrePixelWithIntegerHalves) {
  CameraFrame frame;
  // 1921 by 1081 pixels gives integer halves 960 and 540, and film sizes of 1.921 and 1.081.
  frame.image = Array2D<RGB8>(1921, 1081);
  Camera& cam = frame.camera;
  // The focal lengths differ (1000, 1010) and the principal point is at half pixels, so both ray
  // components come out nonzero.
  cam.K = Mat3(1000.0f, 0.0f, 960.5f, 0.0f, 1010.0f, 540.5f, 0.0f, 0.0f, 1.0f);
  const double a = 0.3, ca = std::cos(a), sa = std::sin(a);
  // A rotation of 0.3 rad about the Y axis, so R^T mixes X and Z of the ray.
  cam.R = Mat3(float(ca), 0.0f, float(-sa), 0.0f, 1.0f, 0.0f, float(sa), 0.0f, float(ca));
  cam.C = Vec3(1.0f, 2.0f, -3.0f);
  const ExportCamera e = makeExportCamera(3, frame);
  EXPECT_EQ(e.name, "BexolantCam3");
  // The position equals the camera centre C.
  EXPECT_EQ(e.position[0], 1.0f);
  EXPECT_EQ(e.position[2], -3.0f);
  EXPECT_FLOAT_EQ(e.filmWidth, 1.921f);
  EXPECT_FLOAT_EQ(e.filmHeight, 1.081f);
  // K^-1 (960, 540, 1) for this K, then R^T.
  const double y = (540.0 - 540.5) / 1010.0;
  // These follow from the centre pixel (960, 540): x = -0.5 / 1000 and y = -0.5 / 1010.
  const double x = (960.0 - 960.5) / 1000.0;
  const double cameraRay[3] = {x, y, 1.0};
  double world[3];
  for (int i = 0; i < 3; ++i) {
    world[i] = 0.0;
    // World ray = R^T times the camera ray: element i sums R(k, i) over k.
    for (int k = 0; k < 3; ++k) world[i] += static_cast<double>(cam.R(k, i)) * cameraRay[k];
  }
  // The target is C plus the unnormalised ray, with a tolerance for float rounding.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.target[i], cam.C[i] + world[i], 1e-5) << i;
  // Cameras are named by their index, even for default frames.
  EXPECT_EQ(makeExportCameras(std::vector<CameraFrame>(2)).at(1).name, "BexolantCam1");
}

}  // namespace
