#include "tracker/video/video_source.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/common/read_file.h"
#include "tests/video/corpus.h"
#include "tracker/video/fingerprint.h"

namespace {

const corpus::Video& corpusVideo(const std::string& name) {
  for (const corpus::Video& v : corpus::videos()) {
    if (name == v.name) return v;
  }
  return corpus::videos().front();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Opens a video with openVideo and returns what it printed.
VskContext* openPrinting(const std::string& path, std::string& printed) {
  testing::internal::CaptureStdout();
  VskContext* video = openVideo(path);
  printed = testing::internal::GetCapturedStdout();
  return video;
}

class VideoSource : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corpus::scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::string source = corpus::video(corpusVideo("h264_bframes.mp4"));
    ASSERT_FALSE(source.empty());
    path_ = dir_ + "/cam0.mp4";
    ASSERT_EQ(corpus::run("cp " + corpus::quote(source) + " " + corpus::quote(path_)), 0);
    reference_ = corpus::referenceMd5s(source);
  }
  void TearDown() override { corpus::run("rm -rf " + corpus::quote(dir_)); }

  std::string dir_, path_;
  std::vector<std::string> reference_;
};

// The table file read back by an independent reader: fingerprint line, counts line, entry lines.
struct StoredTable {
  std::string fingerprint;
  int numFrames = -1, numEntries = -1, completed = -1;
  std::vector<SeekEntry> entries;
};

StoredTable readStored(const std::string& path) {
  StoredTable t;
  std::istringstream in(readFile(path));
  std::getline(in, t.fingerprint);
  in >> t.numFrames >> t.numEntries >> t.completed;
  SeekEntry e;
  long long first, last;
  while (in >> e.displayIndex >> first >> last) {
    e.firstPacketDts = first;
    e.lastPacketDts = last;
    t.entries.push_back(e);
  }
  return t;
}

TEST_F(VideoSource, WritesTheTableFileAndTrustsItNextTime) {
  std::string printed;
  VskContext* first = openPrinting(path_, printed);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(printed, "rebuilding seek table\n");
  const int n = videoFrameCount(first);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, static_cast<int>(reference_.size()));

  const StoredTable stored = readStored(path_ + ".skt");
  EXPECT_EQ(stored.fingerprint, videoFingerprint(path_));
  EXPECT_EQ(stored.numFrames, n);
  EXPECT_EQ(stored.completed, 1);
  const SeekTable table = vsk_copy_seek_table(first);
  ASSERT_EQ(stored.numEntries, table.numEntries);
  ASSERT_EQ(static_cast<int>(stored.entries.size()), table.numEntries);
  for (int i = 0; i < table.numEntries; ++i) {
    EXPECT_EQ(stored.entries[i].displayIndex, table.entries[i].displayIndex);
    EXPECT_EQ(stored.entries[i].firstPacketDts, table.entries[i].firstPacketDts);
    EXPECT_EQ(stored.entries[i].lastPacketDts, table.entries[i].lastPacketDts);
  }
  // Written under a temporary name and renamed: nothing else is left in the folder.
  EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"cam0.mp4", "cam0.mp4.skt"}));

  VskContext* second = openPrinting(path_, printed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(second->decodedPictures, 1) << "a trusted table needs no decoding";
  EXPECT_EQ(seek_tables_equal(vsk_copy_seek_table(second), table), 1);
  EXPECT_EQ(videoFrameCount(second), n);
  Array2D<RGB8> image(videoWidth(second), videoHeight(second));
  for (int i : {n - 1, 0, n / 2, 7}) {
    ASSERT_TRUE(readVideoFrame(second, i, image)) << i;
    EXPECT_EQ(corpus::md5Of(reinterpret_cast<const uint8_t*>(image.ptr), image.size() * 3u), reference_[i]) << i;
  }
  closeVideo(first);
  closeVideo(second);
}

TEST_F(VideoSource, RefusedTableFilesAreRebuilt) {
  std::string printed;
  VskContext* video = openPrinting(path_, printed);
  ASSERT_NE(video, nullptr);
  const int n = videoFrameCount(video);
  closeVideo(video);
  const std::string good = readFile(path_ + ".skt");
  const std::string fingerprint = videoFingerprint(path_);
  const std::string body = good.substr(33);
  const std::string firstLine = body.substr(0, body.find('\n') + 1);
  const std::string entries = body.substr(firstLine.size());
  const std::string counts = std::to_string(n) + " ";

  struct Case {
    const char* what;
    std::string text;
    const char* message;  // printed before "rebuilding seek table\n"
  };
  std::string otherFingerprint = fingerprint;
  otherFingerprint[5] = otherFingerprint[5] == '0' ? '1' : '0';
  const Case cases[] = {
      {"empty", "", "failed to read stored md5\n"},
      {"short fingerprint", fingerprint.substr(0, 20), "failed to read stored md5\n"},
      {"31 digits", fingerprint.substr(0, 31) + "\n" + body, "stored md5 doesn't match!\n"},
      {"foreign", otherFingerprint + "\n" + body, "stored md5 doesn't match!\n"},
      {"fingerprint only", fingerprint + "\n", ""},
      {"truncated body", good.substr(0, good.size() - 3), ""},
      {"missing entry lines", fingerprint + "\n" + firstLine, ""},
      {"negative count", fingerprint + "\n" + counts + "-3 1\n" + entries, ""},
      {"huge count", fingerprint + "\n" + counts + "2000000000 1\n" + entries, ""},
      {"indices not increasing", fingerprint + "\n" + counts + "2 1\n0 1 2\n0 3 4\n", ""},
      {"index beyond the frames", fingerprint + "\n" + counts + "1 1\n" + std::to_string(n) + " 1 2\n", ""},
      {"garbage", fingerprint + "\nnot a table\n", ""},
  };
  for (const Case& c : cases) {
    writeText(path_ + ".skt", c.text);
    VskContext* reopened = openPrinting(path_, printed);
    ASSERT_NE(reopened, nullptr) << c.what;
    EXPECT_EQ(printed, std::string(c.message) + "rebuilding seek table\n") << c.what;
    EXPECT_EQ(videoFrameCount(reopened), n) << c.what;
    EXPECT_EQ(readFile(path_ + ".skt"), good) << c.what;
    Array2D<RGB8> image(videoWidth(reopened), videoHeight(reopened));
    ASSERT_TRUE(readVideoFrame(reopened, n - 2, image)) << c.what;
    EXPECT_EQ(corpus::md5Of(reinterpret_cast<const uint8_t*>(image.ptr), image.size() * 3u), reference_[n - 2]);
    closeVideo(reopened);
  }
}

