#include "tools/samplebody/sample_body.h"

#include <gtest/gtest.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "model_files.h"
#include "tests/common/read_file.h"
#include "tests/common/same_bytes.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skeleton.h"
#include "tracker/model/skinned_model.h"

namespace {

// Writes the body into a temporary folder and loads it back as the tracker does (the model file
// names its mesh relative to the data folder, which start-up makes the working directory).
class SampleBodyTest : public ::testing::Test {
 protected:
  static TempDir* folder;
  static SampleBody* body;
  static SkinnedModel* model;

  static void SetUpTestSuite() {
    folder = new TempDir("model_test_");
    body = new SampleBody(makeSampleBody());
    model = new SkinnedModel;
    ASSERT_TRUE(writeSampleBody(*body, folder->path, "body"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder->path.c_str()), 0);
    const bool ok = model->load("body.skin");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(ok);
  }
  static void TearDownTestSuite() {
    delete model;
    delete body;
    delete folder;
  }
};
TempDir* SampleBodyTest::folder = nullptr;
SampleBody* SampleBodyTest::body = nullptr;
SkinnedModel* SampleBodyTest::model = nullptr;

TEST_F(SampleBodyTest, LoadsAsA24JointAdultModel) {
  ASSERT_EQ(model->joints.size(), 24u);
  EXPECT_EQ(model->meshFile, "body.obj");
  EXPECT_GT(model->vertices.size(), 6000u);
  EXPECT_LT(model->vertices.size(), 8000u);
  EXPECT_EQ(model->vertices.size(), body->vertices.size());
  EXPECT_EQ(model->triangles.size(), body->triangles.size());
  const std::vector<Vec3> rest = model->restJointPositions();
  for (int j = 0; j < 24; ++j) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rest[j][k], body->jointPositions[j][k], 2e-6f) << j;
    // Left joints on +x, right joints on -x.
    const std::string name = jointName(j);
    if (name.rfind("L_", 0) == 0) {
      EXPECT_GT(rest[j][0], 0.05f) << name;
    }
    if (name.rfind("R_", 0) == 0) {
      EXPECT_LT(rest[j][0], -0.05f) << name;
    }
  }
  // Metres: an adult of about 1.75 m standing on y = 0.
  float low = 1e9f, high = -1e9f, left = -1e9f, right = 1e9f;
  for (const Vec3& v : model->vertices) {
    low = std::min(low, v[1]);
    high = std::max(high, v[1]);
    left = std::max(left, v[0]);
    right = std::min(right, v[0]);
  }
  EXPECT_NEAR(low, 0.0f, 0.01f);
  EXPECT_GT(high, 1.65f);
  EXPECT_LT(high, 1.85f);
  EXPECT_GT(left - right, 1.5f);  // arm span of the T pose
  for (const Vec3& n : model->normals)
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(n[k]));
}

TEST_F(SampleBodyTest, EveryBodyPartHasTheVerticesTheBlobModelNeeds) {
  // Vertices per joint with weight above 0.5 (the parts the blob fit uses), and the head's seed pool
  // (weight at least 0.5) for its 70 k-means seeds.
  struct Need {
    int joint;
    int minimum;
  } needs[] = {{15, 300}, {12, 60}, {20, 60}, {21, 60}, {10, 60}, {11, 60}, {16, 100}, {17, 100}, {18, 100}, {19, 100},
               {1, 100},  {2, 100}, {4, 100}, {5, 100}, {7, 60},  {8, 60},  {0, 100},  {3, 100},  {6, 100},  {9, 100}};
  for (const Need& n : needs) {
    int above = 0;
    for (int v = 0; v < model->weights.height; ++v)
      if (model->weights(n.joint, v) > 0.5f) ++above;
    EXPECT_GE(above, n.minimum) << jointName(n.joint);
  }
  // The spine seeds of the pelvis step sit left and right of the middle: Spine1 needs both sides.
  int leftSpine = 0, rightSpine = 0;
  for (int v = 0; v < model->weights.height; ++v)
    if (model->weights(3, v) > 0.5f) (model->vertices[v][0] > 0 ? leftSpine : rightSpine)++;
  EXPECT_GT(leftSpine, 50);
  EXPECT_GT(rightSpine, 50);
  for (int v = 0; v < model->weights.height; ++v) {
    float s = 0;
    for (int j = 0; j < 24; ++j) s += model->weights(j, v);
    ASSERT_NEAR(s, 1.0f, 1e-5f) << v;
  }
}

