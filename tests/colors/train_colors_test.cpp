#include "tracker/blobs/train_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/colors/color_scene.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/imaging/image_blobs.h"
#include "tracker/model/skeleton.h"

namespace {

Ray makeRay(Vec3 o, Vec3 d) {
  Ray r;
  for (int i = 0; i < 3; ++i) {
    r.org[i] = o[i];
    r.dir[i] = d[i];
  }
  return r;
}

struct SphereCase {
  const char* name;
  Vec3 origin, direction;
  bool hit;
  float t;
};

TEST(IntersectRaySphere, NearestNonNegativeHit) {
  const Vec3 centre(0.0f, 0.0f, 5.0f);
  const SphereCase cases[] = {
      {"from outside", Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), true, 4.0f},
      {"not unit direction", Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 2.0f), true, 2.0f},
      {"from inside: the far hit", Vec3(0.0f, 0.0f, 5.5f), Vec3(0.0f, 0.0f, 1.0f), true, 0.5f},
      {"from the centre", Vec3(0.0f, 0.0f, 5.0f), Vec3(0.0f, 0.0f, -1.0f), true, 1.0f},
      {"sphere behind", Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f), false, 0.0f},
      {"miss beside", Vec3(2.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), false, 0.0f},
      {"graze", Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), true, 5.0f},
      {"direction not a number", Vec3(0.0f, 0.0f, 0.0f), Vec3(NAN, 0.0f, 0.0f), false, 0.0f},
  };
  for (const SphereCase& c : cases) {
    SCOPED_TRACE(c.name);
    float t = -7.0f;
    EXPECT_EQ(intersectRaySphere(makeRay(c.origin, c.direction), centre, 1.0f, t), c.hit);
    if (c.hit) {
      EXPECT_NEAR(t, c.t, 1e-5f);
    }
  }
}

// The tiny capture's first camera.
Camera testCamera(int& w, int& h) {
  CaptureOptions o;
  capturePreset("tiny", o);
  w = o.width;
  h = o.height;
  return makeRingCameras(o.cameras, o.width, o.height, o.seed)[0];
}

// A blob whose centre lies depth in front of the camera on the ray through pixel (x, y).
Vec3 blobAtPixel(const Camera& camera, float x, float y, float depth) {
  const Vec3 d = normalize(pixelRay(camera, Vec2(x, y)));
  return camera.C + d * depth;
}

TEST(BlobPixelBox, ClipsToTheImageAndSkipsBlobsAtOrBehindTheCamera) {
  int w = 0, h = 0;
  const Camera camera = testCamera(w, h);
  const Vec3 inside = blobAtPixel(camera, 80.0f, 60.0f, 3.0f);
  const Vec3 corner = blobAtPixel(camera, 2.0f, 3.0f, 3.0f);  // its disc reaches past the corner
  const Vec3 axis(camera.R(2, 0), camera.R(2, 1), camera.R(2, 2));
  const std::vector<Vec3> centres = {inside, corner, camera.C, camera.C - axis * 2.0f, Vec3(NAN, 0.0f, 0.0f)};
  const std::vector<Blob> blobs = {
      {0, 0, 0, 0.05f}, {0, 0, 0, 0.1f}, {0, 0, 0, 0.1f}, {0, 0, 0, 0.5f}, {0, 0, 0, 0.1f}};
  const PixelBox box = blobPixelBox(camera, centres, blobs, w, h);
  EXPECT_EQ(box.x0, 0);
  EXPECT_EQ(box.y0, 0);
  // Only the first blob bounds the box on the right and the bottom.
  const PixelBox first = blobPixelBox(camera, {inside}, {blobs[0]}, w, h);
  EXPECT_EQ(box.x1, first.x1);
  EXPECT_EQ(box.y1, first.y1);
  EXPECT_GT(first.x0, 70);
  EXPECT_LT(first.x1, 91);
  // A blob whose disc covers the whole view gives the whole image; no blob gives an empty box.
  const PixelBox all = blobPixelBox(camera, {inside}, {{0, 0, 0, 100.0f}}, w, h);
  EXPECT_EQ(all.x0, 0);
  EXPECT_EQ(all.y0, 0);
  EXPECT_EQ(all.x1, w);
  EXPECT_EQ(all.y1, h);
  const PixelBox none = blobPixelBox(camera, {}, {}, w, h);
  EXPECT_TRUE(none.x0 >= none.x1 || none.y0 >= none.y1);
}

