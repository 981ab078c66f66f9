#include "tracker/video/videoseek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/video/corpus.h"

namespace {

// One sequential pass over a video: the MD5 of every picture, opened fresh.
struct SequentialPass {
  std::vector<std::string> md5s;
  int frameCount = -1;
};

SequentialPass decodeSequentially(const std::string& path) {
  SequentialPass pass;
  VskContext* ctx = nullptr;
  if (vsk_open(&ctx, path.c_str()) != vsk_success) return pass;
  while (vsk_has_frame(ctx)) {
    if (vsk_get_frame_index(ctx) != static_cast<int>(pass.md5s.size())) break;
    pass.md5s.push_back(corpus::pictureMd5(ctx));
    vsk_advance(ctx);
  }
  pass.frameCount = get_frame_count(ctx);
  vsk_close_video(ctx);
  return pass;
}

class CorpusVideo : public ::testing::TestWithParam<corpus::Video> {
 protected:
  void SetUp() override {
    path_ = corpus::video(GetParam());
    ASSERT_FALSE(path_.empty()) << "ffmpeg could not make " << GetParam().name;
  }

  // Opens the video and completes its seek table.
  VskContext* openCounted() {
    VskContext* ctx = nullptr;
    EXPECT_EQ(vsk_open(&ctx, path_.c_str()), vsk_success);
    if (ctx) {
      EXPECT_GT(get_frame_count(ctx), 0);
    }
    return ctx;
  }

  std::string path_;
};

std::string nameOf(const ::testing::TestParamInfo<corpus::Video>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

TEST_P(CorpusVideo, SequentialPicturesMatchFfmpegDecode) {
  const std::vector<std::string> reference = corpus::referenceMd5s(path_);
  const int probed = corpus::probeFrameCount(path_);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(static_cast<int>(reference.size()), probed);

  const SequentialPass pass = decodeSequentially(path_);
  ASSERT_GT(pass.md5s.size(), 0u);
  EXPECT_EQ(pass.frameCount, static_cast<int>(pass.md5s.size()));
  // The decoder is not drained, so the last few pictures are not counted; never more than ffprobe.
  EXPECT_LE(pass.frameCount, probed);
  EXPECT_GE(pass.frameCount, probed - 8);
  for (size_t i = 0; i < pass.md5s.size() && i < reference.size(); ++i) {
    EXPECT_EQ(pass.md5s[i], reference[i]) << "picture " << i;
  }
  // Distinct pictures, so that a wrong picture cannot pass for the right one below.
  EXPECT_EQ(std::set<std::string>(pass.md5s.begin(), pass.md5s.end()).size(), pass.md5s.size());
}

TEST_P(CorpusVideo, SeeksGiveTheSequentialPictures) {
  const SequentialPass pass = decodeSequentially(path_);
  const int n = static_cast<int>(pass.md5s.size());
  ASSERT_GT(n, 12);
  VskContext* ctx = openCounted();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(get_frame_count(ctx), n);

  auto expectAt = [&](int target, const char* what) {
    ASSERT_EQ(vsk_seek_to_frame(ctx, target), vsk_success) << what << " " << target;
    ASSERT_EQ(vsk_get_frame_index(ctx), target) << what;
    EXPECT_EQ(corpus::pictureMd5(ctx), pass.md5s[target]) << what << " " << target;
  };

  std::mt19937 random(12345);
  for (int k = 0; k < 40; ++k) expectAt(static_cast<int>(random() % n), "random");

  expectAt(n - 1, "last");
  for (int target = n - 2; target >= 0; --target) expectAt(target, "one back");

  const SeekTable table = vsk_copy_seek_table(ctx);
  ASSERT_GT(table.numEntries, 1) << "the corpus videos hold several key frames";
  for (int e = table.numEntries - 1; e >= 0; --e) expectAt(table.entries[e].displayIndex, "key frame");
  for (int e = 0; e < table.numEntries; ++e) expectAt(table.entries[e].displayIndex, "key frame");
  expectAt(n - 1, "last");

  // Beyond the last picture: an error, and the next seek still lands right.
  EXPECT_EQ(vsk_seek_to_frame(ctx, n), vsk_seek_error);
  EXPECT_EQ(vsk_seek_to_frame(ctx, -1), vsk_seek_error);
  expectAt(n / 2, "after errors");
  vsk_close_video(ctx);
}

TEST_P(CorpusVideo, DecodingCostIsBoundedByTheKeyFrameInterval) {
  VskContext* ctx = openCounted();
  ASSERT_NE(ctx, nullptr);
  const int n = get_frame_count(ctx);
  const SeekTable table = vsk_copy_seek_table(ctx);
  int longestGop = 0;
  for (int e = 0; e < table.numEntries; ++e) {
    const int next = e + 1 < table.numEntries ? table.entries[e + 1].displayIndex : n;
    longestGop = std::max(longestGop, next - table.entries[e].displayIndex);
  }

  auto decodedBy = [&](int target) {
    const int64_t before = ctx->decodedPictures;
    EXPECT_EQ(vsk_seek_to_frame(ctx, target), vsk_success) << target;
    return ctx->decodedPictures - before;
  };
  const int middle = n / 2;
  decodedBy(middle);
  EXPECT_EQ(decodedBy(middle), 0) << "seek to the current picture";
  EXPECT_EQ(decodedBy(middle + 1), 1) << "seek to the next picture";
  int64_t worst = 0;
  for (int target = n - 1; target > 0; --target) {
    decodedBy(target);
    worst = std::max(worst, decodedBy(target - 1));
  }
  // A jump goes to the dts of the packet before the key frame's packet, searching backwards, so the
  // demuxer lands on the key frame before it: a backward step delivers at most two groups of pictures
  // (pictures the decoder holds back are not delivered, so they do not add to the count).
  RecordProperty("worstBackwardStep", static_cast<int>(worst));
  EXPECT_LE(worst, 2 * longestGop);
  EXPECT_GE(worst, longestGop);
  vsk_close_video(ctx);
}

// A stream tagged BT.709: the layer converts with swscale's default (BT.601) coefficients, as
// ffmpeg does when told so; ffmpeg's own default follows the tag, so its plain output differs there.
TEST(Conversion, TaggedStreamsUseTheDefaultMatrix) {
  const corpus::Video tagged{"h264_bt709.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25:duration=1",
                             "-c:v libx264 -preset veryfast -pix_fmt yuv420p -colorspace bt709 "
                             "-color_primaries bt709 -color_trc bt709",
                             25, 1};
  const std::string path = corpus::video(tagged);
  ASSERT_FALSE(path.empty());
  const std::string md5s = corpus::output(
      "ffmpeg -nostdin -hide_banner -loglevel error -i " + corpus::quote(path) +
      " -fps_mode passthrough -vf scale=in_color_matrix=bt601:flags=neighbor -pix_fmt rgb24 -f framemd5 -");
  const std::vector<std::string> reference = corpus::parseFrameMd5(md5s);
  const SequentialPass pass = decodeSequentially(path);
  ASSERT_GT(pass.md5s.size(), 10u);
  ASSERT_LE(pass.md5s.size(), reference.size());
  for (size_t i = 0; i < pass.md5s.size(); ++i) EXPECT_EQ(pass.md5s[i], reference[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusVideo, ::testing::ValuesIn(corpus::videos()), nameOf);

}  // namespace
