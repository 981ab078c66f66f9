/*
 * Tests the model-file loader of SkinnedModel and the OBJ mesh loader under it, using a small
 * tetrahedron mesh plus joint records and weight rows from the shared helpers, all written into a
 * temporary folder. A model file holds the mesh path on its first line, then the joint records,
 * then one weight row per mesh vertex. Each fixture test writes that text, captures what load
 * prints, and checks the returned flag, the message and the loaded members; a failed load must
 * leave the model fully empty. Rest joint positions, joint limits and free-axis counting are
 * checked on hand-built joints.
 */
#include "tracker/model/skinned_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_files.h"
#include "tracker/model/obj_mesh.h"
#include "tracker/model/skeleton.h"

namespace {

// Each test gets its own temporary folder, so files written by one test never reach another.
class ModelFileTest : public ::testing::Test {
 protected:
  TempDir folder{"model_test_"};
  std::string objPath;

  void SetUp() override { objPath = folder.write("tet.obj", tetrahedronObj()); }

  // Loads text as a model file and returns what load printed.
  std::string load(SkinnedModel& model, const std::string& text, bool& ok) {
    // Every call overwrites the same model.skin, so failure messages can be matched against
    // folder.path + "/model.skin"; stdout is captured because load reports its problems by
    // printing them.
    const std::string path = folder.write("model.skin", text);
    ::testing::internal::CaptureStdout();
    ok = model.load(path.c_str());
    return ::testing::internal::GetCapturedStdout();
  }
};

// Lists every member that a failed load must clear; a member added to SkinnedModel that load fills
// belongs here too.
void expectEmpty(const SkinnedModel& m) {
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.meshFile.empty());
  EXPECT_TRUE(m.joints.empty());
  EXPECT_TRUE(m.vertices.empty());
  EXPECT_TRUE(m.triangles.empty());
  EXPECT_TRUE(m.normals.empty());
  EXPECT_TRUE(m.vertexColors.empty());
  EXPECT_TRUE(m.weightColors.empty());
  EXPECT_EQ(m.weights.width * m.weights.height, 0);
  EXPECT_TRUE(m.texcoords.empty());
  EXPECT_TRUE(m.jointPalette.empty());
}

// weights(j, v) is indexed joint first, so width is the 24 joints and height the vertex count. Row
// 0 shows the clamp to [0, 1] before normalising: 2, -1, 0.5 become 1, 0, 0.5, whose sum 1.5 gives
// 0.667, 0, 0.333.
TEST_F(ModelFileTest, WeightsAreClampedAndNormalisedPerRow) {
  // Vertex 0: 2, -1, 0.5 on joints 0..2 (the rest 0) -> 1/1.5, 0, 0.5/1.5. Vertex 1 spread over lines.
  std::string rows = "2 -1 0.5";
  for (int j = 3; j < 24; ++j) rows += " 0";
  rows += "\n";
  // Vertex 1 spans three lines and a blank one, so rows are read as 24 numbers, not as lines;
  // 1e-50 reads as 0 and "+0" as 0, leaving 0.25 on joint 2 and 0.25 on joint 3, which normalise
  // to 0.5 each.
  rows += "1e-50 +0 0.25\n\n   0.25";
  for (int j = 4; j < 24; ++j) rows += "\t0";
  rows += "\n";
  const std::string plain = weightRows(4);
  // The inner find reaches the end of row 0, the outer one the end of row 1, so the substring
  // starts at row 2; weightRows gives each of those vertices wholly to the joint of its own index,
  // as the checks of (2, 2) and (3, 3) confirm.
  rows += plain.substr(plain.find('\n', plain.find('\n') + 1) + 1);  // rows 2 and 3: joints 2 and 3
  SkinnedModel m;
  bool ok = false;
  const std::string out = load(m, objPath + "\n" + jointRecords() + rows, ok);
  ASSERT_TRUE(ok) << out;
  ASSERT_EQ(m.weights.width, 24);
  ASSERT_EQ(m.weights.height, 4);
  EXPECT_FLOAT_EQ(m.weights(0, 0), 1.0f / 1.5f);
  EXPECT_EQ(m.weights(1, 0), 0.0f);
  EXPECT_FLOAT_EQ(m.weights(2, 0), 0.5f / 1.5f);
  EXPECT_FLOAT_EQ(m.weights(2, 1), 0.5f);
  EXPECT_FLOAT_EQ(m.weights(3, 1), 0.5f);
  EXPECT_FLOAT_EQ(m.weights(1, 1), 0.0f);
  for (int v = 0; v < 4; ++v) {
    float s = 0;
    for (int j = 0; j < 24; ++j) {
      EXPECT_GE(m.weights(j, v), 0.0f);
      EXPECT_LE(m.weights(j, v), 1.0f);
      s += m.weights(j, v);
    }
    EXPECT_NEAR(s, 1.0f, 1e-6f);
  }
  EXPECT_EQ(m.weights(2, 2), 1.0f);
  EXPECT_EQ(m.weights(3, 3), 1.0f);
}