TEST_F(SampleBodyTest, MeshIsClosedAndOrientedOutwards) {
  // Every directed edge appears once and its reverse once: closed and consistently oriented.
  std::map<std::pair<int, int>, int> edges;
  for (const Vec3i& t : model->triangles)
    for (int c = 0; c < 3; ++c) ++edges[{t[c], t[(c + 1) % 3]}];
  for (const auto& e : edges) {
    ASSERT_EQ(e.second, 1);
    auto back = edges.find({e.first.second, e.first.first});
    ASSERT_TRUE(back != edges.end());
  }
  // Positive enclosed volume (divergence theorem, double): outward normals. The parts overlap at
  // the joints, so the sum is a little above a real body's 0.06 to 0.08 cubic metres.
  double volume = 0;
  for (const Vec3i& t : model->triangles) {
    const Vec3& a = model->vertices[t[0]];
    const Vec3& b = model->vertices[t[1]];
    const Vec3& c = model->vertices[t[2]];
    volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
               double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
               double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
              6.0;
  }
  EXPECT_GT(volume, 0.05);
  EXPECT_LT(volume, 0.12);
}

TEST_F(SampleBodyTest, ClothingColoursAreInTheObjForOtherReaders) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, (folder->path + "/body.obj").c_str()));
  ASSERT_EQ(attrib.colors.size(), 3 * body->vertices.size());
  std::map<int, int> classes;
  for (size_t v = 0; v < body->vertices.size(); ++v) {
    const Vec3 c = sampleClothingColor(body->clothing[v]);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(attrib.colors[3 * v + k], c[k], 1e-4f);
    ++classes[static_cast<int>(body->clothing[v])];
  }
  ASSERT_EQ(classes.size(), 5u);
  for (const auto& c : classes) EXPECT_GT(c.second, 100) << c.first;
  // The tracker's own loader keeps its 0.5 grey start colours.
  EXPECT_EQ(model->vertexColors[0][0], 0.5f);
}

TEST_F(SampleBodyTest, WritingIsDeterministic) {
  TempDir other("model_test_");
  ASSERT_TRUE(writeSampleBody(makeSampleBody(), other.path, "again"));
  EXPECT_TRUE(sameBytes(readFile(other.path + "/again.obj"), readFile(folder->path + "/body.obj")));
  const std::string a = readFile(other.path + "/again.skin");
  const std::string b = readFile(folder->path + "/body.skin");
  ASSERT_EQ(a.substr(0, 10), "again.obj\n");
  EXPECT_TRUE(sameBytes(a.substr(10), b.substr(9)));
}

TEST_F(SampleBodyTest, BendingTheLeftKneeMovesOnlyTheLowerLeftLeg) {
  std::vector<Vec3> zero(24, Vec3(0, 0, 0)), bent = zero;
  bent[4] = Vec3(-1.5707963f, 0, 0);
  const std::vector<Vec3> posed =
      skinVertices(model->vertices, model->weights, model->joints, zero, model->joints, bent);
  float shinMove = 0, otherMove = 0;
  for (size_t v = 0; v < posed.size(); ++v) {
    const float d = norm(posed[v] - model->vertices[v]);
    const float knee = model->weights(4, static_cast<int>(v)) + model->weights(7, static_cast<int>(v)) +
                       model->weights(10, static_cast<int>(v));
    if (knee == 0.0f) otherMove = std::max(otherMove, d);
    if (model->weights(7, static_cast<int>(v)) > 0.9f) shinMove = std::max(shinMove, d);
  }
  EXPECT_LT(otherMove, 1e-6f);  // rounding of the identity skinning matrices only
  EXPECT_GT(shinMove, 0.4f);
}

}  // namespace
