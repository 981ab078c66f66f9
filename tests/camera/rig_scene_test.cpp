// "Align Cameras" on a capture in progress: the tracked body and the fixed points move with the
// rig, so what the cameras see stays where it was, in memory and in the saved files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/crt_rand.h"
#include "tests/common/double_kinematics.h"
#include "tests/common/temp_dir.h"
#include "tests/fitting/sample_model.h"
#include "tools/capture/capture_motion.h"
#include "tools/capture/ring_cameras.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/rig_align.h"

namespace {

// A capture whose rig stands tilted and off the origin of its world: the sample capture's ring of
// cameras and its motion, both carried by one rigid motion, with untracked frames (rest poses) at
// the end and a few fixed points on the body.
struct Scene {
  std::vector<Camera> cameras;
  Animation animation;
  std::vector<Vec3> fixedPoints;
  int trackedFrames = 0;
};

Scene tiltedScene(const SkinnedModel& model) {
  Scene s;
  s.cameras = makeRingCameras(5, 640, 480, 7);
  const RigidMotion tilt{dk::toMat3(dk::axisRotation({0.4, 0.2, 1.0}, 0.5)), Vec3(-1.0f, 0.5f, 2.0f)};
  // transformCameras moves a point to M^T (X - pivot).
  transformCameras(s.cameras, 1.0f, transposed(tilt.rotation), tilt.pivot);
  s.trackedFrames = 40;
  const Animation motion = makeMotion(makeMotionStyle(3), s.trackedFrames, 30.0, jointLowerLimits, jointUpperLimits);
  for (const Pose<float>& p : motion) s.animation.push_back(movePose(p, model.joints[0].offset, tilt, p.angles[0]));
  for (int f = 0; f < 4; ++f) s.animation.push_back(makeRestPose(1.0f));
  const std::vector<dk::V3> joints = dk::jointPositions(model.joints, s.animation[12]);
  for (int j : {0, 4, 15, 20, 21})
    s.fixedPoints.push_back(
        Vec3(static_cast<float>(joints[j][0]), static_cast<float>(joints[j][1]), static_cast<float>(joints[j][2])));
  return s;
}

// Pixels of every joint of the first `frames` frames in every camera, [frame][camera][joint].
using Pixels = std::vector<std::vector<std::vector<std::array<double, 2>>>>;
Pixels jointPixels(const std::vector<Joint>& joints, const Animation& animation, int frames,
                   const std::vector<Mat34>& projections) {
  Pixels out(frames);
  for (int f = 0; f < frames; ++f) {
    const std::vector<dk::V3> X = dk::jointPositions(joints, animation[f]);
    for (const Mat34& P : projections) {
      out[f].emplace_back();
      for (const dk::V3& x : X) out[f].back().push_back(dk::project(P, x));
    }
  }
  return out;
}

double largestChange(const Pixels& a, const Pixels& b) {
  double worst = 0;
  for (size_t f = 0; f < a.size(); ++f)
    for (size_t c = 0; c < a[f].size(); ++c)
      for (size_t j = 0; j < a[f][c].size(); ++j) worst = std::fmax(worst, dk::pixelDistance(a[f][c][j], b[f][c][j]));
  return worst;
}

std::vector<Mat34> projections(const std::vector<Camera>& cameras) {
  std::vector<Mat34> out;
  for (const Camera& c : cameras) out.push_back(c.P);
  return out;
}

double largestPointChange(const std::vector<Vec3>& a, const std::vector<Mat34>& Pa, const std::vector<Vec3>& b,
                          const std::vector<Mat34>& Pb) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t c = 0; c < Pa.size(); ++c)
      worst = std::fmax(
          worst, dk::pixelDistance(dk::project(Pa[c], dk::fromVec3(a[i])), dk::project(Pb[c], dk::fromVec3(b[i]))));
  return worst;
}

class RigScene : public ::testing::Test {
 protected:
  void SetUp() override {
    model = &sampleModel();
    ASSERT_EQ(model->joints.size(), 24u);
  }
  const SkinnedModel* model = nullptr;
};

