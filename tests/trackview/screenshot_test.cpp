// The tracking view in the real program: polvander driven by scripts (the widget library's script
// mode) on the tiny sample capture, its GL widget compared by pixels at places computed from the
// capture's cameras and ground truth, and the poses it saves checked against the capture's truth.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/image.h"
#include "tests/common/display.h"
#include "tests/common/read_file.h"
#include "tools/capture/capture.h"
#include "tools/capture/capture_body.h"
#include "tools/capture/capture_files.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/model/kinematics.h"
#include "tracker/model/skeleton.h"
#include "tracker/view/image_view.h"
#include "tracker/view/picking.h"
#include "tracker/view/view_display.h"
#include "tracker/view/view_interaction.h"

namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Squared distance of two colours.
int colourDistance(const RGB8& a, const RGB8& b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
  return d;
}

// Occurrences of part in text.
int apptestCount(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// 0.359375 in 8 bits.
const RGB8 kClear(92, 92, 92);

class TrackingViewScreens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifndef POLVANDER_PATH
    skipReason = "polvander is not built";
    return;
#else
    if (!findDisplay(displayPrefix)) {
      skipReason = "no display and no xvfb-run";
      return;
    }
    char pattern[] = "/tmp/trackview_XXXXXX";
    if (!mkdtemp(pattern)) {
      skipReason = "no temporary folder";
      return;
    }
    dir = pattern;
    CaptureOptions options;
    capturePreset("tiny", options);
    if (!writeCapture(options, dir)) {
      failure = "the sample capture could not be written";
      return;
    }
    std::istringstream args(readFile(dir + "/capture.txt"));
    for (std::string line; std::getline(args, line);)
      if (!line.empty()) arguments.push_back(line);
    // The model file names its mesh relative to the capture folder, the program's working directory.
    model = new SkinnedModel;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const bool loaded = model->load("body.skin");
    std::filesystem::current_path(here);
    if (arguments.size() != 8 || !loaded || !loadAnimation(truth, dir + "/truth.sta") ||
        !readJointTrack(dir + "/truth_joints.txt", truthJoints)) {
      failure = "the capture is incomplete";
      return;
    }
    model->jointLimits(jointLowerLimits, jointUpperLimits);
    for (int c = 1; c <= options.cameras; ++c) {
      Camera cam;
      if (!readCalibration(dir + "/" + calibrationName(c), &cam) || !decomposeCamera(cam)) {
        failure = "a calibration file cannot be read";
        return;
      }
      cams.push_back(cam);
    }
    imageWidth = options.width;
    imageHeight = options.height;
    // A first run shows the widget's size (it settles after the first GUI frames).
    if (!saveAnimationCopy(truth, "plain.sta")) return;
    const std::string out = run("size", "frame 3\nscreenshot gl size.png\n", "plain.sta");
    Array2D<RGB8> shot;
    if (!loadImageRGB(&shot, dir + "/size.png")) {
      failure = "the first run drew nothing: " + out;
      return;
    }
    viewState.widgetWidth = static_cast<float>(shot.width);
    viewState.widgetHeight = static_cast<float>(shot.height);
    viewState = fitImageView(viewState, static_cast<float>(imageWidth), static_cast<float>(imageHeight), 8.0f);
#endif
  }

  static void TearDownTestSuite() {
    delete model;
    model = nullptr;
    if (!dir.empty() && !std::getenv("TRACKVIEW_KEEP")) std::filesystem::remove_all(dir);
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(failure.empty()) << failure;
  }

  static bool saveAnimationCopy(const Animation& a, const std::string& name) {
    if (saveAnimation(a, dir + "/" + name)) return true;
    failure = "cannot write " + name;
    return false;
  }

  // Runs the program with the script and the animation file (relative to the capture folder);
  // returns what it printed.
  static std::string run(const std::string& name, const std::string& script, const std::string& animationFile) {
#ifdef POLVANDER_PATH
    const std::string scriptPath = dir + "/" + name + ".script";
    std::ofstream(scriptPath) << "window 1000 640\n" << script;
    std::vector<std::string> args = arguments;
    args[7] = animationFile;
    std::string cmd = "cd " + quote(dir) + " && GUI_SCRIPT=" + quote(scriptPath) + " " +
                      displayPrefix + " " + quote(POLVANDER_PATH);
    for (const std::string& a : args) cmd += " " + quote(a);
    const std::string outPath = dir + "/" + name + ".out";
    cmd += " > " + quote(outPath) + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::string out = readFile(outPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n[exit status " + std::to_string(status) + "]";
    return out;
#else
    (void)name, (void)script, (void)animationFile;
    return "";
#endif
  }

  static Array2D<RGB8> shot(const std::string& name) {
    Array2D<RGB8> image;
    EXPECT_TRUE(loadImageRGB(&image, dir + "/" + name)) << name;
    return image;
  }

  // Widget pixel (column, row) showing image point q.
  static Vec2i widgetPixel(Vec2 q) {
    const Vec2 p = imageToWidget(viewState, q);
    return Vec2i(static_cast<int>(std::floor(p[0])), static_cast<int>(std::floor(p[1])));
  }

  static Vec2 project(int camera, const Vec3& X) { return dehomogenize(cams[camera].P * homogeneous(X)); }

  // Image point of camera 0 inside the torso of pose: between the Spine1 and Spine2 joints.
  static Vec2 torsoPoint(const Pose<float>& pose) {
    const std::vector<Vec3> joints = posedJoints(*model, pose);
    return project(0, 0.5f * (joints[3] + joints[6]));
  }

  // Distance in image pixels from q to the nearest projected mesh vertex of pose in camera 0.
  static float distanceToBody(const Pose<float>& pose, Vec2 q) {
    float best = 1e30f;
    for (const Vec3& v : posedMeshVertices(*model, pose)) {
      const Vec2 p = project(0, v);
      best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1]));
    }
    return best;
  }

  // Smallest colour distance to want within the (2r+1)^2 widget pixels around p.
  static int nearestColour(const Array2D<RGB8>& image, Vec2i p, int r, const RGB8& want) {
    int best = 1000;
    for (int y = p[1] - r; y <= p[1] + r; ++y)
      for (int x = p[0] - r; x <= p[0] + r; ++x)
        if (x >= 0 && y >= 0 && x < image.width && y < image.height)
          best = std::min(best, colourDistance(image(x, y), want));
    return best;
  }

  static std::string dir, displayPrefix, skipReason, failure;
  static std::vector<std::string> arguments;
  static SkinnedModel* model;
  static Animation truth;
  static JointTrack truthJoints;
  static std::vector<Camera> cams;
  static int imageWidth, imageHeight;
  static ImageViewState viewState;
};

