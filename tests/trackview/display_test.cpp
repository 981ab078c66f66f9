/*
 * Tests the view's display helpers. cameraGlMatrices must give OpenGL modelview and projection
 * matrices that put world points on the camera's pixels when composed with a glOrtho over a
 * visible image rectangle. chooseImageSource picks the backdrop from two flags and from whether a
 * mask of the frame's size exists. imageBlobOverlay paints clipped blob squares, and maskOverlay
 * blanks masked-out pixels. meshCornerColour chooses a corner colour from pick, selection and
 * mode, and anchorPixel blends joint transforms by weight before scaling, translating and
 * projecting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tools/capture/ring_cameras.h"
#include "tracker/model/kinematics.h"
#include "tracker/view/view_display.h"

namespace {

Camera testCamera() { return lookAtCamera(Vec3(-0.9f, 1.7f, 3.3f), Vec3(0.0f, 0.9f, 0.0f), -0.08f, 250, 240, 77, 62); }

// glOrtho(l, r, b, t, n, f) as a row-major double matrix.
void ortho(double l, double r, double b, double t, double n, double f, double m[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = 0;
  // These are glOrtho's scale and offset terms, written by row into m, with the z axis negated so
  // that the near plane maps to -1.
  m[0][0] = 2 / (r - l), m[0][3] = -(r + l) / (r - l);
  m[1][1] = 2 / (t - b), m[1][3] = -(t + b) / (t - b);
  m[2][2] = -2 / (f - n), m[2][3] = -(f + n) / (f - n);
  m[3][3] = 1;
}

// Column-major float matrix times a double 4-vector.
void apply(const float m[16], const double in[4], double out[4]) {
  for (int r = 0; r < 4; ++r) {
    out[r] = 0;
    // Column-major storage puts element (r, c) at index c * 4 + r.
    for (int c = 0; c < 4; ++c) out[r] += m[c * 4 + r] * in[c];
  }
}

}  // namespace

TEST(CameraGlMatrices, WorldPointsLandOnTheirPixels) {
  const Camera cam = testCamera();
  const GlCameraMatrices m = cameraGlMatrices(cam);
  // The visible image rectangle of some zoomed and panned view.
  const double x0 = -12.5, y0 = 7.25, x1 = 170.0, y1 = 131.0;
  double o[4][4];
  // Passing y1 as bottom and y0 as top makes image y grow downwards on screen.
  ortho(x0, x1, y1, y0, 0.1, 1000, o);
  for (const Vec3& X : {Vec3(0.0f, 0.9f, 0.0f), Vec3(0.4f, 1.7f, -0.3f), Vec3(-0.5f, 0.0f, 0.6f)}) {
    const double w[4] = {X[0], X[1], X[2], 1.0};
    double eye[4], clip[4], ndc[4];
    apply(m.modelview, w, eye);
    apply(m.projection, eye, clip);
    for (int r = 0; r < 4; ++r) {
      ndc[r] = 0;
      for (int c = 0; c < 4; ++c) ndc[r] += o[r][c] * clip[c];
    }
    const double nx = ndc[0] / ndc[3], ny = ndc[1] / ndc[3], nz = ndc[2] / ndc[3];
    // NDC back to image pixels of the visible rectangle (y downwards: +1 is the top, y0).
    const double u = x0 + (nx + 1) / 2 * (x1 - x0), v = y0 + (1 - ny) / 2 * (y1 - y0);
    const Vec2 ref = dehomogenize(cam.P * homogeneous(X));
    EXPECT_NEAR(u, ref[0], 1e-2);
    EXPECT_NEAR(v, ref[1], 1e-2);
    // Depth must fall strictly inside the near and far planes, 0.1 and 1000, so that no test point
    // is clipped.
    EXPECT_GT(nz, -1.0);
    EXPECT_LT(nz, 1.0);
    EXPECT_LT(eye[2], 0.0) << "OpenGL cameras look down -z";
  }
}

TEST(ImageSource, PriorityOfTheOverlays) {
  CameraFrame cf;
  cf.image = Array2D<RGB8>(4, 3);
  // The first flag gives image blobs whether a mask exists or not. The second flag shows the mask
  // only when one exists with the image's size. Otherwise the frame is shown.
  EXPECT_EQ(chooseImageSource(false, false, cf), ImageSource::Frame);
  EXPECT_EQ(chooseImageSource(false, true, cf), ImageSource::Frame) << "empty mask: the frame";
  EXPECT_EQ(chooseImageSource(true, true, cf), ImageSource::ImageBlobs);
  cf.bgsMask = Array2D<uint8_t>(4, 3);
  EXPECT_EQ(chooseImageSource(false, true, cf), ImageSource::Mask);
  EXPECT_EQ(chooseImageSource(true, true, cf), ImageSource::ImageBlobs);
  EXPECT_EQ(chooseImageSource(true, false, cf), ImageSource::ImageBlobs);
  cf.bgsMask = Array2D<uint8_t>(3, 3);
  EXPECT_EQ(chooseImageSource(false, true, cf), ImageSource::Frame) << "a mask of another size is not used";
}

TEST(ImageOverlays, BlobSquaresAndMaskedFrame) {
  ImageBlob b{};
  b.x = 5.5f, b.y = 3.2f, b.sigma = 2.0f, b.r = 1.0f, b.g = 0.5f, b.b = 0.2f;
  ImageBlob edge{};
  edge.x = 0.5f, edge.y = 7.5f, edge.sigma = 3.0f, edge.r = 0.0f, edge.g = 1.0f, edge.b = 0.0f;
  const Array2D<RGB8> o = imageBlobOverlay(10, 8, {b, edge});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      RGB8 want(0, 0, 0);
      // The y range 1.2 to 5.2 truncates to [1, 5). The colour (1, 0.5, 0.2) times 255 truncates
      // to (255, 127, 51).
      if (x >= 3 && x < 7 && y >= 1 && y < 5) want = RGB8(255, 127, 51);  // [trunc 3.5, trunc 7.5) x [1, 5)
      // The edge blob spans -2.5 to 3.5 in x and 4.5 to 10.5 in y, so only [0, 3) x [4, 8) is
      // painted.
      if (x >= 0 && x < 3 && y >= 4 && y < 8) want = RGB8(0, 255, 0);     // clipped at the image's edges
      EXPECT_EQ(o(x, y)[0], want[0]) << x << "," << y;
      EXPECT_EQ(o(x, y)[1], want[1]) << x << "," << y;
      EXPECT_EQ(o(x, y)[2], want[2]) << x << "," << y;
    }
  // A zero width gives an empty overlay.
  EXPECT_EQ(imageBlobOverlay(0, 5, {b}).size(), 0);

  Array2D<RGB8> image(3, 2);
  Array2D<uint8_t> mask(3, 2);
  for (int i = 0; i < 6; ++i) {
    image[i] = RGB8(10 + i, 20 + i, 30 + i);
    mask[i] = i % 2 ? 255 : 0;
  }
  const Array2D<RGB8> m = maskOverlay(image, mask);
  // Pixels whose mask is 0 turn black and the others keep their colour; only the green channel is
  // checked.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i][1], i % 2 ? 20 + i : 0);
}

TEST(MeshColours, PickAndSelectionAndModes) {
  const Vec3 n(0.0f, -1.0f, 0.6f), vc(0.1f, 0.2f, 0.3f), wc(0.7f, 0.8f, 0.9f);
  struct Row {
    bool picked;
    int mode;
    bool selected;
    Vec4 want;
  } rows[] = {
      {false, 0, false, Vec4(0.5f, 0.0f, 0.8f, 0.4f)}, {false, 1, false, Vec4(0.1f, 0.2f, 0.3f, 0.4f)},
      {false, 2, false, Vec4(0.7f, 0.8f, 0.9f, 0.4f)}, {false, 7, false, Vec4(0.0f, 0.0f, 0.0f, 1.0f)},
      {false, 1, true, Vec4(1.0f, 0.0f, 0.0f, 0.5f)},  {true, 1, true, Vec4(1.0f, 0.0f, 0.0f, 1.0f)},
      {true, 0, false, Vec4(1.0f, 0.0f, 0.0f, 1.0f)},
  };
  // Mode 0 maps the normal to 0.5 + 0.5 n, so n = (0, -1, 0.6) gives (0.5, 0, 0.8). Mode 1 uses vc
  // and mode 2 uses wc, each with the alpha argument 0.4, and an unknown mode gives opaque black.
  // A selected corner is red at alpha 0.5, and a picked corner is opaque red whatever its mode or
  // selection.
  for (const Row& r : rows) {
    const Vec4 c = meshCornerColour(r.picked, r.mode, n, vc, wc, 0.4f, r.selected);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c[i], r.want[i]) << r.mode << " " << r.picked << " " << r.selected;
  }
}

TEST(AnchorPixel, SkinnedPosedAndProjected) {
  // Two joints: a root at the origin and a child one unit up that turns about z.
  const std::vector<Joint> joints = {{Vec3(0.0f, 0.0f, 0.0f), -1}, {Vec3(0.0f, 1.0f, 0.0f), 0}};
  const std::vector<Vec3> angles = {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.3f)};
  const std::vector<Mat4> skinning = jointSkinningMatrices(joints, {}, joints, angles);
  Pose<float> pose;
  pose.scale = 1.5f;
  pose.translation = Vec3(0.1f, 0.0f, -0.2f);
  pose.angles = angles;
  const Mat4 poseMatrix = scaleTranslationMatrix(pose);
  const Camera cam = testCamera();
  // The fields are the model point, an unused target, the weights for the root and the child, and
  // camera 0.
  Anchor a{Vec3(0.0f, 1.5f, 0.0f), Vec2(0.0f, 0.0f), {0.25f, 0.75f}, 0};
  // Independent: the child turns the point about (0, 1, 0) by the rotation of angles (0, 0, 0.3).
  const Mat3 r = eulerToMatrix(angles[1]);
  const Vec3 d(0.0f, 0.5f, 0.0f);
  // The child's rotation turns the offset (0, 0.5, 0) about the joint at (0, 1, 0), so only the
  // second column of r enters.
  const Vec3 turned(r(0, 1) * d[1], 1.0f + r(1, 1) * d[1], r(2, 1) * d[1]);
  const Vec3 mixed = 0.25f * a.modelPoint + 0.75f * turned;
  // Scale is applied before translation, matching the pose matrix.
  const Vec3 world = 1.5f * mixed + pose.translation;
  const Vec2 want = dehomogenize(cam.P * homogeneous(world));
  const Vec2 got = anchorPixel(a, skinning, poseMatrix, cam);
  EXPECT_NEAR(got[0], want[0], 1e-3f);
  EXPECT_NEAR(got[1], want[1], 1e-3f);
  // A joint of weight 0 (or a negative weight) does not take part.
  a.weights = {0.0f, 1.0f};
  const Vec2 child = anchorPixel(a, skinning, poseMatrix, cam);
  a.weights = {-0.5f, 1.0f};
  const Vec2 same = anchorPixel(a, skinning, poseMatrix, cam);
  EXPECT_EQ(child[0], same[0]);
  EXPECT_EQ(child[1], same[1]);
}
