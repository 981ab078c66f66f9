// Damaged videos: truncated and corrupted copies of small test videos (made with the ffmpeg program)
// are opened, decoded frame by frame and seeked at random through the video source. Each copy runs
// in a child process with a time bound, so a crash or a hang fails the test instead of killing it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/common/bounded_child.h"
#include "tests/video/corpus.h"
#include "tracker/video/video_source.h"

namespace {

constexpr int kSecondsPerFile = 60;  // far beyond a healthy run (well under a second per copy)
constexpr int kMaxFramesDecoded = 300;

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything the tracker does with a video, twice (the second open finds the seek-table file the
// first may have written); the number of frames read.
int useVideo(const std::string& path, uint32_t seed) {
  std::mt19937 rng(seed);
  int framesRead = 0;
  for (int round = 0; round < 2; ++round) {
    VskContext* video = openVideo(path);
    if (!video) continue;
    const int count = videoFrameCount(video);
    videoFrameRate(video);
    const int w = videoWidth(video), h = videoHeight(video);
    if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
      Array2D<RGB8> image(w, h);
      const int decoded = count < kMaxFramesDecoded ? count : kMaxFramesDecoded;
      for (int i = 0; i < decoded; ++i) framesRead += readVideoFrame(video, i, image) ? 1 : 0;
      const int range = count > 0 ? count + 2 : 10;
      for (int k = 0; k < 12; ++k) readVideoFrame(video, static_cast<int>(rng() % range) - 1, image);
    }
    closeVideo(video);
  }
  return framesRead;
}

// What happened to the child that used the video ("" when it ended normally, reading frames if it must).
std::string runBounded(const std::string& path, uint32_t seed, bool mustRead = false) {
  return boundedchild::run(
      [&] {
        const int framesRead = useVideo(path, seed);
        return mustRead && framesRead == 0 ? 4 : 0;
      },
      kSecondsPerFile);
}

// The damaged copies of one video: cut at random offsets (past the first bytes, short of the end),
// and with random bytes flipped or a block zeroed in the body.
std::vector<std::pair<std::string, std::vector<char>>> damagedCopies(const std::vector<char>& bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::string, std::vector<char>>> copies;
  const size_t n = bytes.size();
  for (size_t cut : {size_t{16}, n / 10, n / 3, n / 2, n - n / 10, n - 1}) {
    copies.push_back({"cut at " + std::to_string(cut), std::vector<char>(bytes.begin(), bytes.begin() + cut)});
  }
  for (int k = 0; k < 3; ++k) {
    const size_t cut = 64 + rng() % (n - 64);
    copies.push_back({"cut at " + std::to_string(cut), std::vector<char>(bytes.begin(), bytes.begin() + cut)});
  }
  for (int flips : {1, 8, 64, 512}) {
    std::vector<char> copy = bytes;
    for (int f = 0; f < flips; ++f) copy[rng() % n] ^= static_cast<char>(1 + rng() % 255);
    copies.push_back({std::to_string(flips) + " bytes flipped", copy});
  }
  for (int k = 0; k < 2; ++k) {
    std::vector<char> copy = bytes;
    const size_t start = rng() % n, length = std::min<size_t>(n - start, 256 + rng() % 4096);
    std::fill(copy.begin() + start, copy.begin() + start + length, '\0');
    copies.push_back({std::to_string(length) + " bytes zeroed at " + std::to_string(start), copy});
  }
  return copies;
}

class DamagedVideo : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedVideo, OpensDecodesAndSeeksWithoutCrashOrHang) {
  const corpus::Video* source = nullptr;
  for (const corpus::Video& v : corpus::videos())
    if (std::string(v.name) == GetParam()) source = &v;
  ASSERT_NE(source, nullptr);
  const std::string original = corpus::video(*source);
  ASSERT_FALSE(original.empty()) << "ffmpeg could not make " << GetParam();
  const std::vector<char> bytes = readBytes(original);
  ASSERT_GT(bytes.size(), 1024u);

  // The intact video works in the same harness, so a failure below is the damage's.
  const std::string dir = corpus::scratchFolder(std::string("hostile_") + GetParam());
  const std::string extension = original.substr(original.rfind('.'));
  const std::string intact = dir + "/intact" + extension;
  writeBytes(intact, bytes);
  ASSERT_EQ(runBounded(intact, 1, true), "");

  uint32_t seed = 1;
  for (const char* c = GetParam(); *c; ++c) seed = seed * 31 + static_cast<uint8_t>(*c);
  int index = 0;
  for (const auto& [what, copy] : damagedCopies(bytes, seed)) {
    const std::string path = dir + "/damaged" + std::to_string(index++) + extension;
    writeBytes(path, copy);
    EXPECT_EQ(runBounded(path, seed + index), "") << GetParam() << ", " << what;
  }
  corpus::run("rm -rf " + corpus::quote(dir));
}

INSTANTIATE_TEST_SUITE_P(Videos, DamagedVideo,
                         ::testing::Values("h264_bframes.mp4", "h264_bframes.mkv", "mpeg4_bframes.avi", "mjpeg.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return corpus::clipTestName(info.param);
                         });

}  // namespace