// Text after the last weight row is ignored and prints nothing; the mesh path is kept exactly as
// written.
TEST_F(ModelFileTest, LoadFillsEveryMember) {
  SkinnedModel m;
  bool ok = false;
  const std::string out = load(m, objPath + "\n" + jointRecords() + weightRows(4) + "anything after is ignored", ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(m.meshFile, objPath);
  ASSERT_EQ(m.joints.size(), 24u);
  EXPECT_EQ(m.joints[0].parent, -1);
  EXPECT_EQ(m.joints[23].parent, 21);
  EXPECT_FLOAT_EQ(m.joints[5].offset[2], -0.1f);
  ASSERT_EQ(m.vertices.size(), 4u);
  ASSERT_EQ(m.triangles.size(), 4u);
  EXPECT_EQ(m.triangles[0][1], 2);
  ASSERT_EQ(m.normals.size(), 4u);
  for (const Vec3& n : m.normals) EXPECT_NEAR(norm(n), 1.0f, 1e-5f);
  ASSERT_EQ(m.vertexColors.size(), 4u);
  // Vertex colours start as 0.5 grey, unlike weightColors, which come from the joint palette.
  EXPECT_EQ(m.vertexColors[3][1], 0.5f);
  ASSERT_EQ(m.jointPalette.size(), 24u);
  EXPECT_EQ(m.jointPalette[17][0], 0.9f);
  EXPECT_EQ(m.jointPalette[17][2], 0.125f);
  // Vertex 1 belongs to joint 1 wholly, so it shows joint 1's palette colour (0, 1, 0).
  ASSERT_EQ(m.weightColors.size(), 4u);
  EXPECT_EQ(m.weightColors[1][0], 0.0f);
  EXPECT_EQ(m.weightColors[1][1], 1.0f);
  EXPECT_TRUE(m.texcoords.empty());
  EXPECT_TRUE(m.texcoordIndices.empty());

  // A deep copy: changing the copy leaves the original.
  SkinnedModel copy = m;
  copy.weights(0, 0) = 0.25f;
  copy.vertices[0][0] = 7.0f;
  EXPECT_EQ(m.weights(0, 0), 1.0f);
  EXPECT_EQ(m.vertices[0][0], 0.0f);
}

// Worked example: joint 2 is (0, 0.25, 0) + (0.5, 0, 0) + (1, 2, 3) = (1.5, 2.25, 3); joint 3
// hangs straight off the root, so its z is 4 + 3 = 7.
TEST_F(ModelFileTest, RestJointPositionsSumOffsetsUpTheChain) {
  SkinnedModel m;
  m.joints = {{Vec3(1, 2, 3), -1}, {Vec3(0.5f, 0, 0), 0}, {Vec3(0, 0.25f, 0), 1}, {Vec3(0, 0, 4), 0}};
  EXPECT_EQ(m.restJointPosition(0)[2], 3.0f);
  const Vec3 p2 = m.restJointPosition(2);
  EXPECT_EQ(p2[0], 1.5f);
  EXPECT_EQ(p2[1], 2.25f);
  EXPECT_EQ(p2[2], 3.0f);
  const std::vector<Vec3> all = m.restJointPositions();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3][2], 7.0f);
  // An index past the end yields a zero vector instead of reading out of range.
  EXPECT_EQ(m.restJointPosition(9)[0], 0.0f);  // out of range
  // A hand-made cycle stops instead of looping.
  m.joints[1].parent = 2;
  m.joints[2].parent = 1;
  EXPECT_TRUE(std::isfinite(m.restJointPosition(2)[0]));
}

