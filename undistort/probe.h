// Asking ffprobe for a video's size and frame rate, and the ffmpeg argument vectors of the tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Largest width or height accepted from a probe or for an output; beyond it a size is taken as broken.
constexpr int32_t kMaxFrameSide = 16384;

struct ProbeResult {
  int32_t width = 0;
  int32_t height = 0;
  std::string rate;  // the frame-rate text as ffprobe prints it, at most 255 characters
};

// A file path as ffmpeg and ffprobe must get it to open that very file: "file:" and the path, "./" in
// front of a relative one, so that no name is read as an option or as another protocol.
std::string ffmpegPathArgument(const std::string& path);

// ffprobe's argument vector for the video stream's width, height and frame rate.
std::vector<std::string> probeArgs(const std::string& input);
// The decoder's argument vector: the input as raw yuvj420p frames on standard output.
std::vector<std::string> decoderArgs(const std::string& input);
// The encoder's output options, from the thread count to the key-frame rule: speed, quality and
// pixel format of every file trebmix writes, and an exit code that is not 0 when the file could not be
// written whole.
std::vector<std::string> encoderOutputOptions();
// The encoder's argument vector: raw yuvj420p frames of width x height on standard input into output.
std::vector<std::string> encoderArgs(const std::string& rate, int32_t width, int32_t height, const std::string& output);

// Reads ffprobe's flat output (width, height, rate lines); false unless all three convert, the sizes
// being plain decimal digits within int32's range.
bool parseProbeOutput(const std::string& text, ProbeResult& result);

// True for a rate "digits/digits" with both numbers above 0, as ffprobe prints a known rate.
bool isValidFrameRate(const std::string& rate);

enum class ProbeStatus { Ok, NotStarted, BadOutput, Failed, BadSize, BadRate };

// Runs ffprobe on the input and checks its answer; prints the error message for every failure.
ProbeStatus probeVideo(const std::string& input, ProbeResult& result, FILE* out);
