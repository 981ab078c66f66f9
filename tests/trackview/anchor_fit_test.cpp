/*
 * Tests fitPoseToAnchors, which changes the sample body's pose so that a skinned model point
 * projects onto a 2D target in one camera. The suite builds the body model and its joint limits
 * once. Each test gets three ring cameras, a rest pose, the rest angles as the reference, and an
 * anchor on the vertex of greatest x with that vertex's weight for every joint. projection() skins
 * and projects the anchor under the current pose, which gives the pixel distance the fit must
 * close.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/capture/capture_body.h"
#include "tools/capture/ring_cameras.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skeleton.h"
#include "tracker/view/view_display.h"
#include "tracker/view/view_fits.h"

namespace {

// The sample body with three ring cameras; an anchor on the left hand pulled in camera 0.
class AnchorFit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model = new SkinnedModel(sampleBodyModel(makeSampleBody()));
    // The joint limits are read into jointLowerLimits and jointUpperLimits once for the whole
    // suite.
    model->jointLimits(jointLowerLimits, jointUpperLimits);
  }
  static void TearDownTestSuite() {
    delete model;
    model = nullptr;
  }

  void SetUp() override {
    frames.resize(3);
    const std::vector<Camera> ring = makeRingCameras(3, 160, 120, 7);
    for (int i = 0; i < 3; ++i) frames[i].camera = ring[i];
    pose = makeRestPose();
    reference = pose.angles;
    // The vertex farthest along +x: the tip of the left hand in the T-pose.
    for (size_t v = 0; v < model->vertices.size(); ++v)
      if (model->vertices[v][0] > model->vertices[vertex][0]) vertex = static_cast<int>(v);
    anchor.modelPoint = model->vertices[vertex];
    anchor.weights.resize(model->joints.size());
    // Every joint gets this vertex's weight, including joints whose weight is zero, so the weight
    // vector has the same length as the joint list.
    for (size_t j = 0; j < model->joints.size(); ++j) anchor.weights[j] = model->weights(static_cast<int>(j), vertex);
    anchor.camera = 0;
  }

  Vec2 projection() const {
    // Builds the skinning matrices for the pose's angles and applies the pose's scale and
    // translation afterwards. The pixel therefore follows every change the fit makes to the pose.
    const std::vector<Mat4> m = jointSkinningMatrices(model->joints, {}, model->joints, pose.angles);
    return anchorPixel(anchor, m, scaleTranslationMatrix(pose), frames[0].camera);
  }

  AnchorFitInput input(const std::vector<Anchor>& anchors, bool optimizeScale) const {
    // The input holds pointers to fixture members and to the anchors argument, so it must not be
    // used after they go out of scope.
    return AnchorFitInput{&frames, &anchors,   &samples, &fixedIds,    &fixedPoints,
                          model,   &reference, 1000.0f,  optimizeScale};
  }

  static SkinnedModel* model;
  std::vector<CameraFrame> frames;
  AnchorSampleSet samples;
  std::vector<int> fixedIds;
  std::vector<Vec3> fixedPoints;
  std::vector<Vec3> reference;
  Pose<float> pose;
  int vertex = 0;
  Anchor anchor;
};

SkinnedModel* AnchorFit::model = nullptr;

float distance(Vec2 a, Vec2 b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

}  // namespace

TEST_F(AnchorFit, GuiFramesOfFiveIterationsBringThePointToItsTarget) {
  const Vec2 start = projection();
  // The target lies 6 px right of and 5 px above the start, about 7.8 px away.
  anchor.target = Vec2(start[0] + 6.0f, start[1] - 5.0f);
  const std::vector<Anchor> anchors = {anchor};
  for (bool withScale : {false, true}) {
    pose = makeRestPose();
    float previous = distance(projection(), anchor.target);
    for (int frame = 0; frame < 3; ++frame) {
      // Each call stands for one GUI frame of kAnchorFitIterations iterations. The distance may
      // grow by at most 0.05 px per frame and must end below 0.5 px.
      ASSERT_TRUE(fitPoseToAnchors(input(anchors, withScale), kAnchorFitIterations, pose));
      const float d = distance(projection(), anchor.target);
      EXPECT_LE(d, previous + 0.05f) << "frame " << frame;
      previous = d;
    }
    EXPECT_LT(previous, 0.5f) << (withScale ? "with scale" : "scale held");
    if (!withScale) {
      EXPECT_EQ(pose.scale, 1.0f);
    }
  }
}

TEST_F(AnchorFit, NonFiniteProblemChangesNothing) {
  // A NaN target coordinate makes the problem non-finite. The fit's result is ignored, and the
  // pose must come back unchanged in scale, translation and every angle.
  anchor.target = Vec2(std::numeric_limits<float>::quiet_NaN(), 10.0f);
  const std::vector<Anchor> anchors = {anchor};
  pose.translation = Vec3(0.1f, 0.0f, 0.2f);
  pose.angles[16] = Vec3(0.1f, 0.2f, -0.3f);
  const Pose<float> before = pose;
  fitPoseToAnchors(input(anchors, true), kAnchorFitIterations, pose);
  EXPECT_EQ(pose.scale, before.scale);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pose.translation[i], before.translation[i]);
  for (size_t j = 0; j < pose.angles.size(); ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pose.angles[j][i], before.angles[j][i]) << j;
}