// jointLimits resizes both vectors to the joint count whatever their sizes were on entry, here 3
// and 50. The count of 34 is ten joints with three free axes each (30), plus the x axes of the two
// knees and the y axes of the two elbows.
TEST(JointLimits, FirstAndLastJointAndFreeAxisCount) {
  SkinnedModel m;
  m.joints.resize(24);
  std::vector<Vec3> lower(3), upper(50);
  m.jointLimits(lower, upper);
  ASSERT_EQ(lower.size(), 24u);
  ASSERT_EQ(upper.size(), 24u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(lower[0][k], -3.1415927f);
    EXPECT_EQ(upper[0][k], 3.1415927f);
    EXPECT_EQ(lower[23][k], 0.0f);
    EXPECT_EQ(upper[23][k], 0.0f);
  }
  EXPECT_EQ(lower[1][0], -2.1991148f);  // 0.7 pi
  EXPECT_EQ(upper[16][2], 1.8849556f);  // 0.6 pi
  EXPECT_EQ(lower[4][0], -2.0943952f);  // 2 pi / 3
  EXPECT_EQ(lower[3][0], -0.7853982f);  // spine x: -pi/4 .. pi/8
  EXPECT_EQ(upper[3][0], 0.3926991f);
  EXPECT_EQ(upper[18][1], 2.8274333f);  // 0.9 pi
  EXPECT_EQ(lower[19][1], -2.8274333f);
  // Elbow 19 bends only one way: its y axis runs from -0.9 pi up to 0 and still counts as free.
  EXPECT_EQ(upper[19][1], 0.0f);
  EXPECT_EQ(countFreeAxes(lower, upper, 24), 34);
  // Free: all axes of 0, 1, 2, 3, 6, 9, 12, 15, 16, 17; x of the knees; y of the elbows.
  for (int j : {0, 1, 2, 3, 6, 9, 12, 15, 16, 17})
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(isFreeAxis(lower, upper, j, k)) << j << " " << k;
  EXPECT_TRUE(isFreeAxis(lower, upper, 4, 0));
  EXPECT_FALSE(isFreeAxis(lower, upper, 4, 1));
  EXPECT_TRUE(isFreeAxis(lower, upper, 19, 1));
  EXPECT_FALSE(isFreeAxis(lower, upper, 19, 0));
  // A joint index past the end is never free.
  EXPECT_FALSE(isFreeAxis(lower, upper, 24, 0));
  EXPECT_STREQ(jointName(0), "Pelvis");
  EXPECT_STREQ(jointName(16), "L_Shoulder");
  EXPECT_STREQ(jointName(23), "R_Hand");
}

TEST_F(ModelFileTest, BadModelFilesGiveAMessageAndAnEmptyModel) {
  const std::string joints = jointRecords();
  const std::string rows = weightRows(4);
  // Each of these arrays copies the normal parent table and breaks one rule: a cycle, a second
  // root, or a root that has a parent.
  int cycle[24];
  for (int j = 0; j < 24; ++j) cycle[j] = skeletonParents()[j];
  cycle[4] = 7;  // 4 -> 7 -> 4
  int twoRoots[24];
  for (int j = 0; j < 24; ++j) twoRoots[j] = skeletonParents()[j];
  twoRoots[9] = -1;
  int rootHasParent[24];
  for (int j = 0; j < 24; ++j) rootHasParent[j] = skeletonParents()[j];
  rootHasParent[0] = 0;
  std::string nanRow = "nan";
  for (int j = 1; j < 24; ++j) nanRow += " 0";
  std::string zeroRow = "-1";
  for (int j = 1; j < 24; ++j) zeroRow += " 0";
  // rfind starts before the trailing newline, so it finds the newline ending row 3 and keeps
  // exactly the first three rows, one fewer than the tetrahedron's four vertices.
  const std::string rows3 = rows.substr(0, rows.rfind('\n', rows.size() - 2) + 1);
  std::string badOffset = joints;
  // Replaces the first four characters of "0.01 0.1", the first offset value of joint 1, with "inf
  // " so the column layout of the line stays unchanged.
  badOffset.replace(badOffset.find("0.01 0.1"), 4, "inf ");
  std::string bigOffset = joints;
  // 1e39 is above the largest float (about 3.4e38), so the offset overflows when stored and is
  // reported as not finite.
  bigOffset.replace(bigOffset.find("0.01 0.1"), 4, "1e39");
  std::string wordWeight = rows;
  // The last '1' of the rows is a weight, so the loader meets a word where it expects a number.
  wordWeight.replace(wordWeight.rfind('1'), 1, "one");

  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty file", "", "empty"},
      {"truncated in the joints", objPath + "\n" + joints.substr(0, joints.size() / 2), "ends before"},
      // Too short for a weight row per vertex: the mesh is refused before it is read.
      {"truncated in the weights", objPath + "\n" + joints + rows.substr(0, rows.size() - 30),
       "more than the 3 that the rest of the file holds weight rows for"},
      {"one weight row short", objPath + "\n" + joints + rows3,
       "more than the 3 that the rest of the file holds weight rows for"},
      {"23 joints", objPath + "\n" + jointRecords(23) + rows, "must have 24 joints, the file gives 23"},
      {"25 joints", objPath + "\n" + "25\n" + joints.substr(3) + "0 0 0 3\n" + rows, "the file gives 25"},
      {"huge joint count", objPath + "\n2147483647\n", "the file gives 2147483647"},
      {"parent cycle", objPath + "\n" + jointRecords(24, cycle) + rows, "joint 4 has parent 7"},
      {"second root", objPath + "\n" + jointRecords(24, twoRoots) + rows, "joint 9 has parent -1"},
      {"root with a parent", objPath + "\n" + jointRecords(24, rootHasParent) + rows, "joint 0 must be the root"},
      {"huge mesh name", std::string(100000, 'a') + "\n" + joints + rows, "longer than 255"},
      {"NaN weight", objPath + "\n" + joints + nanRow + "\n" + rows.substr(rows.find('\n') + 1),
       "weight of joint 0 for vertex 0 is not finite"},
      {"weights summing to 0",
       objPath + "\n" + joints + rows.substr(0, rows.find('\n') + 1) + zeroRow + "\n" +
           rows.substr(rows.find('\n', rows.find('\n') + 1) + 1),
       "weights of vertex 1 sum to 0"},
      {"infinite offset", objPath + "\n" + badOffset + rows, "offset of joint 1 is not finite"},
      {"offset beyond float range", objPath + "\n" + bigOffset + rows, "offset of joint 1 is not finite"},
      {"word for a weight", objPath + "\n" + joints + wordWeight, "is not a number: \"one\""},
      {"missing mesh", folder.path + "/none.obj\n" + joints + rows, "could not be read"},
      {"mesh name only", objPath, "ends before the joint count"},
  };
  // ok starts true so that each case proves load itself set it to false; every message must name
  // the model file and state its reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinnedModel m;
    bool ok = true;
    const std::string out = load(m, c.text, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(folder.path + "/model.skin"), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    expectEmpty(m);
  }
}