TEST_F(VideoSource, TableFileThatCannotBeWrittenIsReportedAndSkipped) {
  ASSERT_EQ(mkdir((path_ + ".skt").c_str(), 0777), 0);
  std::string printed;
  VskContext* video = openPrinting(path_, printed);
  ASSERT_NE(video, nullptr);
  const std::string refused = path_ + ".skt is a directory, not a regular file\n";
  EXPECT_EQ(printed, refused + "rebuilding seek table\n" + path_ + ".skt was not stored!\n" + refused);
  EXPECT_GT(videoFrameCount(video), 0);
  EXPECT_EQ(folderEntries(dir_), (std::vector<std::string>{"cam0.mp4", "cam0.mp4.skt"}));
  closeVideo(video);
}

TEST_F(VideoSource, ReadVideoFrameChecksItsArguments) {
  std::string printed;
  VskContext* video = openPrinting(path_, printed);
  ASSERT_NE(video, nullptr);
  const int n = videoFrameCount(video);
  Array2D<RGB8> image(videoWidth(video), videoHeight(video));
  for (int i = 0; i < image.size(); ++i) image[i] = RGB8(1, 2, 3);
  for (int i : {n, n + 10, -1}) {
    EXPECT_FALSE(readVideoFrame(video, i, image)) << i;
  }
  Array2D<RGB8> wrongSize(videoWidth(video) + 1, videoHeight(video));
  EXPECT_FALSE(readVideoFrame(video, 0, wrongSize));
  for (int i = 0; i < image.size(); ++i) ASSERT_EQ(image[i][0] + image[i][1] + image[i][2], 6) << "unchanged";
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(readVideoFrame(video, i, image));
    EXPECT_EQ(corpus::md5Of(reinterpret_cast<const uint8_t*>(image.ptr), image.size() * 3u), reference_[i]) << i;
  }
  closeVideo(video);
}

TEST_F(VideoSource, ConcurrentOpensShareOneSetUp) {
  constexpr int kThreads = 6;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    paths.push_back(dir_ + "/cam" + std::to_string(t + 1) + ".mp4");
    ASSERT_EQ(corpus::run("cp " + corpus::quote(path_) + " " + corpus::quote(paths.back())), 0);
  }
  std::vector<VskContext*> videos(kThreads, nullptr);
  std::vector<int> counts(kThreads, 0);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      videos[t] = openVideo(paths[t]);
      counts[t] = videoFrameCount(videos[t]);
    });
  }
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(vsk_init_count(), 1);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(videos[t], nullptr);
    EXPECT_EQ(counts[t], counts[0]);
    EXPECT_GT(counts[t], 0);
    closeVideo(videos[t]);
  }
}

// Frame durations are truncated to 100 ns units; the rate is taken from the truncated duration.
TEST(VideoFrameRate, TruncatedDurations) {
  struct Case {
    const char* video;
    uint64_t duration;
    float rate;
  };
  const Case cases[] = {{"h264_bframes.mp4", 400000, 25.0f},      {"h264_bframes.mkv", 400000, 25.0f},
                        {"mpeg4_bframes.avi", 333333, 30.00003f}, {"mjpeg.avi", 333666, 29.970089f},
                        {"h264_opengop.mp4", 166666, 60.00024f},  {"hevc.mp4", 333333, 30.00003f}};
  for (const Case& c : cases) {
    VskContext* ctx = nullptr;
    ASSERT_EQ(vsk_open(&ctx, corpus::video(corpusVideo(c.video)).c_str()), vsk_success) << c.video;
    EXPECT_EQ(videoFrameDuration(ctx), c.duration) << c.video;
    EXPECT_NEAR(videoFrameRate(ctx), c.rate, c.rate * 2e-7) << c.video;
    EXPECT_EQ(videoWidth(ctx), 96);
    EXPECT_EQ(videoHeight(ctx), 64);
    vsk_close_video(ctx);
  }
}

TEST(VideoFrameRate, MissingRateFallsBackToTheAverage) {
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, corpus::video(corpusVideo("h264_bframes.mp4")).c_str()), vsk_success);
  AVStream* stream = ctx->formatContext->streams[ctx->streamIndex];
  stream->r_frame_rate = AVRational{0, 0};
  stream->avg_frame_rate = AVRational{30000, 1001};
  EXPECT_EQ(videoFrameDuration(ctx), 333666u);
  stream->avg_frame_rate = AVRational{0, 0};
  EXPECT_EQ(videoFrameDuration(ctx), 0u);
  EXPECT_EQ(videoFrameRate(ctx), 0.0f);
  stream->r_frame_rate = AVRational{1, 0};
  EXPECT_EQ(videoFrameDuration(ctx), 0u);
  vsk_close_video(ctx);
}

}  // namespace
