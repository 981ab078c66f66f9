// Test videos made with the ffmpeg program on first use, kept in a folder of the build tree and
// shared by the test processes; each file is written under a temporary name and renamed, so
// processes running at the same time never see half a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tracker/video/md5.h"
#include "tracker/video/videoseek.h"

namespace corpus {

struct Video {
  const char* name;    // file name, also the test parameter name
  const char* source;  // ffmpeg input arguments
  const char* codec;   // ffmpeg output arguments
  int rateNum, rateDen;
};

// Small videos, a few key frames each. testsrc2 changes every picture, so each frame's MD5 differs.
inline const std::vector<Video>& videos() {
  static const std::vector<Video> list = {
      {"h264_bframes.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25:duration=3",
       "-c:v libx264 -preset veryfast -bf 3 -g 12 -keyint_min 12 -sc_threshold 0 -pix_fmt yuv420p", 25, 1},
      {"h264_bframes.mkv", "-i @h264_bframes.mp4", "-c copy", 25, 1},
      {"mpeg4_bframes.avi", "-f lavfi -i testsrc2=size=96x64:rate=30:duration=3", "-c:v mpeg4 -bf 2 -g 12 -q:v 4", 30,
       1},
      {"mjpeg.avi", "-f lavfi -i testsrc2=size=96x64:rate=30000/1001:duration=2", "-c:v mjpeg -q:v 5", 30000, 1001},
      {"h264_opengop.mp4", "-f lavfi -i testsrc2=size=96x64:rate=60:duration=2",
       "-c:v libx264 -preset veryfast -bf 3 -x264-params keyint=20:min-keyint=20:scenecut=0:open-gop=1 "
       "-pix_fmt yuv420p",
       60, 1},
      {"hevc.mp4", "-f lavfi -i testsrc2=size=96x64:rate=30:duration=2",
       "-c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=3:scenecut=0:log-level=error -tag:v hvc1 "
       "-pix_fmt yuv420p",
       30, 1},
  };
  return list;
}

// Test names show the file name instead of the bytes of the record.
inline void PrintTo(const Video& v, std::ostream* os) { *os << v.name; }

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs a shell command; its exit status (0 on success).
inline int run(const std::string& command) { return std::system(command.c_str()); }

// Standard output of a command.
inline std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// The folder of the shared corpus (in the test's working directory, the build tree).
inline std::string folder() {
  static const std::string dir = [] {
    char cwd[4096];
    std::string d = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/video_corpus_1";
    mkdir(d.c_str(), 0777);
    return d;
  }();
  return dir;
}

// Makes path by running make(temporaryPath) unless it exists; true when path exists afterwards.
template <class Make>
bool makeOnce(const std::string& path, Make make) {
  if (exists(path)) return true;
  const std::string temporary = path + ".part" + std::to_string(getpid());
  if (!make(temporary)) {
    std::remove(temporary.c_str());
    return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

inline std::string path(const std::string& name) { return folder() + "/" + name; }

// Path of a corpus video, made on first use ("" when ffmpeg fails).
inline std::string video(const Video& v) {
  std::string source = v.source;
  const size_t at = source.find('@');
  if (at != std::string::npos) {
    const std::string dependency = source.substr(at + 1);
    for (const Video& d : videos()) {
      if (dependency == d.name && video(d).empty()) return "";
    }
    source = source.substr(0, at) + quote(path(dependency));
  }
  const std::string target = path(v.name);
  const std::string extension = target.substr(target.rfind('.'));
  const bool ok = makeOnce(target, [&](const std::string& temporary) {
    // The container is chosen by extension; the temporary name keeps it last.
    const std::string out = temporary + extension;
    const bool made =
        run("ffmpeg -nostdin -hide_banner -loglevel error -y " + source + " " + v.codec + " " + quote(out)) == 0;
    return made && std::rename(out.c_str(), temporary.c_str()) == 0;
  });
  return ok ? target : "";
}

// The big-endian unsigned integer of bytes [at, at + n) of data.
inline uint64_t bigEndian(const std::string& data, size_t at, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

// Writes value into bytes [at, at + n) of data, big-endian.
inline void putBigEndian(std::string& data, size_t at, size_t n, uint64_t value) {
  for (size_t i = n; i-- > 0; value >>= 8) data[at + i] = static_cast<char>(value & 0xFF);
}

// h264_bframes.mp4 (3 s) with an edit list that ends the presentation after `seconds`, as editors
// trim a clip without rewriting it: the stream's duration is then the edit's, and the demuxer still
// returns the packets after it, marked to be discarded. ffmpeg writes the edit list; its first
// entry's length (in the movie's time scale) is then cut. "" when it cannot be made.
inline std::string endTrimmedMp4(double seconds) {
  const std::string source = video(videos().front());
  if (source.empty()) return "";
  const std::string target = path("h264_bframes_trimmed_" + std::to_string(static_cast<int>(seconds * 1000)) + ".mp4");
  const bool ok = makeOnce(target, [&](const std::string& temporary) {
    if (run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quote(source) +
            " -c copy -use_editlist 1 -f mp4 " + quote(temporary)) != 0)
      return false;
    std::string data;
    {
      std::ifstream in(temporary, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      data = bytes.str();
    }
    // "mvhd": version, flags, then creation and modification times of 4 or 8 bytes, the time scale.
    // "elst": version, flags, entry count, then each entry's length (4 or 8 bytes) and media time.
    const size_t movie = data.find("mvhd"), edits = data.find("elst");
    if (movie == std::string::npos || edits == std::string::npos || edits + 24 > data.size()) return false;
    const uint64_t timeScale = bigEndian(data, movie + (data[movie + 4] == 1 ? 24 : 16), 4);
    const size_t lengthBytes = data[edits + 4] == 1 ? 8 : 4;
    const uint64_t length = bigEndian(data, edits + 12, lengthBytes);
    const uint64_t cut = static_cast<uint64_t>(seconds * static_cast<double>(timeScale));
    if (bigEndian(data, edits + 8, 4) != 1 || cut == 0 || cut >= length) return false;
    putBigEndian(data, edits + 12, lengthBytes, cut);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out.flush());
  });
  return ok ? target : "";
}

inline std::vector<std::string> parseFrameMd5(const std::string& text);

// MD5s of ffmpeg's own decode, one per picture, point-sampled to packed RGB.
inline std::vector<std::string> referenceMd5s(const std::string& videoPath) {
  const std::string md5Path = videoPath + ".framemd5";
  makeOnce(md5Path, [&](const std::string& temporary) {
    return run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quote(videoPath) +
               " -map 0:v:0 -fps_mode passthrough -sws_flags neighbor -pix_fmt rgb24 -f framemd5 " +
               quote(temporary)) == 0;
  });
  std::ifstream in(md5Path);
  std::stringstream text;
  text << in.rdbuf();
  return parseFrameMd5(text.str());
}

// The hashes of ffmpeg's framemd5 output, one per picture in order.
inline std::vector<std::string> parseFrameMd5(const std::string& text) {
  std::vector<std::string> md5s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    while (!hash.empty() && hash.front() == ' ') hash.erase(0, 1);
    md5s.push_back(hash);
  }
  return md5s;
}

// ffprobe's count of the pictures of the first video stream (-1 when it fails).
inline int probeFrameCount(const std::string& videoPath) {
  const std::string text = output(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      quote(videoPath));
  return text.empty() ? -1 : std::atoi(text.c_str());
}

// MD5 of a byte range as 32 hexadecimal digits.
inline std::string md5Of(const uint8_t* data, size_t length) {
  Md5Context md5;
  md5Init(md5);
  md5Update(md5, data, length);
  uint8_t digest[16];
  md5Final(md5, digest);
  char hex[33];
  md5Hex(digest, hex);
  return hex;
}

// MD5 of the current picture as packed RGB ("" when it cannot be copied).
inline std::string pictureMd5(VskContext* ctx) {
  std::vector<uint8_t> rgb(static_cast<size_t>(ctx->width) * ctx->height * 3);
  if (vsk_copy_rgb_frame(ctx, rgb.data()) != vsk_success) return "";
  return md5Of(rgb.data(), rgb.size());
}

// A fresh empty folder for one test.
inline std::string scratchFolder(const std::string& name) {
  const std::string dir = folder() + "/scratch_" + name + "_" + std::to_string(getpid());
  run("rm -rf " + quote(dir));
  mkdir(dir.c_str(), 0777);
  return dir;
}

// Test names of the corpus clips: the file name with every non-alphanumeric character as '_'.
inline std::string clipTestName(const std::string& clip) {
  std::string name = clip;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace corpus