// A blob model of hand-placed blobs, all skinned to the root, so that the rest pose keeps them
// where they are placed.
BlobModel handModel(const std::vector<Blob>& blobs) {
  BlobModel m;
  m.blobs = blobs;
  m.colors.assign(blobs.size(), Vec3(1.0f, 0.0f, 0.0f));
  m.colorFeatures.assign(blobs.size(), Vec3(0.0f, 0.0f, 0.0f));
  m.weights = Array2D<float>(kJointCount, static_cast<int>(blobs.size()));
  for (int i = 0; i < m.weights.size(); ++i) m.weights[i] = 0.0f;
  for (int b = 0; b < static_cast<int>(blobs.size()); ++b) m.weights(0, b) = 1.0f;
  return m;
}

// Index of the sphere that the ray from camera through pixel (x, y) meets first, in double; -1
// when none. The independent reference of the pixel assignment.
int firstSphere(const Camera& camera, int x, int y, const std::vector<Blob>& blobs) {
  const Vec3 df = pixelRay(camera, Vec2(static_cast<float>(x), static_cast<float>(y)));
  double d[3] = {df[0], df[1], df[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double& v : d) v /= len;
  int best = -1;
  double bestT = 0.0;
  for (size_t b = 0; b < blobs.size(); ++b) {
    const double oc[3] = {camera.C[0] - blobs[b].x, camera.C[1] - blobs[b].y, camera.C[2] - blobs[b].z};
    const double bh = d[0] * oc[0] + d[1] * oc[1] + d[2] * oc[2];
    const double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - double(blobs[b].sigma) * blobs[b].sigma;
    const double disc = bh * bh - c;
    if (disc < 0.0) continue;
    double t = -bh - std::sqrt(disc);
    if (t < 0.0) t = -bh + std::sqrt(disc);
    if (t < 0.0) continue;
    if (best < 0 || t < bestT) best = static_cast<int>(b), bestT = t;
  }
  return best;
}

// A frame of the camera painting each pixel with the colour of the sphere it sees first.
CameraFrame paintedFrame(const Camera& camera, int w, int h, const std::vector<Blob>& blobs,
                         const std::vector<RGB8>& paint, std::vector<int>* pixelCounts = nullptr) {
  CameraFrame f;
  f.camera = camera;
  f.image = Array2D<RGB8>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int b = firstSphere(camera, x, y, blobs);
      f.image(x, y) = b >= 0 ? paint[b] : RGB8(20, 200, 20);
      if (b >= 0 && pixelCounts) (*pixelCounts)[b] += 1;
    }
  return f;
}

Vec3 asColor(RGB8 c) { return Vec3(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f); }

TEST(TrainColors, EachBlobGetsTheColourOfThePixelsWhereItIsInFront) {
  int w = 0, h = 0;
  const Camera camera = testCamera(w, h);
  auto at = [&](float x, float y, float depth) { return blobAtPixel(camera, x, y, depth); };
  const Vec3 front = at(70.0f, 60.0f, 3.0f), back = at(90.0f, 60.0f, 3.6f), white = at(40.0f, 30.0f, 3.0f);
  const Vec3 outside = camera.C - Vec3(camera.R(2, 0), camera.R(2, 1), camera.R(2, 2)) * 3.0f;
  const std::vector<Blob> blobs = {
      {front[0], front[1], front[2], 0.2f},       // 0: partly in front of 1
      {back[0], back[1], back[2], 0.3f},          // 1
      {back[0], back[1], back[2], 0.1f},          // 2: inside 1, never the first hit
      {front[0], front[1], front[2], 0.2f},       // 3: the same sphere as 0: 0 wins every tie
      {white[0], white[1], white[2], 0.1f},       // 4: white pixels
      {outside[0], outside[1], outside[2], 0.2f}  // 5: behind the camera
  };
  const std::vector<RGB8> paint = {RGB8(230, 200, 30), RGB8(40, 90, 220),   RGB8(0, 0, 0),
                                   RGB8(0, 0, 0),      RGB8(255, 255, 255), RGB8(0, 0, 0)};
  const std::vector<CameraFrame> frames = {paintedFrame(camera, w, h, blobs, paint)};
  BlobModel model = handModel(blobs);
  const SkinnedModel body = sampleBodyModel(makeSampleBody());
  model.trainColors(frames, body, makeRestPose());
  ASSERT_EQ(model.colors.size(), blobs.size());
  ASSERT_EQ(model.colorFeatures.size(), blobs.size());
  // Pixels where float and double disagree on the first sphere are few, at the rims.
  EXPECT_LT(colorError(model.colors[0], asColor(paint[0])), 0.02f);
  EXPECT_LT(colorError(model.colors[1], asColor(paint[1])), 0.02f);
  EXPECT_LT(colorError(model.colors[4], Vec3(1.0f, 1.0f, 1.0f)), 1e-6f);
  EXPECT_LT(colorError(model.colorFeatures[4], Vec3(1.0f, 1.0f, 0.0f)), 1e-6f);
  for (int b : {2, 3, 5}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(colorError(model.colors[b], Vec3(1.0f, 0.0f, 0.0f)), 0.0f);
    EXPECT_LT(colorError(model.colorFeatures[b], Vec3(1.0f, 1.0f, 0.0f)), 1e-6f);
  }
  for (size_t b = 0; b < blobs.size(); ++b)
    EXPECT_LT(colorError(model.colorFeatures[b], colorFeature(rgbToHsv(model.colors[b]))), 1e-6f) << b;
  EXPECT_EQ(model.blobs.size(), blobs.size());
}

