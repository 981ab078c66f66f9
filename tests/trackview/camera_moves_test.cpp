/*
 * Tests translateCamera and scaleCamera against a double-precision pinhole reference, K R (X - c),
 * at the moved or scaled centre. translateCamera must move only the centre and keep P's left 3x3,
 * K and R exactly, even when P carries a nonzero scale factor. scaleCamera must multiply the
 * centre and every entry of K by s and keep R. The pixels of three fixed world points must match
 * the reference to within 0.02 px.
 */
#include "tracker/view/camera_moves.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/capture/ring_cameras.h"

namespace {

// Pixel of X under a camera at centre c with the camera's K and R, in double: K R (X - c).
void referencePixel(const Camera& cam, const double c[3], const Vec3& X, double* u, double* v) {
  double d[3] = {X[0] - c[0], X[1] - c[1], X[2] - c[2]}, r[3], k[3];
  for (int i = 0; i < 3; ++i) r[i] = cam.R(i, 0) * d[0] + cam.R(i, 1) * d[1] + cam.R(i, 2) * d[2];
  // K times the rotated offset gives homogeneous pixel coordinates, and dividing by the third
  // coordinate below gives u and v.
  for (int i = 0; i < 3; ++i) k[i] = cam.K(i, 0) * r[0] + cam.K(i, 1) * r[1] + cam.K(i, 2) * r[2];
  *u = k[0] / k[2];
  *v = k[1] / k[2];
}

Vec2 pixel(const Camera& cam, const Vec3& X) { return dehomogenize(cam.P * homogeneous(X)); }

Camera testCamera() { return lookAtCamera(Vec3(0.8f, 1.6f, 3.4f), Vec3(0.0f, 0.9f, 0.0f), 0.05f, 420, 410, 81, 59); }

const Vec3 kPoints[] = {Vec3(0.0f, 0.9f, 0.0f), Vec3(0.3f, 1.5f, -0.2f), Vec3(-0.4f, 0.1f, 0.3f)};

}  // namespace

TEST(TranslateCamera, MovesTheCentreOfNormalisedAndScaledProjections) {
  const Vec3 v(0.1f, -0.25f, 0.05f);
  // lambda 1 leaves P as built, 3.5 enlarges it, and -0.02 shrinks it and flips its sign. Pixels
  // are ratios, so none of these changes the projection.
  for (float lambda : {1.0f, 3.5f, -0.02f}) {
    Camera cam = testCamera();
    for (float& p : cam.P.e) p *= lambda;  // same camera, P not normalised
    const Camera moved = translateCamera(cam, v);
    EXPECT_FLOAT_EQ(moved.C[0], cam.C[0] + v[0]);
    EXPECT_FLOAT_EQ(moved.C[1], cam.C[1] + v[1]);
    EXPECT_FLOAT_EQ(moved.C[2], cam.C[2] + v[2]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Moving the centre changes only P's fourth column, so the left 3x3 must match bit for
        // bit.
        EXPECT_EQ(moved.P(r, c), cam.P(r, c));
        EXPECT_EQ(moved.K(r, c), cam.K(r, c));
        EXPECT_EQ(moved.R(r, c), cam.R(r, c));
      }
    const double c[3] = {cam.C[0] + static_cast<double>(v[0]), cam.C[1] + static_cast<double>(v[1]),
                         cam.C[2] + static_cast<double>(v[2])};
    for (const Vec3& X : kPoints) {
      double u, w;
      referencePixel(cam, c, X, &u, &w);
      const Vec2 p = pixel(moved, X);
      EXPECT_NEAR(p[0], u, 0.02) << "lambda " << lambda;
      EXPECT_NEAR(p[1], w, 0.02) << "lambda " << lambda;
    }
    // The new centre projects nowhere: P (C', 1) = 0.
    const Vec3 h = moved.P * homogeneous(moved.C);
    // The fourth column grows with lambda and with the focal length 420, so the tolerance scales
    // with both.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(h[i], 0.0f, 1e-3f * std::fabs(lambda) * 420);
  }
}

TEST(TranslateCamera, ZeroMoveKeepsProjections) {
  const Camera cam = testCamera();
  const Camera same = translateCamera(cam, Vec3(0.0f, 0.0f, 0.0f));
  for (const Vec3& X : kPoints) {
    EXPECT_NEAR(pixel(same, X)[0], pixel(cam, X)[0], 1e-3f);
    EXPECT_NEAR(pixel(same, X)[1], pixel(cam, X)[1], 1e-3f);
  }
}

TEST(ScaleCamera, ProjectsLikeACameraAtTheScaledCentre) {
  const Camera cam = testCamera();
  // The scale factors are 1, e^0.1 and 0.5.
  for (float s : {1.0f, std::exp(0.1f), 0.5f}) {
    const Camera scaled = scaleCamera(cam, s);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(scaled.C[i], s * cam.C[i]);
    for (int i = 0; i < 9; ++i) {
      // The bottom-right 1 of K is scaled too. That uniform factor changes no pixel, which is why
      // the reference uses the original K with centre s C.
      EXPECT_FLOAT_EQ(scaled.K.e[i], s * cam.K.e[i]);
      EXPECT_EQ(scaled.R.e[i], cam.R.e[i]);
    }
    const double c[3] = {static_cast<double>(s) * cam.C[0], static_cast<double>(s) * cam.C[1],
                         static_cast<double>(s) * cam.C[2]};
    for (const Vec3& X : kPoints) {
      double u, w;
      referencePixel(cam, c, X, &u, &w);
      EXPECT_NEAR(pixel(scaled, X)[0], u, 0.02) << s;
      EXPECT_NEAR(pixel(scaled, X)[1], w, 0.02) << s;
    }
  }
}
