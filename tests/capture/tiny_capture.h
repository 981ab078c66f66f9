// Test helper: the tiny sample capture (3 cameras, 160x120, 10 frames), made once per test
// program into a private temporary folder and removed at the end; plus readers that look at it
// from outside (ffprobe, ffmpeg's own decoder, the tracker's file readers).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tools/capture/capture.h"
#include "tools/capture/child_process.h"

// A fresh folder under TMPDIR (or /tmp), removed with everything in it when the object goes.
struct ScratchFolder {
  std::string path;
  explicit ScratchFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path = name.data();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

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
