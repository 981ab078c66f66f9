#include "undistort/probe.h"

#include <algorithm>
#include <cstring>

#include "kernel/child_process.h"
#include "kernel/format.h"

std::string ffmpegPathArgument(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // ffmpeg takes a leading run of these characters followed by ':' as a protocol name.
  const size_t scheme = path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  if (path[0] == '-' || (scheme != std::string::npos && path[scheme] == ':')) return "./" + path;
  return path;
}

// The argument lists keep one option with its value per line.
// clang-format off
std::vector<std::string> probeArgs(const std::string& input) {
  return {"ffprobe", ffmpegPathArgument(input),
          "-v", "0",
          "-select_streams", "v",
          "-print_format", "flat",
          "-show_entries", "stream=width,height,r_frame_rate"};
}

std::vector<std::string> decoderArgs(const std::string& input) {
  return {"ffmpeg",
          "-i", ffmpegPathArgument(input),
          "-pix_fmt", "yuvj420p",
          "-f", "rawvideo",
          "-"};
}

std::vector<std::string> encoderOutputOptions() {
  return {"-threads", "0",
          "-preset", "ultrafast",
          "-tune", "fastdecode",
          "-y",
          "-pix_fmt", "yuvj420p",
          "-crf", "17",
          "-force_key_frames", "expr:eq(mod(n,10),0)"};  // a key frame every 10 frames
}

std::vector<std::string> encoderArgs(const std::string& rate, int32_t width, int32_t height,
                                     const std::string& output) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-r", rate,
                                   "-f", "rawvideo",
                                   "-pix_fmt", "yuvj420p",
                                   "-s", formatString("%dx%d", width, height),
                                   "-i", "-"};
  const std::vector<std::string> options = encoderOutputOptions();
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(ffmpegPathArgument(output));
  return args;
}
// clang-format on

bool parseProbeOutput(const std::string& text, ProbeResult& result) {
  char rate[256] = {0};
  int width = 0;
  int height = 0;
  const int n = std::sscanf(text.c_str(),
                            "streams.stream.0.width=%d\nstreams.stream.0.height=%d\n"
                            "streams.stream.0.r_frame_rate=\"%255[^\"]\"\n",
                            &width, &height, rate);
  if (n < 3) return false;
  result.width = width;
  result.height = height;
  result.rate = rate;
  return true;
}

// Reads one run of decimal digits from s at pos; false when there is none.
static bool readDigits(const std::string& s, size_t& pos, bool& nonZero) {
  const size_t start = pos;
  nonZero = false;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') nonZero |= s[pos++] != '0';
  return pos > start;
}

bool isValidFrameRate(const std::string& rate) {
  size_t pos = 0;
  bool numNonZero = false;
  bool denNonZero = false;
  if (!readDigits(rate, pos, numNonZero) || pos >= rate.size() || rate[pos] != '/') return false;
  ++pos;
  if (!readDigits(rate, pos, denNonZero)) return false;
  return pos == rate.size() && numNonZero && denNonZero;
}

// Reads the child's whole standard output, keeping at most limit bytes.
static std::string readAllOutput(int fd, size_t limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const size_t n = readFull(fd, buffer, sizeof buffer);
    if (text.size() < limit) text.append(buffer, std::min(n, limit - text.size()));
    if (n < sizeof buffer) break;
  }
  return text;
}

ProbeStatus probeVideo(const std::string& input, ProbeResult& result, FILE* out) {
  ChildProcess probe;
  if (!startChild(probeArgs(input), PipeDirection::FromChild, probe)) {
    std::fprintf(out, "error: failed to run ffprobe\n");
    return ProbeStatus::NotStarted;
  }
  const std::string text = readAllOutput(probe.fd, 1 << 16);
  const int status = finishChild(probe);
  if (!parseProbeOutput(text, result)) {
    std::fprintf(out, "error: failed to parse ffprobe output\n");
    return ProbeStatus::BadOutput;
  }
  if (!exitedCleanly(status)) {
    std::fprintf(out, "error: ffprobe failed (%s)\n", describeStatus(status).c_str());
    return ProbeStatus::Failed;
  }
  if (result.width <= 0 || result.height <= 0 || result.width > kMaxFrameSide || result.height > kMaxFrameSide) {
    std::fprintf(out, "error: bad video size %dx%d from ffprobe\n", result.width, result.height);
    return ProbeStatus::BadSize;
  }
  if (!isValidFrameRate(result.rate)) {
    std::fprintf(out, "error: bad frame rate '%s' from ffprobe\n", result.rate.c_str());
    return ProbeStatus::BadRate;
  }
  return ProbeStatus::Ok;
}