// Meshes shaped unlike ours load with exactly one weight row per vertex: texture coordinates and
// normals count as no vertices, and one row fewer is refused.
TEST_F(ModelFileTest, MeshesOfOtherShapesNeedOneWeightRowPerVertex) {
  // The material file gives the third case two materials; faces must load the same under either
  // usemtl.
  const std::string material = folder.write("parts.mtl", "newmtl skin\nKd 1 0.8 0.7\nnewmtl cloth\nKd 0 0 1\n");
  struct Case {
    const char* what;
    std::string obj;
    size_t vertices, triangles;
  } cases[] = {
      {"more texture coordinates and normals than vertices",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 0.5 0\nvt 0 0.5\n"
       "vn 0 0 -1\nvn 0 -1 0\nvn -1 0 0\nvn 1 1 1\nvn 0 0 1\n"
       "f 1/1/1 3/3/1 2/2/1\nf 1/4/2 2/5/2 4/6/2\nf 1/1/3 4/2/3 3/3/3\nf 2/4/4 3/5/4 4/6/4\n",
       4, 4},
      {"a quad and a pentagon", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\nf 1 2 3 4\nf 1 2 3 5 4\n", 5, 5},
      {"two materials", "mtllib " + material + "\n" + tetrahedronObj().substr(0, 32) +
                            "usemtl skin\nf 1 3 2\nf 1 2 4\nusemtl cloth\nf 1 4 3\nf 2 3 4\n",
       4, 4},
  };
  // The quad splits into two triangles and the pentagon into three, giving five; texture
  // coordinates and normals add no vertices.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string obj = folder.write("shape.obj", c.obj);
    SkinnedModel m;
    bool ok = false;
    std::string out = load(m, obj + "\n" + jointRecords() + weightRows(static_cast<int>(c.vertices)), ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(m.vertices.size(), c.vertices);
    EXPECT_EQ(m.triangles.size(), c.triangles);
    EXPECT_EQ(m.weights.height, static_cast<int>(c.vertices));
    // One row fewer than the vertices is refused, and the message gives the row count the file
    // actually holds.
    out = load(m, obj + "\n" + jointRecords() + weightRows(static_cast<int>(c.vertices) - 1), ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("more than the " + std::to_string(c.vertices - 1) + " that the rest of the file holds"),
              std::string::npos)
        << out;
  }
}

// A failed load on a loaded model must clear it completely, not keep the earlier mesh and weights.
TEST_F(ModelFileTest, FailedLoadEmptiesAModelThatWasLoaded) {
  SkinnedModel m;
  bool ok = false;
  load(m, objPath + "\n" + jointRecords() + weightRows(4), ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(m.empty());
  const std::string missing = folder.path + "/missing.skin";
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(m.load(missing.c_str()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(missing), std::string::npos);
  expectEmpty(m);
}

// Two triangles from the quad and one triangle make three faces; OBJ indices are one-based, so
// corner 5 with texture coordinate 3 becomes vertex 4 and coordinate 2.
TEST_F(ModelFileTest, ObjQuadsTexcoordsAndFaults) {
  // Quads split into two triangles each; texture coordinates come with their corner indices.
  const std::string quad = folder.write("quad.obj",
                                        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                                        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                        "f 1/1 2/2 3/3 4/4\nf 1/1 2/2 5/3\n");
  ::testing::internal::CaptureStdout();
  TriangleMesh mesh = loadObjMesh(quad.c_str());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "loading texcoords\n");
  ASSERT_EQ(mesh.faces.size(), 3u);
  ASSERT_EQ(mesh.texcoordFaces.size(), 3u);
  ASSERT_EQ(mesh.texcoords.size(), 4u);
  EXPECT_EQ(mesh.texcoords[2][1], 1.0f);
  for (size_t f = 0; f < 3; ++f)
    for (int c = 0; c < 3; ++c) {
      EXPECT_LT(mesh.faces[f][c], 5);
      EXPECT_LT(mesh.texcoordFaces[f][c], 4);
    }
  EXPECT_EQ(mesh.faces[2][2], 4);
  EXPECT_EQ(mesh.texcoordFaces[2][2], 2);
  // Colours and normals get one entry per vertex, including vertex 5, which only the last face
  // uses.
  ASSERT_EQ(mesh.colors.size(), 5u);
  EXPECT_EQ(mesh.colors[4][0], 0.5f);
  EXPECT_EQ(mesh.normals.size(), 5u);

  // Faces that mix corners with and without texture coordinates load with all their triangles;
  // the texture coordinates are then dropped.
  struct Mixed {
    const char* what;
    std::string text;
    size_t vertices;
    std::vector<Vec3i> faces;
  } mixed[] = {
      {"a face without texture coordinates after one with them",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nf 1/1 2/1 3/1\nf 2 4 3\n",
       4,
       {Vec3i(0, 1, 2), Vec3i(1, 3, 2)}},
      {"a face whose last corner has none", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3\n", 3, {Vec3i(0, 1, 2)}},
      {"a face without them first, with normals",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n"
       "f 1//1 2//1 3//1\nf 2/1/1 4/1/1 3/1/1\n",
       4,
       {Vec3i(0, 1, 2), Vec3i(1, 3, 2)}},
  };
  // When corners mix, the faces keep all their triangles, texture coordinates are dropped and
  // nothing is printed.
  for (const Mixed& c : mixed) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.write("mixed.obj", c.text);
    ::testing::internal::CaptureStdout();
    TriangleMesh m = loadObjMesh(path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(m.faces.size(), c.faces.size());
    for (size_t f = 0; f < c.faces.size(); ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(m.faces[f][k], c.faces[f][k]);
    EXPECT_EQ(m.vertices.size(), c.vertices);
    EXPECT_EQ(m.normals.size(), m.vertices.size());
    EXPECT_EQ(m.colors.size(), m.vertices.size());
    EXPECT_TRUE(m.texcoords.empty());
    EXPECT_TRUE(m.texcoordFaces.empty());
  }

  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"missing material file", "mtllib nowhere.mtl\n" + tetrahedronObj(), "nowhere.mtl"},
      {"vertex index past the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", ""},
      {"texture coordinate index past the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/2\n", ""},
  };
  // On each fault the loader prints something and returns a mesh without vertices or faces; the
  // two index cases give an empty expected phrase, so only the presence of some message is
  // checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.write("bad.obj", c.text);
    ::testing::internal::CaptureStdout();
    TriangleMesh bad = loadObjMesh(path.c_str());
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_TRUE(bad.vertices.empty());
    EXPECT_TRUE(bad.faces.empty());
  }
  ::testing::internal::CaptureStdout();
  // A file that does not exist also gives an empty mesh; its printed message is captured only to
  // keep the test output clean.
  TriangleMesh none = loadObjMesh((folder.path + "/absent.obj").c_str());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(none.vertices.empty());
}

}  // namespace
