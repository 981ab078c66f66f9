// Cameras: the projection matrix with its intrinsics, rotation and centre; calibration files;
// the per-camera state of the current video frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/mat.h"
#include "kernel/vec.h"
#include "tracker/imaging/image_blob.h"

// 33 floats. Invariant: P = K [R | -R C] up to a non-zero scale. No constructor logic.
struct Camera {
  Mat34 P;  // pixel (u, v) of X is ((P X')0 / (P X')2, (P X')1 / (P X')2), X' = (X, 1)
  Mat3 K;   // upper triangular, K(2,2) = 1 after decomposition
  Mat3 R;   // world to camera; row 2 is the viewing direction
  Vec3 C;   // centre in world coordinates
};

// One camera's state for the current video frame; a new one is all zeros and empty.
struct CameraFrame {
  Camera camera{};
  Array2D<RGB8> image;             // decoded video frame
  Array2D<uint8_t> bgsMask;        // 255 foreground, 0 background
  Array2D<int32_t> colorDistance;  // squared colour distance to the background image
  std::vector<ImageBlob> imageBlobs;
  float overlapSum = 0.0f;
};

// Reads the 12 numbers of P; K, R and C are left undefined. False (out untouched) when the file
// cannot be opened or its first twelve tokens are not twelve finite numbers.
bool readCalibration(const std::string& path, Camera* out);

// Writes P, K, R and C as text, replacing the file atomically (see atomicCommit); false, with why
// set when given, on any failure.
bool writeCalibration(const std::string& path, const Camera& camera, std::string* why = nullptr);

// Derives K, R and C from P (in double, rounded to float); false when P's left 3x3 block is
// singular or a result is not finite, in which case the camera is unchanged.
bool decomposeCamera(Camera& camera);

// Rebuilds P as K [R | -R C].
void rebuildProjection(Camera& camera);

// World direction (not normalised) of the viewing ray through a pixel; the ray starts at C.
Vec3 pixelRay(const Camera& camera, Vec2 pixel);
