#include "tracker/imaging/rois.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracker/model/skeleton.h"

namespace {

// A 24-joint model whose blobs all hang on the root: with zero angles a blob's posed centre is
// scale times its rest centre plus the translation.
SkinnedModel rootModel() {
  SkinnedModel model;
  for (int j = 0; j < kJointCount; ++j) model.joints.push_back(Joint{Vec3(0.0f, j == 0 ? 0.0f : 0.1f, 0.0f), j - 1});
  return model;
}

BlobModel rootBlobs(const std::vector<Blob>& list) {
  BlobModel blobs;
  blobs.blobs = list;
  blobs.weights = Array2D<float>(kJointCount, static_cast<int>(list.size()));
  for (int b = 0; b < static_cast<int>(list.size()); ++b)
    for (int j = 0; j < kJointCount; ++j) blobs.weights(j, b) = j == 0 ? 1.0f : 0.0f;
  blobs.colors.assign(list.size(), Vec3(1.0f, 0.0f, 0.0f));
  blobs.colorFeatures.assign(list.size(), Vec3(0.0f, 0.0f, 0.0f));
  return blobs;
}

// A camera at the origin looking down +z, focal length 100, principal point (50, 40), 100 x 80 pixels.
CameraFrame frontFrame(int w = 100, int h = 80) {
  CameraFrame frame;
  frame.camera.P = Mat34(100.0f, 0.0f, 50.0f, 0.0f, 0.0f, 100.0f, 40.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  frame.camera.K = Mat3(100.0f, 0.0f, 50.0f, 0.0f, 100.0f, 40.0f, 0.0f, 0.0f, 1.0f);
  frame.image = Array2D<RGB8>(w, h);
  return frame;
}

void expectRoi(const ImageRoi& r, float x0, float y0, float x1, float y1) {
  EXPECT_NEAR(r.x0, x0, 1e-4f);
  EXPECT_NEAR(r.y0, y0, 1e-4f);
  EXPECT_NEAR(r.x1, x1, 1e-4f);
  EXPECT_NEAR(r.y1, y1, 1e-4f);
}

TEST(Rois, OneBlobGrownByATenth) {
  // Centre (0, 0, 2) projects to (50, 40) with radius 100 * 0.1 / 2 = 5: box 45..55 x 35..45,
  // grown by 1 on each side.
  const std::vector<CameraFrame> frames{frontFrame()};
  const std::vector<ImageRoi> r =
      computeRois(rootBlobs({{0.0f, 0.0f, 2.0f, 0.1f}}), rootModel(), makeRestPose(), frames);
  ASSERT_EQ(r.size(), 1u);
  expectRoi(r[0], 44.0f, 34.0f, 56.0f, 46.0f);
}

TEST(Rois, PoseScaleAndTranslationMoveTheBox) {
  Pose<float> pose = makeRestPose(2.0f);
  pose.translation = Vec3(0.2f, 0.0f, 0.0f);  // centre (0.2, 0, 2) -> u = 60; sigma not scaled
  const std::vector<CameraFrame> frames{frontFrame()};
  const std::vector<ImageRoi> r = computeRois(rootBlobs({{0.0f, 0.0f, 1.0f, 0.1f}}), rootModel(), pose, frames);
  expectRoi(r[0], 54.0f, 34.0f, 66.0f, 46.0f);
}

TEST(Rois, ClampedToTheImageAndGrownInsideIt) {
  // Two blobs each: one over the image's edges (100 x 80 pixels, last pixel 99, 79), one inside.
  struct Case {
    const char* edges;
    Blob over, inside;
    float x0, y0, x1, y1;
  };
  const Case cases[] = {
      // x: -15 .. 62 -> clamped 0 .. 62, grown by 6.2 -> 0 .. 68.2; y: 20 .. 60 (first blob), 43 .. 47
      // -> 20 .. 60, grown by 4 -> 16 .. 64.
      {"left", {-0.9f, 0.0f, 2.0f, 0.4f}, {0.2f, 0.1f, 2.0f, 0.04f}, 0.0f, 16.0f, 68.2f, 64.0f},
      // x: 38 .. 115 -> 38 .. 99, grown by 6.1 -> 31.9 .. 99; y: 33 .. 95 -> 33 .. 79, grown by 4.6
      // -> 28.4 .. 79.
      {"right and bottom", {0.9f, 0.7f, 2.0f, 0.4f}, {-0.2f, -0.1f, 2.0f, 0.04f}, 31.9f, 28.4f, 99.0f, 79.0f},
  };
  const std::vector<CameraFrame> frames{frontFrame()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    const std::vector<ImageRoi> r = computeRois(rootBlobs({c.over, c.inside}), rootModel(), makeRestPose(), frames);
    expectRoi(r[0], c.x0, c.y0, c.x1, c.y1);
  }
}

TEST(Rois, BlobsOnOrBehindTheImagePlaneDoNotWidenTheBox) {
  const std::vector<CameraFrame> frames{frontFrame()};
  const BlobModel blobs = rootBlobs({{0.0f, 0.0f, -2.0f, 0.1f}, {0.0f, 0.0f, 2.0f, 0.1f}, {0.3f, 0.0f, 0.0f, 0.1f}});
  const std::vector<ImageRoi> r = computeRois(blobs, rootModel(), makeRestPose(), frames);
  expectRoi(r[0], 44.0f, 34.0f, 56.0f, 46.0f);
}

TEST(Rois, NoUsableBlobLeavesAnInvertedBoxThatSelectsNothing) {
  initBackgroundLut();
  for (const BlobModel& blobs : {rootBlobs({}), rootBlobs({{0.0f, 0.0f, -1.0f, 0.1f}})}) {
    std::vector<CameraFrame> frames{frontFrame()};
    const std::vector<ImageRoi> r = computeRois(blobs, rootModel(), makeRestPose(), frames);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(r[0].x0, r[0].x1);
    EXPECT_GT(r[0].y0, r[0].y1);
    // Every pixel differs from a black background, yet nothing is foreground.
    for (int i = 0; i < frames[0].image.size(); ++i) frames[0].image[i] = RGB8(255, 255, 255);
    Array2D<RGB8> black(100, 80);
    for (int i = 0; i < black.size(); ++i) black[i] = RGB8(0, 0, 0);
    subtractBackground(black, 10.0f, r[0], &frames[0]);
    for (int i = 0; i < frames[0].bgsMask.size(); ++i) ASSERT_EQ(frames[0].bgsMask[i], 0);
  }
}

TEST(Rois, OneBoxPerCameraInOrder) {
  std::vector<CameraFrame> frames{frontFrame(), frontFrame(40, 30), frontFrame(0, 0)};
  frames[1].camera.P = Mat34(100.0f, 0.0f, 20.0f, 0.0f, 0.0f, 100.0f, 15.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
  const std::vector<ImageRoi> r =
      computeRois(rootBlobs({{0.0f, 0.0f, 2.0f, 0.1f}}), rootModel(), makeRestPose(), frames);
  ASSERT_EQ(r.size(), 3u);
  expectRoi(r[0], 44.0f, 34.0f, 56.0f, 46.0f);
  expectRoi(r[1], 14.0f, 9.0f, 26.0f, 21.0f);
  for (float v : {r[2].x0, r[2].y0, r[2].x1, r[2].y1}) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
