// Test scene for colour training: the sample body in a pose of the sample motion, rendered with
// its true clothing colours (no shading, no noise) into the cameras of the tiny sample capture by
// the generator's z-buffer rasteriser, so every pixel of the body shows the colour the generator
// gave the surface there.
#pragma once

#include <cmath>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tools/capture/capture.h"
#include "tools/capture/capture_body.h"
#include "tools/capture/capture_motion.h"
#include "tools/capture/rasterizer.h"
#include "tools/capture/ring_cameras.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/camera/camera.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// A plain background colour far from every clothing colour.
inline Vec3 sceneBackground() { return Vec3(0.55f, 0.9f, 0.35f); }

// 8-bit image of a linear colour image, rounded to nearest.
inline Array2D<RGB8> toBytes(const Array2D<Vec3>& image) {
  Array2D<RGB8> out(image.width, image.height);
  for (int i = 0; i < image.size(); ++i) {
    Vec3 c = image[i];
    uint8_t b[3];
    for (int k = 0; k < 3; ++k) {
      const float v = std::fmin(std::fmax(c[k], 0.0f), 1.0f);
      b[k] = static_cast<uint8_t>(std::lround(v * 255.0f));
    }
    out[i] = RGB8(b[0], b[1], b[2]);
  }
  return out;
}

// Frames of the given cameras showing the posed vertices with the given colours.
inline std::vector<CameraFrame> renderFrames(const std::vector<Camera>& cameras, int width, int height,
                                             const std::vector<Vec3>& posed, const std::vector<Vec3>& colors,
                                             const std::vector<Vec3i>& triangles) {
  Array2D<Vec3> background(width, height);
  for (int i = 0; i < background.size(); ++i) background[i] = sceneBackground();
  std::vector<CameraFrame> frames(cameras.size());
  for (size_t c = 0; c < cameras.size(); ++c) {
    RenderTarget target;
    clearTarget(target, background);
    drawMesh(cameras[c], posed, colors, triangles, target);
    frames[c].camera = cameras[c];
    frames[c].image = toBytes(target.color);
  }
  return frames;
}

struct ColorScene {
  SampleBody body;
  SkinnedModel model;  // vertex colours = the body's clothing colours
  Pose<float> pose;
  std::vector<Vec3> posed;  // the model's vertices in pose
  CaptureOptions options;
  std::vector<CameraFrame> frames;
};

// The scene of a capture preset's cameras at time t of the sample motion, shifted by translation.
inline ColorScene makeColorScene(const char* preset = "tiny", double t = 1.0,
                                 Vec3 translation = Vec3(0.05f, 0.0f, -0.04f)) {
  ColorScene s;
  s.body = makeSampleBody();
  s.model = sampleBodyModel(s.body);
  capturePreset(preset, s.options);
  std::vector<Vec3> lower, upper;
  s.model.jointLimits(lower, upper);
  s.pose = motionPose(makeMotionStyle(s.options.seed), t, lower, upper);
  s.pose.translation = translation;
  s.posed = posedVertices(s.model, s.pose);
  const std::vector<Camera> cameras =
      makeRingCameras(s.options.cameras, s.options.width, s.options.height, s.options.seed);
  s.frames = renderFrames(cameras, s.options.width, s.options.height, s.posed, s.body.colors, s.model.triangles);
  return s;
}

// Largest channel difference.
inline float colorError(const Vec3& a, const Vec3& b) {
  return std::fmax(std::fabs(a[0] - b[0]), std::fmax(std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])));
}
