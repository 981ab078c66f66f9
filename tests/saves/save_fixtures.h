// The user files that the save tests write: an animation, a camera and a seek table, each made from
// a number that tells one content from another.
#pragma once

#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/video/seek_table_file.h"

// The fingerprint line the seek tables are saved with.
inline const char* kFingerprint = "0123456789abcdef0123456789abcdef";

// frames poses: frame f at x = 0.5 f + shift, every joint angle's z = shift.
inline Animation makeAnimation(int frames, float shift) {
  Animation animation;
  for (int f = 0; f < frames; ++f) {
    Pose<float> pose = makeRestPose(1.25f);
    pose.translation = Vec3(0.5f * f + shift, -1.0f, 2.0f);
    for (int j = 0; j < kJointCount; ++j) pose.angles[j] = Vec3(0.01f * j, -0.02f * f, shift);
    animation.push_back(pose);
  }
  return animation;
}

// A camera whose P holds 1 + shift ... 12 + shift.
inline Camera makeCamera(float shift) {
  Camera camera{};
  for (int i = 0; i < 12; ++i) camera.P.e[i] = 1.0f + i + shift;
  for (int i = 0; i < 9; ++i) {
    camera.K.e[i] = 2.0f * i + shift;
    camera.R.e[i] = -0.5f * i;
  }
  camera.C = Vec3(1.0f, 2.0f, 3.0f + shift);
  return camera;
}

// A table of the given entries (display indices 0, 10, 20, ...), completed.
inline SeekTable makeTable(int entries) {
  SeekTable table = seek_table_init(entries);
  for (int i = 0; i < entries; ++i) seek_table_append(table, SeekEntry{10 * i, 1000LL * i - 512, 1000LL * i});
  table.numFrames = 10 * entries + 5;
  table.completed = 1;
  return table;
}
