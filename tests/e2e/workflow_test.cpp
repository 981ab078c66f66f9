// Whole sessions of the real polvander under Xvfb, driven by the widget library's script mode on
// a small sample capture, and their outputs checked from outside the program: the saved animation
// against the ground truth and against the tracking benchmark's own loop, the exported FBX as
// Assimp reads it, and the aligned camera rig and animation against the original calibration and
// the tracked animation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/crt_rand.h"
#include "kernel/format.h"
#include "kernel/image.h"
#include "tests/app/run_program.h"
#include "tests/common/display.h"
#include "tests/common/double_kinematics.h"
#include "tests/common/even_seams.h"
#include "tests/common/same_bytes.h"
#include "tests/e2e/workflow_check.h"
#include "tools/capture/capture_body.h"
#include "tracker/animation/animation.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/fitting/tracking_step.h"
#include "tracker/imaging/background.h"
#include "tracker/imaging/process_frame.h"
#include "tracker/model/skeleton.h"
#include "tracker/video/video_source.h"

namespace {

using apptest::RunResult;

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample capture (3 or 4 cameras, 160x120, 30 frames encoded) made once for the test processes
// of the build tree, with frame_count.txt: the frames polvander counts in it (a few fewer than
// encoded, the decoder is not drained).
std::string sharedCapture(int cameras) {
  const std::string name = cameras == 3 ? "e2e_capture_1" : "e2e_capture_" + std::to_string(cameras) + "_cameras_1";
  return apptest::sharedFolder(name, [cameras](const std::string& dir) {
    const RunResult made = apptest::runIn(
        dir, "", MAKE_CAPTURE_PATH,
        {"--preset", "tiny", "--cameras", std::to_string(cameras), "--frames", "30", dir + "/capture"});
    if (made.code != 0) {
      std::fprintf(stderr, "make_capture failed: %s\n", made.err.c_str());
      return false;
    }
    std::vector<std::string> probe = readLines(dir + "/capture/capture.txt");
    if (probe.size() != 8) return false;
    // A model that does not exist ends the start-up right after the frame count.
    probe[6] = "no_model.skin";
    const RunResult r = apptest::runIn(dir, "env -u DISPLAY", POLVANDER_PATH, probe);
    int counted = -1;
    const size_t at = r.out.find("frameCount = ");
    if (at == std::string::npos || std::sscanf(r.out.c_str() + at, "frameCount = %d", &counted) != 1 || counted < 10)
      return false;
    std::ofstream(dir + "/frame_count.txt") << counted << "\n";
    return true;
  });
}

// Frames of the tracking fits ("TrackBlobsEnergy ... [frame: F]") with the GUI frame they ran in,
// and the last GUI frame that ended.
struct Trace {
  std::vector<std::pair<int, int>> fits;  // (GUI frame, video frame)
  int lastGui = -1;

  static Trace parse(const std::string& out) {
    Trace t;
    std::istringstream in(out);
    int g = 0, f = 0, d = 0, p = 0;
    float seconds = 0;
    for (std::string line; std::getline(in, line);) {
      if (std::sscanf(line.c_str(), "trace gui %d frame %d tracking %d playing %d", &g, &f, &d, &p) == 4)
        t.lastGui = g;
      else if (std::sscanf(line.c_str(), "TrackBlobsEnergy = %fs [frame: %d]", &seconds, &f) == 2)
        t.fits.emplace_back(t.lastGui + 1, f);
    }
    return t;
  }
};

class WorkflowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!findDisplay(displayPrefix)) GTEST_SKIP() << "no display and no xvfb-run";
    shared = sharedCapture(cameras);
    ASSERT_FALSE(shared.empty()) << "cannot make the sample capture";
    original = shared + "/capture";
    std::ifstream(shared + "/frame_count.txt") >> frameCount;
    ASSERT_GE(frameCount, 10);
    dir = apptest::makeTempFolder("polvander_e2e");
    capture = dir + "/capture";
    ASSERT_TRUE(apptest::copyFolder(original, capture));
    args = readLines(capture + "/capture.txt");
    ASSERT_EQ(args.size(), 8u);
    args[0] = capture;
    ASSERT_TRUE(e2e::loadCaptureModel(original, args[6], model));
    ASSERT_TRUE(loadAnimation(truthPoses, original + "/truth.sta"));
    ASSERT_TRUE(readJointTrack(original + "/truth_joints.txt", truthJoints));
    ASSERT_GE(truthJoints.size(), static_cast<size_t>(frameCount));
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Writes the ground-truth pose of frame 0 alone as an animation file (start-up extends it with
  // rest poses), as a user starts a capture from a known first pose.
  void writeStartPose(const std::string& path) { ASSERT_TRUE(saveAnimation(Animation{truthPoses[0]}, path)); }

  RunResult runScript(const std::string& script, const std::vector<std::string>& arguments) {
    const std::string path = dir + "/script.txt";
    std::ofstream(path) << script;
    return apptest::runIn(dir, "GUI_SCRIPT=" + apptest::quote(path) + " POLVANDER_TRACE=1 " + displayPrefix,
                          POLVANDER_PATH, arguments);
  }

  int cameras = 3;  // of the sample capture
  std::string displayPrefix, shared, original, dir, capture;
  std::vector<std::string> args;
  int frameCount = -1;
  SkinnedModel model;
  Animation truthPoses;
  JointTrack truthJoints;
};

