#include "undistort/probe.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "kernel/child_process.h"
#include "kernel/format.h"

std::string ffmpegPathArgument(const std::string& path) {
  // With the file protocol's own prefix ffmpeg reads the rest as a file name, whatever it holds
  // ("concat:", "subfile,...:", "pipe:", a leading '-'); a relative name gets "./" so that it can
  // never be taken for a host or for the prefix of another file name.
  if (path.empty()) return path;
  return path[0] == '/' ? "file:" + path : "file:./" + path;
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
  // -xerror: without it ffmpeg ends with code 0 when its file cannot be finished (a disk that fills up
  // while the trailer is written), and trebmix would put a broken file in place.
  return {"-threads", "0",
          "-preset", "ultrafast",
          "-tune", "fastdecode",
          "-y",
          "-xerror",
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

// A probe's size: decimal digits only (no sign, no blanks), within int32's range.
static bool parseSide(const char* digits, int32_t& value) {
  const char* end = digits + std::strlen(digits);
  const std::from_chars_result r = std::from_chars(digits, end, value);
  return end != digits && r.ec == std::errc() && r.ptr == end;
}

bool parseProbeOutput(const std::string& text, ProbeResult& result) {
  char rate[256] = {0};
  char width[16] = {0};
  char height[16] = {0};
  // The sizes as digit runs, converted strictly below: "%d" would wrap 4294967616 to 320.
  const int n = std::sscanf(text.c_str(),
                            "streams.stream.0.width=%15[0-9]\nstreams.stream.0.height=%15[0-9]\n"
                            "streams.stream.0.r_frame_rate=\"%255[^\"]\"\n",
                            width, height, rate);
  int32_t w = 0;
  int32_t h = 0;
  if (n < 3 || !parseSide(width, w) || !parseSide(height, h)) return false;
  result.width = w;
  result.height = h;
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
