// Test helper: the tiny sample capture (3 cameras, 160x120, 10 frames), made once per test
// program into a private temporary folder and removed at the end; plus readers that look at it
// from outside (ffprobe, ffmpeg's own decoder, the tracker's file readers).
#pragma once

#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/child_process.h"
#include "kernel/vec.h"
#include "tests/common/temp_dir.h"
#include "tools/capture/capture.h"

// The options of the tiny capture the tests use: the preset as make_capture makes it.
inline CaptureOptions tinyOptions() {
  CaptureOptions o;
  capturePreset("tiny", o);
  return o;
}

// Decodes a video with the ffmpeg program into packed RGB frames of width x height; empty on failure.
inline std::vector<Array2D<RGB8>> decodeWithFfmpeg(const std::string& path, int width, int height) {
  std::string raw;
  std::vector<Array2D<RGB8>> frames;
  if (!runAndCollect({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                     &raw))
    return frames;
  const size_t frameBytes = static_cast<size_t>(width) * height * 3;
  for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
    Array2D<RGB8> image(width, height);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + at;
    for (int i = 0; i < width * height; ++i) image[i] = RGB8(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    frames.push_back(std::move(image));
  }
  return frames;
}