// The tracking benchmark's loop without the window: start-up's loading, blob colours trained on
// frame 0 at the ground-truth pose, then per frame the image pipeline and the tracking step with
// the panel's defaults.
Animation trackWithoutWindow(const std::string& folder, const std::vector<std::string>& args, int frames,
                             const Pose<float>& start) {
  const int first = std::atoi(args[2].c_str()), last = std::atoi(args[3].c_str());
  const int count = last - first + 1;
  initBackgroundLut();
  std::vector<VskContext*> videos(count, nullptr);
  std::vector<Camera> cameras(count);
  std::vector<Array2D<RGB8>> backgrounds(count);
  for (int i = 0; i < count; ++i) {
    auto name = [&](const std::string& pattern) {
      const size_t at = pattern.find("%d");
      return folder + "/" + pattern.substr(0, at) + std::to_string(first + i) + pattern.substr(at + 2);
    };
    if (!loadImageRGB(&backgrounds[i], name(args[5])) || !(videos[i] = openVideo(name(args[4]))) ||
        !readCalibration(name(args[1]), &cameras[i]) || !decomposeCamera(cameras[i]))
      return {};
  }
  SkinnedModel model;
  BlobModel blobs;
  if (!e2e::loadCaptureModel(folder, args[6], model)) return {};
  model.jointLimits(jointLowerLimits, jointUpperLimits);
  crtSrand(1);  // the generator as a fresh process starts it
  if (!blobs.build(model)) return {};
  Animation animation(frames, makeRestPose(start.scale, kJointCount));
  animation[0] = start;
  std::vector<CameraFrame> cameraFrames(count);
  processFrame(videos, cameras, 0, backgrounds, animation, model, blobs, 96.0f, 4, cameraFrames);
  blobs.trainColors(cameraFrames, model, animation[0]);
  for (int f = 0; f < frames; ++f) {
    processFrame(videos, cameras, f, backgrounds, animation, model, blobs, 96.0f, 4, cameraFrames);
    trackingStep(cameraFrames, blobs, model, animation, f, +1, 1000, 0.3f);
  }
  for (VskContext* v : videos) closeVideo(v);
  return animation;
}

