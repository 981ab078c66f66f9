// Cameras of a sample capture: a ring around the subject at head height, every camera looking at
// the body's middle, with plausible pinhole intrinsics and small per-camera variations.
#pragma once

#include <cstdint>
#include <vector>

#include "tracker/camera/camera.h"

// The camera ring's layout. Distances in metres, the subject stands at the origin on y = 0.
struct RingLayout {
  float radius = 3.6f;            // horizontal distance of the centres from the vertical axis
  float height = 1.65f;           // centre height
  float targetHeight = 0.95f;     // height of the point every camera looks at
  float verticalHalfFov = 0.36f;  // radians; the focal length in pixels is (h / 2) / tan of it
  float arcDegrees = 360.0f;      // 360: evenly around the subject; less: spread over this arc in front
};

// K [R | -R C] of a camera at centre c looking at target with the image's v axis pointing down the
// world's y axis (up is +y); the roll turns the image about the viewing direction.
Camera lookAtCamera(const Vec3& c, const Vec3& target, float roll, float fx, float fy, float cx, float cy);

// count cameras on the ring for images of width x height pixels: camera 0 in front of the subject
// (+z), the others evenly spaced around it (or, with an arc below 360 degrees, from one end of the
// arc centred on the front to the other), each jittered by the seed (position, aim, roll, focal
// length, principal point). Every camera's P, K, R and C are set.
std::vector<Camera> makeRingCameras(int count, int width, int height, uint32_t seed, const RingLayout& layout = {});