// Aligned after tracking: every joint of every frame, tracked or not, and every fixed point,
// projects within 0.01 px of where it did, in every camera; so does the pair written by the savers
// and read back by the readers.
TEST_F(RigScene, AlignAfterTrackingKeepsEveryJointOnItsPixels) {
  Scene s = tiltedScene(*model);
  const Scene before = s;
  const int frames = static_cast<int>(s.animation.size());
  const Pixels seen = jointPixels(model->joints, s.animation, frames, projections(s.cameras));

  crtSrand(1);
  ASSERT_TRUE(alignRigWithScene(s.cameras, s.animation, model->joints[0].offset, s.fixedPoints));
  double shift = 0;
  for (size_t c = 0; c < s.cameras.size(); ++c) shift = std::fmax(shift, norm(s.cameras[c].C - before.cameras[c].C));
  ASSERT_GT(shift, 1.0) << "the rig did not move";

  const double inMemory = largestChange(seen, jointPixels(model->joints, s.animation, frames, projections(s.cameras)));
  std::printf("largest reprojection change of a joint after the alignment: %.2g px\n", inMemory);
  EXPECT_LT(inMemory, 0.01);
  EXPECT_LT(largestPointChange(before.fixedPoints, projections(before.cameras), s.fixedPoints, projections(s.cameras)),
            0.01);

  const TempDir folder("rig_scene_");
  ASSERT_FALSE(folder.path.empty());
  ASSERT_TRUE(saveAnimation(s.animation, folder.file("anim.sta")));
  for (size_t c = 0; c < s.cameras.size(); ++c)
    ASSERT_TRUE(writeCalibration(folder.file("cam" + std::to_string(c) + ".pkrc"), s.cameras[c]));
  Animation read;
  ASSERT_TRUE(loadAnimation(read, folder.file("anim.sta")));
  ASSERT_EQ(read.size(), s.animation.size());
  std::vector<Mat34> readProjections;
  for (size_t c = 0; c < s.cameras.size(); ++c) {
    Camera camera;
    ASSERT_TRUE(readCalibration(folder.file("cam" + std::to_string(c) + ".pkrc"), &camera));
    readProjections.push_back(camera.P);
  }
  const double onDisk = largestChange(seen, jointPixels(model->joints, read, frames, readProjections));
  std::printf("the same for the saved animation and cameras read back: %.2g px\n", onDisk);
  EXPECT_LT(onDisk, 0.01);
}

// Aligned before anything was tracked, the rig moves as it does alone and the rest poses, where
// every fit of a fresh session starts, move with it: each of their joints projects where it did.
TEST_F(RigScene, AlignBeforeTrackingKeepsTheRestPosesOnTheirPixels) {
  Scene s = tiltedScene(*model);
  Animation rest(30, makeRestPose(1.0f));
  rest[29] = makeRestPose(0.9f);
  const Animation before = rest;
  const std::vector<Camera> original = s.cameras;
  std::vector<Vec3> none;
  std::vector<Camera> alone = s.cameras;
  crtSrand(1);
  ASSERT_TRUE(alignCameraRig(alone));
  crtSrand(1);
  ASSERT_TRUE(alignRigWithScene(s.cameras, rest, model->joints[0].offset, none));
  for (size_t c = 0; c < alone.size(); ++c)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.cameras[c].P.e[i], alone[c].P.e[i]);
  ASSERT_EQ(rest.size(), 30u);
  const double change = largestChange(jointPixels(model->joints, before, 30, projections(original)),
                                      jointPixels(model->joints, rest, 30, projections(s.cameras)));
  std::printf("largest reprojection change of a rest pose's joint after the alignment: %.2g px\n", change);
  EXPECT_LT(change, 0.01);
  EXPECT_EQ(rest[29].scale, 0.9f);
  EXPECT_TRUE(none.empty());
}

// A rig that cannot be aligned leaves the cameras, the animation and the fixed points alone.
TEST_F(RigScene, UnalignableRigChangesNothing) {
  Scene s = tiltedScene(*model);
  s.cameras.resize(2);
  const Scene before = s;
  EXPECT_FALSE(alignRigWithScene(s.cameras, s.animation, model->joints[0].offset, s.fixedPoints));
  for (size_t c = 0; c < s.cameras.size(); ++c)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.cameras[c].P.e[i], before.cameras[c].P.e[i]);
  for (size_t f = 0; f < s.animation.size(); ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.animation[f].translation[k], before.animation[f].translation[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.animation[f].angles[0][k], before.animation[f].angles[0][k]);
  }
  for (size_t i = 0; i < s.fixedPoints.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.fixedPoints[i][k], before.fixedPoints[i][k]);
}

}  // namespace