// One session as a user runs it: colours trained and tracking forwards over the whole capture
// from the ground-truth first pose, then save, filter and export; a second session opens the saved
// animation, aligns the cameras and saves both cameras and animation.
TEST_F(WorkflowRun, TrackSaveFilterExportAlignSave) {
  writeStartPose(capture + "/" + args[7]);
  const int n = frameCount;
  const int saveAt = n + 4;  // frames 0 .. n-1 are fitted in GUI frames 3 .. n+2
  const std::string fbx = dir + "/session.fbx";
  const RunResult r = runScript(formatString("window 1000 700\n"
                                             "frame 1\nclick 34\n"            // Train Colors on frame 0
                                             "frame 2\nclick 38\n"            // Track >>
                                             "frame %d\nclick 43\n"           // Save Animation
                                             "frame %d\nclick 42\n"           // Filter Animation
                                             "frame %d\nsave %s\nclick 44\n"  // Export Animation
                                             "frame %d\n",
                                             saveAt, saveAt + 1, saveAt + 2, fbx.c_str(), saveAt + 3),
                                args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Trace trace = Trace::parse(r.out);
  ASSERT_EQ(trace.lastGui, saveAt + 3) << r.out;  // the window closes after the last frame line
  {
    SCOPED_TRACE("every frame fitted once, in order, one per GUI frame");
    ASSERT_EQ(trace.fits.size(), static_cast<size_t>(n)) << r.out;
    for (int f = 0; f < n; ++f) EXPECT_EQ(trace.fits[f], std::make_pair(3 + f, f));
  }
  EXPECT_EQ(r.out.find("was not stored"), std::string::npos) << r.out;

  Animation saved;
  ASSERT_TRUE(loadAnimation(saved, capture + "/" + args[7]));
  ASSERT_EQ(saved.size(), static_cast<size_t>(n));
  const JointTrack savedJoints = e2e::animationJoints(model, saved);
  const e2e::JointError error = e2e::jointError(savedJoints, truthJoints, n);
  std::printf("saved animation: MPJPE mean %.1f mm, median %.1f mm, max %.1f mm (frame %d), PCK@50mm %.3f\n",
              error.mean, error.median, error.max, error.maxFrame, error.pck50);
  {
    SCOPED_TRACE("the tracked motion follows the ground truth");
    EXPECT_LT(error.mean, 40.0);
    EXPECT_LT(error.max, 80.0);
    EXPECT_GT(error.pck50, 0.7);
  }
  {
    SCOPED_TRACE("the window reaches the figure of the tracking benchmark's loop");
    const Animation expected = trackWithoutWindow(original, args, n, truthPoses[0]);
    ASSERT_EQ(expected.size(), static_cast<size_t>(n));
    const e2e::JointError bench = e2e::jointError(e2e::animationJoints(model, expected), truthJoints, n);
    std::printf("benchmark loop: MPJPE mean %.1f mm; window vs loop: joints at most %.2f mm apart\n", bench.mean,
                1000.0 * e2e::maxJointDistance(savedJoints, e2e::animationJoints(model, expected)));
    // Same inputs, same steps: only the animation file's decimal rounding may differ.
    EXPECT_LT(e2e::maxJointDistance(savedJoints, e2e::animationJoints(model, expected)), 5e-4);
  }

  e2e::FbxMotion motion;
  std::string why;
  ASSERT_TRUE(e2e::readFbxMotion(fbx, "SmplSkeleton", motion, &why)) << why;
  {
    SCOPED_TRACE("the FBX holds the filtered animation: the file on disk stayed the unfiltered one");
    EXPECT_DOUBLE_EQ(motion.ticksPerSecond, 30.0);  // the videos' rate
    ASSERT_EQ(motion.joints.size(), static_cast<size_t>(n));
    const JointTrack filtered = e2e::animationJoints(model, filterAnimation(saved, 2.0f));
    EXPECT_LT(e2e::maxJointDistance(motion.joints, filtered), 1e-3);
    EXPECT_GT(e2e::maxJointDistance(motion.joints, savedJoints), 2e-3);
    const e2e::JointError exported = e2e::jointError(motion.joints, truthJoints, n);
    EXPECT_LT(exported.mean, 40.0);
  }
  std::vector<Mat34> before;
  ASSERT_TRUE(e2e::readProjections(original, args[1], 1, 3, before, &why)) << why;
  {
    SCOPED_TRACE("the FBX cameras stand at the centres of the cameras before the alignment");
    ASSERT_EQ(motion.cameraPositions.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      Camera c;
      c.P = before[i];
      ASSERT_TRUE(decomposeCamera(c));
      EXPECT_LT(norm(motion.cameraPositions[i] - c.C), 1e-4) << "camera " << i;
    }
  }
  {
    SCOPED_TRACE("Train Colors: the exported vertex colours are the body's clothing colours");
    const SkinnedModel clothed = sampleBodyModel(makeSampleBody());
    ASSERT_EQ(motion.vertexColors.size(), motion.vertexPositions.size());
    // Assimp gives every triangle corner its own vertex: map them back by position.
    std::map<std::tuple<float, float, float>, int> byPosition;
    for (size_t v = 0; v < model.vertices.size(); ++v)
      byPosition[{model.vertices[v][0], model.vertices[v][1], model.vertices[v][2]}] = static_cast<int>(v);
    // Pearson correlation of the exported and the true channel values over all vertices: shading
    // darkens the rendered colours, but the exported ones must follow the clothing's.
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, trained = 0, grey = 0;
    for (size_t i = 0; i < motion.vertexPositions.size(); ++i) {
      const Vec3& p = motion.vertexPositions[i];
      const auto it = byPosition.find({p[0], p[1], p[2]});
      ASSERT_NE(it, byPosition.end()) << "imported vertex " << i << " is no model vertex";
      for (int k = 0; k < 3; ++k) {
        const double x = motion.vertexColors[i][k], y = clothed.vertexColors[it->second][k];
        n += 1, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
        trained += std::fabs(x - y), grey += std::fabs(0.5 - y);
      }
    }
    const double correlation = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
    std::printf("vertex colours: correlation with the clothing %.3f, mean channel error %.3f (untrained grey %.3f)\n",
                correlation, trained / n, grey / n);
    EXPECT_GT(correlation, 0.6);  // 0.78 at 160x120; the untrained grey has none
    EXPECT_LT(trained, 0.75 * grey);
  }

  // The second session starts from the saved tracked animation, aligns the rig and saves the
  // cameras and the animation.
  const RunResult aligned = runScript(
      "window 1000 700\n"
      "frame 1\nclick 45\n"            // Align Cameras
      "frame 2\nclick 46\nclick 43\n"  // Save Cameras, Save Animation
      "frame 3\n",
      args);
  ASSERT_EQ(aligned.code, 0) << aligned.out << aligned.err;
  {
    SCOPED_TRACE("Save Cameras names every calibration file in order and nothing failed");
    const size_t at = aligned.out.find("Saving calib/cam1.pkrc\nSaving calib/cam2.pkrc\nSaving calib/cam3.pkrc\n");
    EXPECT_NE(at, std::string::npos) << aligned.out;
    EXPECT_EQ(aligned.out.find("was not stored"), std::string::npos) << aligned.out;
  }
  std::vector<Mat34> after;
  ASSERT_TRUE(e2e::readProjections(capture, args[1], 1, 3, after, &why)) << why;
  Animation moved;
  ASSERT_TRUE(loadAnimation(moved, capture + "/" + args[7]));
  ASSERT_EQ(moved.size(), static_cast<size_t>(n));
  {
    SCOPED_TRACE("the saved cameras and animation show every joint where the tracked one was shown");
    double worst = 0;
    for (int f = 0; f < n; ++f) {
      const std::vector<dk::V3> was = dk::jointPositions(model.joints, saved[f]);
      const std::vector<dk::V3> is = dk::jointPositions(model.joints, moved[f]);
      for (int c = 0; c < 3; ++c)
        for (size_t j = 0; j < was.size(); ++j)
          worst = std::max(worst, dk::pixelDistance(dk::project(before[c], was[j]), dk::project(after[c], is[j])));
    }
    std::printf("aligned pair on disk: every joint of every frame within %.2g px of the tracked pair\n", worst);
    EXPECT_LT(worst, 0.01);
  }
  {
    SCOPED_TRACE("the saved rig is the original one moved rigidly and levelled");
    std::vector<Vec3> points;
    for (int f = 0; f < n; ++f) points.insert(points.end(), truthJoints[f].begin(), truthJoints[f].end());
    const e2e::RigCheck rig = e2e::checkRig(before, after, points);
    ASSERT_TRUE(rig.ok) << rig.why;
    std::printf("rig: centre residual %.2g m, rotation error %.2g, reprojection %.3g px, centroid %.2g m, |y| %.2g m\n",
                rig.centreResidual, rig.rotationError, rig.maxPixelDifference, rig.centroidNorm, rig.maxHeight);
    EXPECT_LT(rig.centreResidual, 1e-4);
    EXPECT_LT(rig.rotationError, 1e-6);
    EXPECT_LT(rig.maxPixelDifference, 0.05);
    EXPECT_LT(rig.centroidNorm, 1e-4);
    EXPECT_LT(rig.maxHeight, 1e-4);
    // And it did move: an unchanged rig would pass the checks above only if it was level already.
    EXPECT_GT(rig.maxCentreShift, 0.1);
  }
}

// The same session on a capture of 4 cameras.
class FourCameraRun : public WorkflowRun {
 protected:
  FourCameraRun() { cameras = 4; }
};

// What a session saved: its animation and its cameras, and the ground truth carried into its world
// by the rigid motion that takes the original rig onto the saved one.
struct AlignedSession {
  Animation animation;
  JointTrack truth;
  std::vector<Mat34> rig;
  e2e::RigCheck check;
  e2e::JointError error;
};

// Aligning before tracking or after it gives the same tracked motion in the aligned world: a fresh
// session (rest poses, which the rig carries along) aligned first and then trained and tracked, and
// one trained and tracked first and then aligned, each measured against the ground truth moved with
// its own rig. Either way the aligned world stands y up: the feet below every camera, the head
// above the feet.
TEST_F(FourCameraRun, AligningBeforeOrAfterTrackingGivesTheSameMotion) {
  const int n = frameCount;
  const int first = std::atoi(args[2].c_str()), last = std::atoi(args[3].c_str());
  ASSERT_EQ(last - first + 1, 4);
  std::vector<Mat34> before;
  std::string why;
  ASSERT_TRUE(e2e::readProjections(original, args[1], first, last, before, &why)) << why;
  std::vector<Vec3> points;
  for (int f = 0; f < n; ++f) points.insert(points.end(), truthJoints[f].begin(), truthJoints[f].end());
  // Frames 0 .. n-1 are fitted in the n GUI frames after the click on "Track >>".
  const struct {
    const char* name;
    std::string script;
  } orders[] = {
      {"aligned, then tracked", formatString("window 1000 700\n"
                                             "frame 1\nclick 45\n"  // Align Cameras
                                             "frame 2\nclick 34\n"  // Train Colors on frame 0
                                             "frame 3\nclick 38\n"  // Track >>
                                             "frame %d\nclick 43\nclick 46\n"
                                             "frame %d\n",
                                             n + 6, n + 7)},
      {"tracked, then aligned", formatString("window 1000 700\n"
                                             "frame 1\nclick 34\n"
                                             "frame 2\nclick 38\n"
                                             "frame %d\nclick 45\n"
                                             "frame %d\nclick 43\nclick 46\n"
                                             "frame %d\n",
                                             n + 5, n + 6, n + 7)},
  };
  std::vector<AlignedSession> sessions;
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    std::filesystem::remove_all(capture);
    ASSERT_TRUE(apptest::copyFolder(original, capture));
    const RunResult r = runScript(order.script, args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(Trace::parse(r.out).fits.size(), static_cast<size_t>(n)) << r.out;
    EXPECT_EQ(r.out.find("was not stored"), std::string::npos) << r.out;
    AlignedSession s;
    ASSERT_TRUE(loadAnimation(s.animation, capture + "/" + args[7]));
    ASSERT_EQ(s.animation.size(), static_cast<size_t>(n));
    ASSERT_TRUE(e2e::readProjections(capture, args[1], first, last, s.rig, &why)) << why;
    s.check = e2e::checkRig(before, s.rig, points);
    ASSERT_TRUE(s.check.ok) << s.check.why;
    EXPECT_GT(s.check.maxCentreShift, 0.1) << "the rig did not move";
    EXPECT_LT(s.check.maxHeight, 0.1) << "the rig is not levelled";  // on the plane of three of the centres
    s.truth = e2e::moveWithRig(s.check, truthJoints);
    s.error = e2e::jointError(e2e::animationJoints(model, s.animation), s.truth, n);
    std::printf("%s: MPJPE mean %.1f mm, median %.1f mm, max %.1f mm (frame %d); aligned rotation [1][1] %.5f\n",
                order.name, s.error.mean, s.error.median, s.error.max, s.error.maxFrame, s.check.rotation[4]);
    EXPECT_LT(s.error.mean, 40.0);
    EXPECT_LT(s.error.max, 80.0);
    {
      SCOPED_TRACE("the aligned world stands y up");
      double lowestCamera = 1e9;
      for (const Mat34& P : s.rig) {
        Camera c;
        c.P = P;
        ASSERT_TRUE(decomposeCamera(c));
        lowestCamera = std::min(lowestCamera, static_cast<double>(c.C[1]));
      }
      for (int f = 0; f < n; ++f) {
        const std::vector<Vec3>& j = s.truth[f];
        for (int ankle : {7, 8}) EXPECT_LT(j[ankle][1], lowestCamera - 0.5) << "frame " << f;
        EXPECT_GT(j[15][1], std::max(j[7][1], j[8][1]) + 1.0) << "frame " << f;  // the head
      }
    }
    sessions.push_back(s);
  }
  ASSERT_EQ(sessions.size(), 2u);
  // The fit runs in another world, so float rounding alone makes the two tracks differ a little.
  std::printf("mean joint error: aligned first %.1f mm, tracked first %.1f mm\n", sessions[0].error.mean,
              sessions[1].error.mean);
  EXPECT_LT(std::fabs(sessions[0].error.mean - sessions[1].error.mean), 5.0);
}

// A model whose Head / Neck and left elbow / wrist seams share their weight exactly 0.5 / 0.5
// starts like any other and tracks the capture (rendered from the original body) about as well.
TEST_F(WorkflowRun, EvenSeamModelStartsAndTracksLikeTheOriginal) {
  int changed = 0;
  ASSERT_TRUE(writeSampleBody(withEvenSeams(makeSampleBody(), evenSeamJoints(), &changed), capture, "seams"));
  EXPECT_GT(changed, 100);
  std::vector<std::string> seamArgs = args;
  seamArgs[6] = "seams.skin";
  const RunResult r = runScript("window 1000 700\nframe 2\n", seamArgs);
  std::printf("start-up with the 0.5 / 0.5 seams (%d vertices): exit code %d\n", changed, r.code);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("blobModel.build: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("blob model:"), std::string::npos) << r.out;

  const int n = frameCount;
  const Animation plain = trackWithoutWindow(original, args, n, truthPoses[0]);
  const Animation seams = trackWithoutWindow(capture, seamArgs, n, truthPoses[0]);
  ASSERT_EQ(plain.size(), static_cast<size_t>(n));
  ASSERT_EQ(seams.size(), static_cast<size_t>(n));
  // Only the weights differ: the skeleton, and with it the joints of a pose, are the same.
  const e2e::JointError plainError = e2e::jointError(e2e::animationJoints(model, plain), truthJoints, n);
  const e2e::JointError seamError = e2e::jointError(e2e::animationJoints(model, seams), truthJoints, n);
  std::printf("MPJPE over %d frames: original body %.2f mm, 0.5 / 0.5 seams %.2f mm\n", n, plainError.mean,
              seamError.mean);
  EXPECT_LT(std::fabs(seamError.mean - plainError.mean), 5.0);
  EXPECT_LT(seamError.mean, 40.0);
}

// Files of a folder tree (seek tables left out) with their contents.
std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() != ".skt") files[e.path().string()] = readFile(e.path().string());
  return files;
}

