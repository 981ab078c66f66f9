// Images of a sample capture: the textured background of each camera and the camera's response
// (a slight colour shift between cameras, sensor noise) that turns linear colours into 8-bit pixels.
#pragma once

#include <cstdint>

#include "kernel/array2d.h"
#include "kernel/vec.h"

// A studio-like background of width x height (linear RGB 0..1): a light, cool-tinted wall with
// panel seams and blotchy texture above a tiled floor, different for every camera. Its colours
// stay bright and little saturated, away from the body's clothing.
Array2D<Vec3> makeBackground(int width, int height, uint32_t seed, int camera);

// A camera's colour response: per-channel gains within 1 +- shift.
struct CameraResponse {
  Vec3 gain;
};

// The response of a camera; shift 0 gives unit gains.
CameraResponse makeCameraResponse(uint32_t seed, int camera, float shift);

// 8-bit pixels of a linear image: gain, then zero-mean noise of standard deviation `noise` levels
// (a fixed pattern for each (seed, camera, frame), frame -1 for the background image), rounded and
// clamped to 0..255.
void exposeImage(const Array2D<Vec3>& image, const CameraResponse& response, float noise, uint32_t seed, int camera,
                 int frame, Array2D<RGB8>& out);