std::string TrackingViewScreens::dir, TrackingViewScreens::displayPrefix, TrackingViewScreens::skipReason,
    TrackingViewScreens::failure;
std::vector<std::string> TrackingViewScreens::arguments;
SkinnedModel* TrackingViewScreens::model = nullptr;
Animation TrackingViewScreens::truth;
JointTrack TrackingViewScreens::truthJoints;
std::vector<Camera> TrackingViewScreens::cams;
int TrackingViewScreens::imageWidth = 0, TrackingViewScreens::imageHeight = 0;
ImageViewState TrackingViewScreens::viewState;

}  // namespace

TEST_F(TrackingViewScreens, HiddenVideoMeshGridAndOverlays) {
  // A click on a check box in GUI frame n shows in the view of frame n + 1; keys act at once.
  const std::string out = run("display",
                              "frame 3\nscreenshot gl plain.png\nclick 13\n"
                              "frame 4\nscreenshot gl hidden.png\nclick 13\n"
                              "frame 5\nkey M\nscreenshot gl mesh.png\n"
                              "frame 6\nkey M\nclick 17\n"
                              "frame 7\nscreenshot gl mask.png\nclick 17\nclick 18\n"
                              "frame 8\nscreenshot gl blobs.png\n"
                              "frame 9\n",
                              "plain.sta");
  const Array2D<RGB8> plain = shot("plain.png"), hidden = shot("hidden.png"), mesh = shot("mesh.png"),
                      mask = shot("mask.png"), blobs = shot("blobs.png");
  ASSERT_GT(plain.size(), 0) << out;
  for (const Array2D<RGB8>* s : {&hidden, &mesh, &mask, &blobs}) {
    ASSERT_EQ(s->width, plain.width) << out;
    ASSERT_EQ(s->height, plain.height) << out;
  }
  const Pose<float>& pose = truth[0];
  const Vec2i body = widgetPixel(torsoPoint(pose));
  // Background: the image's top corners, away from the body; and the widget's margin.
  std::vector<Vec2i> background;
  for (Vec2 q : {Vec2(6.0f, 5.0f), Vec2(imageWidth - 6.0f, 5.0f)}) {
    ASSERT_GT(distanceToBody(pose, q), 10.0f);
    background.push_back(widgetPixel(q));
  }
  const Vec2i margin(1, plain.height / 2);

  // Plain video: the body differs from the background; the margin around the image is clear.
  EXPECT_GT(colourDistance(plain(body[0], body[1]), plain(background[0][0], background[0][1])), 30);
  EXPECT_LE(colourDistance(plain(margin[0], margin[1]), kClear), 2);
  // Hidden video: the clear colour everywhere (nothing else is shown).
  for (Vec2i p : {body, background[0], background[1], margin})
    EXPECT_LE(colourDistance(hidden(p[0], p[1]), kClear), 2) << p[0] << "," << p[1];

  // Show Mesh: the shaded mesh over the body's pixels, the frame unchanged where there is nothing.
  EXPECT_GT(colourDistance(mesh(body[0], body[1]), plain(body[0], body[1])), 10);
  for (Vec2i p : background) EXPECT_LE(colourDistance(mesh(p[0], p[1]), plain(p[0], p[1])), 2);
  // The grid: a line crossing on the floor, away from the body and the axes, in dark grey.
  int gridChecked = 0;
  for (int i = -12; i <= 12 && gridChecked < 3; ++i)
    for (int k = -12; k <= 12 && gridChecked < 3; ++k) {
      const Vec3 X(0.25f * i, 0.0f, 0.25f * k);
      const Vec2 q = project(0, X);
      if (std::hypot(X[0], X[2]) < 1.5f || q[0] < 4 || q[1] < 4 || q[0] > imageWidth - 4 || q[1] > imageHeight - 4 ||
          distanceToBody(pose, q) < 6.0f)
        continue;
      EXPECT_LE(nearestColour(mesh, widgetPixel(q), 1, RGB8(64, 64, 64)), 6) << "grid at " << i << "," << k;
      EXPECT_GT(nearestColour(plain, widgetPixel(q), 1, RGB8(64, 64, 64)), 20) << "no grid without the mesh";
      ++gridChecked;
    }
  EXPECT_GT(gridChecked, 0);
  // The red x axis, drawn over everything.
  const Vec2 axisPoint = project(0, Vec3(0.7f, 0.0f, 0.0f));
  ASSERT_TRUE(axisPoint[0] > 2 && axisPoint[1] > 2 && axisPoint[0] < imageWidth - 2 && axisPoint[1] < imageHeight - 2);
  const Vec2i axis = widgetPixel(axisPoint);
  EXPECT_LE(nearestColour(mesh, axis, 1, RGB8(255, 0, 0)), 8);

  // The mask overlay: black on the background, the frame's own pixel on the body.
  for (Vec2i p : background) EXPECT_LE(colourDistance(mask(p[0], p[1]), RGB8(0, 0, 0)), 1);
  EXPECT_LE(colourDistance(mask(body[0], body[1]), plain(body[0], body[1])), 2);
  // The image-blob overlay: black outside the blobs, the blob's mean colour on the body.
  for (Vec2i p : background) EXPECT_LE(colourDistance(blobs(p[0], p[1]), RGB8(0, 0, 0)), 1);
  EXPECT_GT(colourDistance(blobs(body[0], body[1]), RGB8(0, 0, 0)), 20);
  EXPECT_LE(colourDistance(blobs(body[0], body[1]), plain(body[0], body[1])), 60);
}

