/*
 * Tests the tracking fit on synthetic frames rendered from a known walking pose, starting from a
 * perturbed pose and checking that the fit moves back toward the truth. trackingStep fits one
 * frame of an Animation, prints its energy and a line naming the frame, and writes an extrapolated
 * prediction into the next frame. fitPoseToImageBlobs fits a single pose in place; the tests check
 * that it lowers TrackBlobsEnergy, holds the scale at 1, gives identical bytes on every thread
 * count tried and leaves a NaN pose as it was. Frame indices outside the animation return -1.
 */
#include "tracker/fitting/tracking_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kernel/worker_pool.h"
#include "scene_suite.h"
#include "synthetic_scene.h"
#include "tracker/fitting/tracking_energy.h"

namespace {

// Four cameras of 320 x 240 around the sample body in a walking pose; the tracker starts from a
// pose that is off by a few centimetres and a tenth of a radian at several joints.
class TrackingStepTest : public SceneSuite {
 protected:
  // Shifts the translation by (0.04, -0.02, 0.03) and changes one angle at each of joints 0, 1, 16
  // and 18 by 0.1 or 0.12 radian, so several joints start off their true values.
  static Pose<float> perturbed(const Pose<float>& truth) {
    Pose<float> p = truth;
    p.translation = p.translation + Vec3(0.04f, -0.02f, 0.03f);
    p.angles[0][1] += 0.1f;
    p.angles[1][0] -= 0.1f;
    p.angles[16][2] += 0.12f;
    p.angles[18][1] -= 0.1f;
    return p;
  }
};

TEST_F(TrackingStepTest, SceneHasBlobsInEveryCamera) {
  // The body has between 101 and 139 model blobs, while each rendered camera frame below must hold
  // more than 200 image blobs and a positive overlap sum.
  EXPECT_GT(blobs->blobs.size(), 100u);
  EXPECT_LT(blobs->blobs.size(), 140u);
  const Pose<float> truth = scene::walkingPose();
  const std::vector<CameraFrame> frames =
      scene::renderFrames(scene::ringCameras(4, 320, 240), 320, 240, *blobs, *model, truth, perturbed(truth));
  for (const CameraFrame& f : frames) {
    EXPECT_GT(f.imageBlobs.size(), 200u);
    EXPECT_GT(f.overlapSum, 0.0f);
  }
}

TEST_F(TrackingStepTest, OneStepBringsThePoseBackAndPredictsTheNextFrame) {
  const Pose<float> truth = scene::walkingPose();
  const Pose<float> start = perturbed(truth);
  const std::vector<CameraFrame> frames =
      scene::renderFrames(scene::ringCameras(4, 320, 240), 320, 240, *blobs, *model, truth, start);

  // Four frames of the rest pose at scale 1. Frame 1 is the one fitted, and frame 0 is the earlier
  // frame the prediction extrapolates from.
  Animation animation(4, makeRestPose(1.0f));
  animation[1] = start;
  animation[1].scale = 1.0f;
  // Frame 2 is copied before the step so the test can show that the step overwrites it with the
  // prediction.
  const Pose<float> before = animation[2];

  testing::internal::CaptureStdout();
  // Fits frame 1 in direction +1, so the prediction goes to frame 2, with 0.3 as the velocity
  // factor of that prediction. The return value counts energy evaluations, and stdout is captured
  // to check what the step prints.
  const int evaluations = trackingStep(frames, *blobs, *model, animation, 1, +1, 100, 0.3f);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_GT(evaluations, 5);
  // rfind at position 0 checks that the output starts with the energy label. The find checks for a
  // line that ends with the fitted frame number.
  EXPECT_EQ(out.rfind("TrackBlobsEnergy = ", 0), 0u) << out;
  EXPECT_NE(out.find("s [frame: 1]\n"), std::string::npos) << out;

  const float errorBefore = scene::centreRms(*blobs, *model, start, truth);
  const float errorAfter = scene::centreRms(*blobs, *model, animation[1], truth);
  EXPECT_GT(errorBefore, 0.03f);
  // The fit must remove more than 65% of the centre RMS error. For example, 0.05 before requires
  // less than 0.0175 after.
  EXPECT_LT(errorAfter, 0.35f * errorBefore) << errorBefore << " -> " << errorAfter;
  EXPECT_EQ(animation[1].scale, 1.0f);

  // The prediction of frame 2 extrapolates from frames 1 and 0 (velocity 0.3).
  for (int k = 0; k < 3; ++k)
    EXPECT_FLOAT_EQ(animation[2].translation[k],
                    animation[1].translation[k] + 0.3f * (animation[1].translation[k] - animation[0].translation[k]));
  // Frame 2 held the rest pose before the step, so a changed x translation shows that the
  // prediction was written there.
  EXPECT_NE(animation[2].translation[0], before.translation[0]);
}

TEST_F(TrackingStepTest, TheFitLowersTheEnergyAndKeepsTheScale) {
  const Pose<float> truth = scene::walkingPose();
  Pose<float> pose = perturbed(truth);
  pose.scale = 1.0f;
  const std::vector<CameraFrame> frames =
      scene::renderFrames(scene::ringCameras(3, 240, 180), 240, 180, *blobs, *model, truth, pose);

  // Evaluates TrackBlobsEnergy at pose p over these frames. Each packed parameter is seeded as
  // sparse dual variable i so that derivatives are carried, but only the energy value is returned.
  auto energy = [&](const Pose<float>& p) {
    TrackingProblem problem;
    problem.cameras = &frames;
    problem.blobs = blobs;
    problem.joints = &model->joints;
    problem.scale = p.scale;
    const DynArray<float> x = packPose(p);
    DynArray<SparseDual> params(x.count);
    for (int i = 0; i < x.count; ++i) params.ptr[i] = sparseVariable(x.ptr[i], i);
    EnergyResult result(x.count);
    TrackBlobsEnergy(problem, params, result);
    return result.value;
  };
  const float e0 = energy(pose);
  const float eTruth = energy(truth);
  // The true pose must score lower than the perturbed one, which makes a lower energy after the
  // fit mean a better pose.
  EXPECT_LT(eTruth, e0);
  const int evaluations = fitPoseToImageBlobs(frames, *blobs, *model, pose, 60);
  EXPECT_GT(evaluations, 0);
  EXPECT_LT(energy(pose), e0);
  EXPECT_EQ(pose.scale, 1.0f);
}

// The bytes of a pose: scale, translation and angles.
std::vector<unsigned char> poseBytes(const Pose<float>& p) {
  // Copies the raw bits of scale, translation and every angle triple. Comparing the byte vectors
  // checks exact bit equality, which a float tolerance would not.
  std::vector<float> floats = {p.scale, p.translation[0], p.translation[1], p.translation[2]};
  for (const Vec3& a : p.angles) floats.insert(floats.end(), {a[0], a[1], a[2]});
  std::vector<unsigned char> bytes(floats.size() * sizeof(float));
  std::memcpy(bytes.data(), floats.data(), bytes.size());
  return bytes;
}

TEST_F(TrackingStepTest, TheFittedPoseIsTheSameBytesOnEveryThreadCount) {
  // Cameras of several pieces of image blobs each, and one that sees no model blob (every blob
  // behind it) but has image blobs: it must add nothing on any thread count.
  const Pose<float> truth = scene::walkingPose();
  const Pose<float> start = perturbed(truth);
  std::vector<CameraFrame> frames =
      scene::renderFrames(scene::ringCameras(4, 480, 360), 480, 360, *blobs, *model, truth, start);
  // The test relies on the frames being large enough, more than 1024 image blobs in camera 0, for
  // each camera to have several pieces of image blobs.
  ASSERT_GT(frames[0].imageBlobs.size(), 1024u);
  frames.push_back(frames[1]);
  // Negates the third row of the copied camera's P, elements 8 to 11. This flips the sign of each
  // point's projective depth, which puts every model blob behind the camera while its image blobs
  // stay.
  for (int e = 8; e < 12; ++e) frames.back().camera.P.e[e] = -frames.back().camera.P.e[e];
  std::vector<unsigned char> first;
  int firstEvaluations = 0;
  // One thread runs first and serves as the reference. Each later count must match its evaluation
  // count and the pose bytes exactly.
  for (size_t threads : {1, 2, 3, 5, 8, 13}) {
    worker_pool_set_threads(threads);
    Pose<float> pose = start;
    const int evaluations = fitPoseToImageBlobs(frames, *blobs, *model, pose, 100);
    if (threads == 1) {
      first = poseBytes(pose), firstEvaluations = evaluations;
      EXPECT_GT(evaluations, 5);
      EXPECT_LT(scene::centreRms(*blobs, *model, pose, truth), 0.5f * scene::centreRms(*blobs, *model, start, truth));
      continue;
    }
    EXPECT_EQ(evaluations, firstEvaluations) << threads << " threads";
    EXPECT_EQ(poseBytes(pose), first) << threads << " threads";
  }
  // Leaves the worker pool at two threads for the tests that follow.
  worker_pool_set_threads(2);
}

TEST_F(TrackingStepTest, FramesOutsideTheAnimationDoNothing) {
  Animation animation(2, makeRestPose(1.0f));
  const std::vector<CameraFrame> frames;
  // Frame 2 lies past the end of a two-frame animation and frame -1 lies before its start. Both
  // calls return -1, even with an empty frame list.
  EXPECT_EQ(trackingStep(frames, *blobs, *model, animation, 2, +1, 10, 0.3f), -1);
  EXPECT_EQ(trackingStep(frames, *blobs, *model, animation, -1, -1, 10, 0.3f), -1);
  EXPECT_EQ(fitModelPose(frames, *blobs, *model, animation, 5, 10), -1);
}

TEST_F(TrackingStepTest, ANonFiniteFitKeepsTheStartPose) {
  const Pose<float> truth = scene::walkingPose();
  const std::vector<CameraFrame> frames =
      scene::renderFrames(scene::ringCameras(2, 160, 120), 160, 120, *blobs, *model, truth, truth);
  Pose<float> pose = truth;
  // A single NaN angle makes every energy evaluation NaN.
  pose.angles[16][0] = NAN;  // a damaged pose: every evaluation is NaN
  const Pose<float> start = pose;
  // Evaluations are still counted, but no non-finite result is accepted. Every other value keeps
  // its start value, and the NaN angle stays in place.
  EXPECT_GT(fitPoseToImageBlobs(frames, *blobs, *model, pose, 20), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pose.translation[k], start.translation[k]);
  for (int j = 0; j < kJointCount; ++j)
    for (int k = 0; k < 3; ++k)
      if (!(j == 16 && k == 0)) {
        EXPECT_EQ(pose.angles[j][k], start.angles[j][k]) << j << " " << k;
      }
  EXPECT_TRUE(std::isnan(pose.angles[16][0]));
}

TEST_F(TrackingStepTest, FitModelPosePrintsItsTime) {
  const Pose<float> truth = scene::walkingPose();
  const std::vector<CameraFrame> frames =
      scene::renderFrames(scene::ringCameras(2, 160, 120), 160, 120, *blobs, *model, truth, truth);
  Animation animation(1, truth);
  testing::internal::CaptureStdout();
  // Fits frame 0 of a one-frame animation that already holds the truth; the printed line must
  // start with "fitModel: " and end with a newline.
  EXPECT_GT(fitModelPose(frames, *blobs, *model, animation, 0, 3), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("fitModel: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
