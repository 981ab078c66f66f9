// The sample capture: a whole capture folder as the tracker reads it, made deterministically from
// the sample body and a seed. Layout of a folder (camera numbers 1 .. N):
//   body.skin, body.obj      the skinned model file and its mesh
//   calib/cam%d.pkrc         calibration files
//   bkg/bkg%d.png            background images (the empty scene, with its own noise)
//   video/cam%d.mp4          H.264 videos, yuv420p
//   truth.sta                the ground-truth animation file of the motion
//   truth_joints.txt         the ground-truth joint positions per frame, metres
//   capture_info.txt         the options the capture was made with
//   capture.txt              the tracker's command-line arguments for it, one per line
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CaptureOptions {
  int cameras = 4;
  int width = 640;   // even, for yuv420p
  int height = 480;  // even
  int frames = 100;
  int fps = 30;
  float noise = 2.0f;        // standard deviation of the sensor noise, 8-bit levels
  float colorShift = 0.03f;  // largest change of a channel's gain between cameras (0.03: +-3 %)
  uint32_t seed = 1;
  int crf = 18;  // x264 quality
  std::string x264Preset = "veryfast";
  int encoderThreads = 2;     // threads of each ffmpeg process
  float arcDegrees = 360.0f;  // cameras evenly around the subject, or over this arc in front
};

// Named sizes: "tiny" (3 cameras, 160x120, 10 frames), "demo" (4, 640x480, 100), "bench4" and
// "bench8" (4 and 8 cameras, 1280x720, 300 frames, no noise and no colour shift), "bench4-noisy".
// False for an unknown name.
bool capturePreset(const std::string& name, CaptureOptions& options);

// "" when the options can be rendered, otherwise what is wrong with them.
std::string checkCaptureOptions(const CaptureOptions& options);

// The tracker's eight arguments for the capture in folder: data path, calibration pattern, first
// and last camera number, video pattern, background pattern, model file, animation file (a file
// the capture does not hold, so the tracker starts from rest poses and may save its result there).
std::vector<std::string> trackerArguments(const std::string& folder, int cameras);

// Names of camera n's files relative to the folder.
std::string calibrationName(int camera);
std::string videoName(int camera);
std::string backgroundName(int camera);

// The content of capture_info.txt for these options ("key value" lines).
std::string captureInfoText(const CaptureOptions& options);

// Writes the whole capture into folder (created when missing; files of an older capture are
// replaced). Messages go to stderr; false on any failure. Starts `ffmpeg` once per camera.
bool writeCapture(const CaptureOptions& options, const std::string& folder);
