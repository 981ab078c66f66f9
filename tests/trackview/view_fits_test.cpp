// The view's fits on a session made in-process from the tiny sample capture: "Fit Model Pose" and
// the tracking fit with its prediction, compared with the capture's ground truth.
#include "tracker/view/view_fits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "kernel/image.h"
#include "tools/capture/capture.h"
#include "tools/capture/capture_body.h"
#include "tools/capture/capture_files.h"
#include "tracker/imaging/background.h"
#include "tracker/imaging/process_frame.h"
#include "tracker/model/skeleton.h"
#include "tracker/video/video_source.h"

namespace {

// Enough L-BFGS iterations for the perturbation below (the panel's default is 1000).
const int kIterations = 60;

// Fixture that builds one Session from the tiny sample capture, shared by every test in the suite;
// SetUp resets the settings the tests change, so each test starts from the same state.
class ViewFits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/trackview_fits_XXXXXX";
    // Each failed step returns early and leaves ready false, so every test then fails in SetUp
    // with one message instead of running on half-built state.
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    CaptureOptions options;
    capturePreset("tiny", options);
    if (!writeCapture(options, dir)) return;
    initBackgroundLut();
    session = new Session;
    Session& s = *session;
    const std::filesystem::path here = std::filesystem::current_path();
    // The current directory is restored right after the load, so later relative paths still
    // resolve from where the test started.
    std::filesystem::current_path(dir);
    const bool loaded = s.model.load("body.skin");
    std::filesystem::current_path(here);
    if (!loaded || !loadAnimation(truth, dir + "/truth.sta") || !readJointTrack(dir + "/truth_joints.txt", joints))
      return;
    s.model.jointLimits(jointLowerLimits, jointUpperLimits);
    // The blob model is built from the loaded skinned model before any frame is processed with it.
    if (!blobModel.build(s.model)) return;
    s.cameraCount = options.cameras;
    s.cameraFrames.assign(s.cameraCount, CameraFrame());
    cameras.assign(s.cameraCount, Camera());
    backgrounds.assign(s.cameraCount, Array2D<RGB8>());
    for (int i = 0; i < s.cameraCount; ++i) {
      // Capture files are numbered from 1, while cameras, backgrounds and videos are indexed from
      // 0.
      if (!readCalibration(dir + "/" + calibrationName(i + 1), &cameras[i]) || !decomposeCamera(cameras[i]) ||
          !loadImageRGB(&backgrounds[i], dir + "/" + backgroundName(i + 1)))
        return;
      s.videos.push_back(openVideo(dir + "/" + videoName(i + 1)));
      if (!s.videos.back()) return;
    }
    // The blob fit weighs overlaps by colour: train the blob colours on frame 0 in its true pose.
    animation = truth;
    // Frame 0 is processed with the true pose to fill cameraFrames, which trainColors reads next,
    // so this order must stay.
    processFrame(s.videos, cameras, 0, backgrounds, animation, s.model, blobModel, 96.0f, 4, s.cameraFrames);
    blobModel.trainColors(s.cameraFrames, s.model, truth[0]);
    // Set only after every step succeeded.
    ready = true;
  }
  static void TearDownTestSuite() {
    // The session may still be null if the temporary folder or the capture failed.
    if (session)
      for (VskContext* v : session->videos) closeVideo(v);
    delete session;
    session = nullptr;
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  void SetUp() override {
    ASSERT_TRUE(ready) << "the sample capture could not be made or loaded";
    anchors.clear();
    fitRequested = false;
    trackingDirection = 0;
    // Lowers the iteration count so each test runs quickly.
    optimizationIterations = kIterations;
  }

  // Frame f of the truth, perturbed in translation and a few joints, with its images processed.
  void startPerturbed(int f) {
    // Restarting from the truth keeps one test's fitted poses out of the next test.
    animation = truth;
    Pose<float>& p = animation[f];
    p.translation += Vec3(0.08f, 0.0f, -0.06f);
    // Joints 1, 2, 16 and 17 each get (0.1, -0.1, 0.12) added to their angles, on top of a shift
    // of 8 cm in x and -6 cm in z.
    for (int j : {1, 2, 16, 17}) p.angles[j] += Vec3(0.1f, -0.1f, 0.12f);
    session->frame = f;
    // The frame's images are processed after the perturbation, so the fit starts from the
    // perturbed pose.
    processFrame(session->videos, cameras, f, backgrounds, animation, session->model, blobModel, 96.0f, 4,
                 session->cameraFrames);
    referenceRotations = animation[f].angles;
  }

  // Mean Euclidean distance between the posed joints and the truth joints of frame f. For example,
  // errors of 0.03 m and 0.05 m give 0.04 m.
  double jointError(int f) const {
    const std::vector<Vec3> posed = posedJoints(session->model, animation[f]);
    double sum = 0;
    for (size_t j = 0; j < posed.size(); ++j) sum += norm(posed[j] - joints[f][j]);
    return sum / posed.size();
  }

  static std::string dir;
  static bool ready;
  static Session* session;
  static Animation truth;
  static JointTrack joints;
};

std::string ViewFits::dir;
bool ViewFits::ready = false;
Session* ViewFits::session = nullptr;
Animation ViewFits::truth;
JointTrack ViewFits::joints;

}  // namespace

TEST_F(ViewFits, FitModelPoseBringsTheJointErrorDown) {
  const int f = 4;
  startPerturbed(f);
  const double before = jointError(f);
  size_t blobs = 0;
  for (const CameraFrame& cf : session->cameraFrames) blobs += cf.imageBlobs.size();
  ASSERT_GT(blobs, 0u) << "no image blobs";
  fitRequested = true;
  runViewFits(*session);
  // The request is cleared by runViewFits, so the fit runs once.
  EXPECT_FALSE(fitRequested);
  const double after = jointError(f);
  EXPECT_GT(before, 0.04);
  EXPECT_LT(after, 0.5 * before) << "mean joint error " << before << " m -> " << after << " m";
  // Only frame f is fitted; the next frame keeps its true translation.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(animation[f + 1].translation[i], truth[f + 1].translation[i]);
}

TEST_F(ViewFits, TrackingFitsTheFrameAndPredictsTheNext) {
  const int f = 3;
  startPerturbed(f);
  const double before = jointError(f);
  trackingDirection = 1;
  runViewFits(*session);
  EXPECT_LT(jointError(f), 0.5 * before);
  // The next frame now holds the prediction from the fitted frame, not its stored pose.
  bool changed = false;
  // Any change in the next frame's translation shows that the tracking fit wrote its prediction
  // there.
  for (int i = 0; i < 3; ++i) changed = changed || animation[f + 1].translation[i] != truth[f + 1].translation[i];
  EXPECT_TRUE(changed);
  EXPECT_EQ(trackingDirection, 1) << "the panel, not the view, stops tracking";
}