TEST(TrainColors, PixelsOfAllCamerasArePooled) {
  CaptureOptions o;
  capturePreset("tiny", o);
  const std::vector<Camera> cameras = makeRingCameras(2, o.width, o.height, o.seed);
  // One blob nearer the first camera, so that camera covers more pixels of it.
  const Vec3 c = cameras[0].C * 0.6f + cameras[1].C * 0.1f;
  const std::vector<Blob> blobs = {{c[0], c[1], c[2], 0.15f}};
  std::vector<int> counts0(1, 0), counts1(1, 0);
  const std::vector<CameraFrame> frames = {
      paintedFrame(cameras[0], o.width, o.height, blobs, {RGB8(255, 0, 0)}, &counts0),
      paintedFrame(cameras[1], o.width, o.height, blobs, {RGB8(0, 0, 255)}, &counts1)};
  ASSERT_GT(counts0[0], 2 * counts1[0]);
  ASSERT_GT(counts1[0], 20);
  BlobModel model = handModel(blobs);
  model.trainColors(frames, sampleBodyModel(makeSampleBody()), makeRestPose());
  const float share = static_cast<float>(counts0[0]) / static_cast<float>(counts0[0] + counts1[0]);
  EXPECT_NEAR(model.colors[0][0], share, 0.02f);
  EXPECT_NEAR(model.colors[0][2], 1.0f - share, 0.02f);
}

// The built blob model of the sample body trained on the rendered tiny capture.
TEST(TrainColors, SampleBodyBlobsTakeTheClothingColoursTheCamerasSee) {
  const ColorScene scene = makeColorScene("tiny");
  BlobModel model;
  ASSERT_TRUE(model.build(scene.model));
  model.trainColors(scene.frames, scene.model, scene.pose);
  ASSERT_EQ(model.colors.size(), static_cast<size_t>(kBuiltBlobCount));
  // Reference: the mean true colour of the posed vertices nearest to each blob's posed surface.
  const std::vector<Vec3> centres = model.posedCentres(scene.model, scene.pose);
  std::vector<Vec3> sum(centres.size(), Vec3(0.0f, 0.0f, 0.0f));
  std::vector<int> count(centres.size(), 0);
  for (size_t v = 0; v < scene.posed.size(); ++v) {
    int best = -1;
    float bestD = 0.0f;
    for (size_t b = 0; b < centres.size(); ++b) {
      const float d = std::fabs(norm(scene.posed[v] - centres[b]) - model.blobs[b].sigma);
      if (best < 0 || d < bestD) best = static_cast<int>(b), bestD = d;
    }
    sum[best] += scene.body.colors[v];
    count[best] += 1;
  }
  std::vector<float> errors;
  int unseen = 0;
  for (size_t b = 0; b < centres.size(); ++b) {
    if (count[b] == 0) continue;
    if (colorError(model.colors[b], Vec3(1.0f, 0.0f, 0.0f)) == 0.0f) {
      ++unseen;
      continue;
    }
    errors.push_back(colorError(model.colors[b], sum[b] / static_cast<float>(count[b])));
  }
  std::sort(errors.begin(), errors.end());
  ASSERT_GT(errors.size(), 80u);
  // A blob's sphere reaches past the body's silhouette and across clothing seams, so some pixels
  // of the background or of the neighbouring part mix in; a blob given the pixels of the wrong
  // part would be off by 0.3 and more.
  EXPECT_LT(errors[errors.size() / 2], 0.07f);
  EXPECT_LT(errors[errors.size() * 8 / 10], 0.18f);
  EXPECT_LE(unseen, 5);
}

}  // namespace