// Expects the files of folder (seek tables left out) to be those of before, each with the same bytes.
void expectSameFiles(const std::string& folder, const std::map<std::string, std::string>& before) {
  const std::map<std::string, std::string> now = folderContents(folder);
  std::vector<std::string> names, namesBefore;
  for (const auto& file : now) names.push_back(file.first);
  for (const auto& file : before) namesBefore.push_back(file.first);
  ASSERT_EQ(names, namesBefore);
  for (const auto& [name, bytes] : before) EXPECT_TRUE(sameBytes(now.at(name), bytes)) << name;
}

// An animation path that cannot be written, and how the run is set up for it.
struct UnwritableCase {
  const char* name;
  const char* animation;  // argument 8, relative to the capture
  bool exists;            // the file exists (with the ground-truth first pose) and is locked
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.animation; }

class FailedSave : public WorkflowRun, public ::testing::WithParamInterface<UnwritableCase> {
 protected:
  // Locks the existing animation file against replacement: as root only the immutable attribute
  // stops a rename over it, otherwise a folder without write permission does.
  bool lock(const std::string& file) {
    lockedFile = file;
    const std::string command = geteuid() == 0 ? "chattr +i " + apptest::quote(file) + " 2> /dev/null"
                                               : "chmod a-w " + apptest::quote(parentOf(file));
    locked = std::system(command.c_str()) == 0;
    return locked;
  }
  void TearDown() override {
    if (locked) {
      const std::string command = geteuid() == 0 ? "chattr -i " + apptest::quote(lockedFile)
                                                 : "chmod u+w " + apptest::quote(parentOf(lockedFile));
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
    WorkflowRun::TearDown();
  }
  static std::string parentOf(const std::string& file) { return std::filesystem::path(file).parent_path().string(); }
  bool locked = false;
  std::string lockedFile;
};

// A save that fails says so, leaves the old file (or its absence) as it was, and the session goes
// on with its animation intact: exports before and after it hold the same tracked motion. A
// cancelled export dialog writes nothing.
TEST_P(FailedSave, ReportsAndLosesNothing) {
  const UnwritableCase& c = GetParam();
  const std::string animationFile = capture + "/" + c.animation;
  std::vector<std::string> arguments = args;
  arguments[7] = c.animation;
  std::string oldContent;
  if (c.exists) {
    std::filesystem::create_directories(parentOf(animationFile));
    writeStartPose(animationFile);
    oldContent = readFile(animationFile);
    if (!lock(animationFile)) GTEST_SKIP() << "cannot make " << animationFile << " unwritable here";
  }
  const std::map<std::string, std::string> before = folderContents(capture);
  const int n = frameCount;
  const int exportAt = n + 4;
  const std::string fbxBefore = dir + "/before.fbx", fbxAfter = dir + "/after.fbx";
  const RunResult r = runScript(formatString("window 1000 700\n"
                                             "frame 1\ncancel\nclick 44\n"  // export cancelled
                                             "frame 2\nclick 34\nclick 38\n"  // Train Colors, Track >>
                                             "frame %d\nsave %s\nclick 44\n"
                                             "frame %d\nclick 43\n"  // Save Animation fails
                                             "frame %d\nsave %s\nclick 44\n"
                                             "frame %d\nset 7 0\n"  // and the session goes on
                                             "frame %d\n",
                                             exportAt, fbxBefore.c_str(), exportAt + 1, exportAt + 2, fbxAfter.c_str(),
                                             exportAt + 3, exportAt + 4),
                                arguments);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Trace::parse(r.out).lastGui, exportAt + 4) << r.out;
  EXPECT_NE(r.out.find(formatString("trace gui %d processFrame 0", exportAt + 4)), std::string::npos) << r.out;
  {
    SCOPED_TRACE("the message, once, between the two exports");
    const std::string message = std::string(c.animation) + " was not stored!\n";
    EXPECT_EQ(apptest::countOf(r.out, message), 1u) << r.out;
    EXPECT_EQ(apptest::countOf(r.out, "was not stored"), 1u) << r.out;
    const size_t first = r.out.find("Program Success!"), at = r.out.find(message);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, at);
    EXPECT_LT(at, r.out.find("Program Success!", first + 1));
  }
  {
    SCOPED_TRACE("the cancelled export wrote nothing; the old file and the capture are as they were");
    EXPECT_EQ(apptest::countOf(r.out, "Program Success!"), 2u) << r.out;
    expectSameFiles(capture, before);
    if (c.exists) {
      EXPECT_TRUE(fileHolds(animationFile, oldContent));
      // No temporary file left beside it.
      size_t entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(parentOf(animationFile))) entries += !e.is_directory();
      EXPECT_EQ(entries, 1u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(parentOf(animationFile)));
    }
    size_t fbxFiles = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) fbxFiles += e.path().extension() == ".fbx";
    EXPECT_EQ(fbxFiles, 2u);
  }
  {
    SCOPED_TRACE("the animation in memory is unchanged by the failed save");
    e2e::FbxMotion a, b;
    std::string why;
    ASSERT_TRUE(e2e::readFbxMotion(fbxBefore, "SmplSkeleton", a, &why)) << why;
    ASSERT_TRUE(e2e::readFbxMotion(fbxAfter, "SmplSkeleton", b, &why)) << why;
    ASSERT_EQ(a.joints.size(), static_cast<size_t>(n));
    EXPECT_EQ(e2e::maxJointDistance(a.joints, b.joints), 0.0);
    // Tracked from the loaded first pose, the motion follows the truth.
    if (c.exists) {
      EXPECT_LT(e2e::jointError(a.joints, truthJoints, n).mean, 40.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FailedSave,
                         ::testing::Values(UnwritableCase{"LockedFile", "locked/anim.sta", true},
                                           UnwritableCase{"MissingFolder", "no_such_folder/anim.sta", false}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

}  // namespace