TEST_F(TrackingViewScreens, RectangleSelectionWithFEndsAtTheRelease) {
  // A rectangle around the body in camera 0, in widget pixels.
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  for (const Vec3& v : posedMeshVertices(*model, truth[0])) {
    const Vec2 q = project(0, v);
    minX = std::min(minX, q[0]), minY = std::min(minY, q[1]), maxX = std::max(maxX, q[0]), maxY = std::max(maxY, q[1]);
  }
  const Vec2i a = widgetPixel(Vec2(minX - 2, minY - 2)), b = widgetPixel(Vec2(maxX + 2, maxY + 2));
  std::ostringstream script;
  script << "frame 3\nkeydown F\nmove " << a[0] << " " << a[1] << "\n"
         << "frame 4\npress left\nrelease left\n"  // a click within one GUI frame: an empty rectangle
         << "frame 5\npress left\nframe 6\nmove " << b[0] << " " << b[1] << "\nframe 7\nrelease left\n"
         << "frame 8\nkeyup F\nscreenshot gl selection.png\n"
         // The last move and the release in one GUI frame: the rectangle ends at the release.
         << "frame 9\nkeydown F\nmove " << a[0] << " " << a[1] << "\npress left\n"
         << "frame 10\nmove " << b[0] << " " << b[1] << "\nrelease left\nkeyup F\n"
         << "frame 11\n";
  const std::string out = run("select", script.str(), "plain.sta");
  std::vector<int> counts;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("||fixedAnchorPoints|| = ");
    if (at != std::string::npos) counts.push_back(std::atoi(line.c_str() + at + 24));
  }
  ASSERT_EQ(counts.size(), 3u) << out;
  EXPECT_EQ(counts[0], 0) << "a rectangle of one point holds nothing";
  EXPECT_GT(counts[1], 50) << "the body's samples inside the rectangle";
  EXPECT_EQ(counts[2], counts[1]) << "the same rectangle, ended in the frame of its last move";
  const Array2D<RGB8> selection = shot("selection.png");
  ASSERT_GT(selection.size(), 0) << out;
  EXPECT_LE(nearestColour(selection, a, 2, RGB8(0, 255, 0)), 8) << "the green rectangle";
  EXPECT_LE(nearestColour(selection, b, 2, RGB8(0, 255, 0)), 8);
}

