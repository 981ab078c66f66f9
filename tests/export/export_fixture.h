// Test helpers for the FBX export: the sample body loaded as the tracker loads it from a temporary
// folder, a deterministic animation and the export's console output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/animation/animation.h"
#include "tracker/export/export_camera.h"
#include "tracker/model/skinned_model.h"

// The sample body written as model file and OBJ and loaded back, with the body's clothing
// colours standing in for trained vertex colours. False when writing or loading fails.
inline bool loadSampleModel(const TempDir& folder, SkinnedModel& model) {
  const SampleBody body = makeSampleBody();
  if (!writeSampleBody(body, folder.path, "body")) return false;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  if (chdir(folder.path.c_str()) != 0) return false;
  const bool ok = model.load("body.skin");
  if (chdir(cwd) != 0) return false;
  if (!ok || model.vertices.size() != body.colors.size()) return false;
  model.vertexColors = body.colors;
  return true;
}

// frames poses at the given scale with every joint turned about all three axes and the root
// moving; angle c of joint j in frame k is 0.5 sin(0.3 k + j + 0.7 c).
inline Animation makeTestAnimation(int frames, float scale = 1.0f) {
  Animation animation;
  for (int k = 0; k < frames; ++k) {
    Pose<float> pose = makeRestPose(scale);
    pose.translation = Vec3(0.1f * k, 0.02f * k, -0.05f * k);
    for (int j = 0; j < kJointCount; ++j)
      for (int c = 0; c < 3; ++c) pose.angles[j][c] = 0.5f * std::sin(0.3f * k + j + 0.7f * c);
    animation.push_back(pose);
  }
  return animation;
}

// Two cameras at distinct places, looking at the origin.
inline std::vector<ExportCamera> makeTestCameras() {
  std::vector<ExportCamera> cameras(2);
  cameras[0] = ExportCamera{"BexolantCam0", Vec3(0.0f, 1.0f, 4.0f), Vec3(0.0f, 1.0f, 3.0f), 1.28f, 0.72f};
  cameras[1] = ExportCamera{"BexolantCam1", Vec3(3.0f, 1.5f, -2.0f), Vec3(2.2f, 1.4f, -1.4f), 0.64f, 0.48f};
  return cameras;
}

// Runs f and returns what it printed to stdout.
template <class F>
std::string captureStdout(F&& f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
