/*
 * Returns moved or rescaled copies of a camera; each rebuilds P's fourth column as minus P's left
 * 3x3 block times the new centre.
 */
#include "tracker/view/camera_moves.h"

Camera translateCamera(const Camera& camera, const Vec3& v) {
  Camera out = camera;
  out.C = camera.C + v;
  for (int r = 0; r < 3; ++r)
    out.P(r, 3) = -(camera.P(r, 0) * out.C[0] + camera.P(r, 1) * out.C[1] + camera.P(r, 2) * out.C[2]);
  return out;
}

Camera scaleCamera(const Camera& camera, float s) {
  Camera out = camera;
  for (int i = 0; i < 9; ++i) out.K.e[i] = s * camera.K.e[i];
  out.C = s * camera.C;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float m = 0.0f;
      for (int i = 0; i < 3; ++i) m += out.K(r, i) * camera.R(i, c);
      out.P(r, c) = m;
    }
    // Uses this row's freshly rebuilt left block, so the entry equals minus row r of K' R times
    // C'.
    out.P(r, 3) = -(out.P(r, 0) * out.C[0] + out.P(r, 1) * out.C[1] + out.P(r, 2) * out.C[2]);
  }
  return out;
}