// Centre of the pixels of one pure colour (each channel within 40), and their count.
int colourCentre(const Array2D<RGB8>& image, const RGB8& colour, Vec2* centre) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (colourDistance(image(x, y), colour) <= 40) sx += x, sy += y, ++n;
  if (n > 0) *centre = Vec2(static_cast<float>(sx / n), static_cast<float>(sy / n));
  return n;
}

float widgetDistance(Vec2 a, Vec2i b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Pixels of the posed mesh in a screenshot over the clear colour: neither the clear colour, nor the
// grid's grey, nor a pure axis colour.
std::vector<bool> meshPixels(const Array2D<RGB8>& image) {
  std::vector<bool> on(image.size());
  for (int i = 0; i < image.size(); ++i) {
    const RGB8& c = image[i];
    on[i] = colourDistance(c, kClear) > 4 && colourDistance(c, RGB8(64, 64, 64)) > 4 &&
            colourDistance(c, RGB8(255, 0, 0)) > 4 && colourDistance(c, RGB8(0, 255, 0)) > 4 &&
            colourDistance(c, RGB8(0, 0, 255)) > 4;
  }
  return on;
}

int differingPixels(const std::vector<bool>& a, const std::vector<bool>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST_F(TrackingViewScreens, DraggedAnchorPullsThePointToTheCursorAndShowsOnlyInItsCamera) {
  const Pose<float>& pose = truth[0];
  const Vec2i press = widgetPixel(torsoPoint(pose));
  const Vec2i target(press[0] + static_cast<int>(std::lround(4 * viewState.zoom)),
                     press[1] - static_cast<int>(std::lround(3 * viewState.zoom)));
  // The mesh is shown for the press only (picking needs it) and the video hidden from then on, so
  // that the overlay's points stand alone: red where the anchored point projects, blue at the target.
  // The overlay of a GUI frame is drawn before its anchor fit.
  std::ostringstream script;
  script << "frame 3\nkey M\nmove " << press[0] << " " << press[1] << "\n"
         << "frame 4\npress left\nclick 13\n"
         << "frame 5\nkey M\nmove " << target[0] << " " << target[1] << "\nscreenshot gl early.png\n"
         << "frame 15\nscreenshot gl late.png\n"
         << "frame 16\nrelease left\n"
         << "frame 17\nkey Right\nscreenshot gl other.png\n"
         << "frame 18\n";
  const std::string out = run("drag", script.str(), "plain.sta");
  const Array2D<RGB8> early = shot("early.png"), late = shot("late.png"), other = shot("other.png");
  ASSERT_GT(early.size(), 0) << out;
  ASSERT_GT(late.size(), 0) << out;
  ASSERT_GT(other.size(), 0) << out;
  const RGB8 red(255, 0, 0), blue(0, 0, 255);
  Vec2 c(0.0f, 0.0f);
  // Before the first fit towards the moved cursor the point is still under the press.
  ASSERT_GT(colourCentre(early, red, &c), 10) << out;
  EXPECT_LT(widgetDistance(c, press), 4.0f) << "red at " << c[0] << "," << c[1];
  ASSERT_GT(colourCentre(early, blue, &c), 10);
  EXPECT_LT(widgetDistance(c, target), 4.0f) << "blue at " << c[0] << "," << c[1];
  EXPECT_GT(std::hypot(press[0] - target[0], press[1] - target[1]), 4 * viewState.zoom);
  // Ten GUI frames of anchor fits later the point has followed: the red point lies under the blue
  // one (each 6 pixels wide), any red left showing within a few pixels of the target.
  ASSERT_GT(colourCentre(late, blue, &c), 10);
  EXPECT_LT(widgetDistance(c, target), 4.0f);
  for (int y = 0; y < late.height; ++y)
    for (int x = 0; x < late.width; ++x)
      if (colourDistance(late(x, y), red) <= 40) {
        EXPECT_LT(std::hypot(x - target[0], y - target[1]), 7.0) << "red at " << x << "," << y;
      }
  // The anchor belongs to camera 0: the view of camera 1 draws nothing.
  int drawn = 0;
  for (int i = 0; i < other.size(); ++i) drawn += colourDistance(other[i], kClear) > 2;
  EXPECT_EQ(drawn, 0) << "pixels drawn in the view of camera 1";
}

TEST_F(TrackingViewScreens, FitModelPoseMovesTheMeshOntoTheTruth) {
  const int frame = 4;
  Animation start = truth;
  Pose<float>& p = start[frame];
  p.translation += Vec3(0.08f, 0.0f, -0.06f);
  for (int j : {1, 2, 16, 17}) p.angles[j] += Vec3(0.1f, -0.1f, 0.12f);
  ASSERT_TRUE(saveAnimationCopy(start, "fit.sta"));
  // The blob fit weighs overlaps by colour, so the blob colours are trained first ("Train Colors"
  // on frame 0, whose pose is the truth) and shown for a check. Then, with the video hidden and the
  // mesh opaque, the scroll bar moves to the perturbed frame; "Fit Model Pose" clicked in GUI frame
  // 6 fits in the view of GUI frame 7.
  const std::string out = run("fit",
                              "frame 1\nclick 16\nclick 13\nset 25 60\nset 33 1\n"
                              "frame 2\nclick 34\n"
                              "frame 3\nscreenshot gl trained.png\nclick 16\nset 7 " +
                                  std::to_string(frame) +
                                  "\n"
                                  "frame 5\nkey M\nscreenshot gl perturbed.png\n"
                                  "frame 6\nclick 39\n"
                                  "frame 8\nscreenshot gl fitted.png\n"
                                  "frame 9\n",
                              "fit.sta");
  EXPECT_EQ(apptestCount(out, "fitModel: "), 1) << out;
  const Array2D<RGB8> trained = shot("trained.png"), perturbed = shot("perturbed.png"), fitted = shot("fitted.png");
  ASSERT_GT(trained.size(), 0) << out;
  ASSERT_GT(perturbed.size(), 0) << out;
  ASSERT_GT(fitted.size(), 0) << out;
  // Built blobs are red; trained ones take the clothing's colours.
  int blobPixels = 0, redBlobPixels = 0;
  for (int i = 0; i < trained.size(); ++i) {
    const RGB8& c = trained[i];
    if (colourDistance(c, kClear) <= 2) continue;
    ++blobPixels;
    redBlobPixels += c[1] == 0 && c[2] == 0;
  }
  ASSERT_GT(blobPixels, 500) << "the blob model is not shown";
  // The fit needs trained colours: blobs still red are a failure of "Train Colors", not a reason to skip.
  std::printf("blob pixels after \"Train Colors\": %d, of them still red %d\n", blobPixels, redBlobPixels);
  ASSERT_LT(redBlobPixels, blobPixels / 2) << "\"Train Colors\" left the blob colours untrained";

  const std::string truthOut = run("fit_truth",
                                   "frame 1\nclick 13\nset 33 1\nset 7 " + std::to_string(frame) +
                                       "\nframe 3\nkey M\nscreenshot gl truth.png\nframe 4\n",
                                   "plain.sta");
  const Array2D<RGB8> truthShot = shot("truth.png");
  ASSERT_GT(truthShot.size(), 0) << truthOut;
  const std::vector<bool> mTruth = meshPixels(truthShot), mPerturbed = meshPixels(perturbed),
                          mFitted = meshPixels(fitted);
  int bodyPixels = 0;
  for (bool b : mTruth) bodyPixels += b;
  ASSERT_GT(bodyPixels, 1000);
  const int before = differingPixels(mPerturbed, mTruth), after = differingPixels(mFitted, mTruth);
  EXPECT_GT(before, bodyPixels / 10);
  EXPECT_LT(after, before / 2) << "silhouette differences " << before << " -> " << after << " of " << bodyPixels;
}
