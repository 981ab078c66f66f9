// Counts that a file states but cannot back: seek tables whose fingerprint matches the video but
// whose frame count the video cannot hold, sparse animation files whose header claims 10^9 frames,
// oversized table files, and meshes with more vertices than their model file has weight rows for.
// Each is refused (a table is rebuilt) in a child bounded in time and in address space: 512 MiB
// above what the process holds, where believing the count would need gigabytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/bounded_child.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"
#include "tests/video/corpus.h"
#include "tracker/animation/animation.h"
#include "tracker/model/skinned_model.h"
#include "tracker/video/video_source.h"

namespace {

constexpr int kSecondsPerCase = 60;
constexpr long long kExtraAddressSpace = 512LL << 20;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Makes path a sparse file of size bytes beginning with text.
bool writeSparse(const std::string& path, const std::string& text, long long size) {
  writeText(path, text);
  return truncate(path.c_str(), size) == 0;
}

class ForgedSeekTable : public ::testing::TestWithParam<const char*> {};

TEST_P(ForgedSeekTable, IsRefusedAndRebuilt) {
  const corpus::Video* source = nullptr;
  for (const corpus::Video& v : corpus::videos())
    if (std::string(v.name) == GetParam()) source = &v;
  ASSERT_NE(source, nullptr);
  const std::string original = corpus::video(*source);
  ASSERT_FALSE(original.empty());
  const std::string dir = corpus::scratchFolder(std::string("forged_") + GetParam());
  const std::string path = dir + "/" + GetParam();
  writeText(path, readFile(original));

  // The true table, as the first open writes it.
  VskContext* video = openVideo(path);
  ASSERT_NE(video, nullptr);
  const int frames = videoFrameCount(video);
  closeVideo(video);
  const std::string good = readFile(path + ".skt");
  ASSERT_GT(frames, 1);
  const std::string fingerprintLine = good.substr(0, 33);
  const std::string body = good.substr(good.find('\n', 33) + 1);  // the entry lines
  const int entries = std::stoi(good.substr(33).substr(good.substr(33).find(' ') + 1));

  struct Case {
    std::string what;
    std::string table;  // the forged file; a sparse size below when large
    long long sparseSize;
  };
  const std::vector<Case> cases = {
      {"2000000000 frames, one entry", fingerprintLine + "2000000000 1 1\n0 0 1536\n", 0},
      {"10000000 frames, one entry", fingerprintLine + "10000000 1 1\n0 0 1536\n", 0},
      {"1000 frames, one entry", fingerprintLine + "1000 1 1\n0 0 1536\n", 0},
      {"the true entries with 10 times the frames",
       fingerprintLine + std::to_string(10 * frames) + " " + std::to_string(entries) + " 1\n" + body, 0},
      {"its own fingerprint, then 600 MB of zeros", fingerprintLine, 600LL << 20},
      {"a foreign fingerprint, then 600 MB of zeros", "0123456789abcdef0123456789abcdef\n", 600LL << 20},
  };
  for (const Case& c : cases) {
    if (c.sparseSize > 0) {
      ASSERT_TRUE(writeSparse(path + ".skt", c.table, c.sparseSize)) << c.what;
    } else {
      writeText(path + ".skt", c.table);
    }
    const std::string out = dir + "/out.txt";
    const std::string result = boundedchild::run(
        [&] {
          if (!std::freopen(out.c_str(), "w", stdout)) return 3;
          VskContext* v = openVideo(path);
          if (!v) return 4;
          if (videoFrameCount(v) != frames) return 5;
          Array2D<RGB8> image(videoWidth(v), videoHeight(v));
          return readVideoFrame(v, frames - 1, image) ? 0 : 6;
        },
        kSecondsPerCase, kExtraAddressSpace, true);
    EXPECT_EQ(result, "") << GetParam() << ", " << c.what << ":\n" << readFile(out);
    EXPECT_NE(readFile(out).find("rebuilding seek table\n"), std::string::npos) << c.what;
    EXPECT_EQ(readFile(path + ".skt"), good) << c.what;
  }
  corpus::run("rm -rf " + corpus::quote(dir));
}

INSTANTIATE_TEST_SUITE_P(Videos, ForgedSeekTable,
                         ::testing::Values("h264_bframes.mp4", "h264_bframes.mkv", "mpeg4_bframes.avi", "mjpeg.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return corpus::clipTestName(info.param);
                         });

// The size check of the animation reader believes a sparse file: the poses must come from what is read.
TEST(ForgedCounts, SparseAnimationFilesAreRefusedWithoutTheirClaimedMemory) {
  TempDir folder("forged_animation_");
  ASSERT_FALSE(folder.path.empty());
  const std::string path = folder.file("track.sta");
  struct Case {
    const char* header;
    long long size;
  };
  const Case cases[] = {{"1000000000\n24\n1.0\n", 160LL << 30}, {"100000000\n24\n1.0\n", 16LL << 30}};
  for (const Case& c : cases) {
    ASSERT_TRUE(writeSparse(path, c.header, c.size));
    const std::string result = boundedchild::run(
        [&] {
          Animation a;
          return loadAnimation(a, path) || !a.empty() ? 4 : 0;
        },
        kSecondsPerCase, kExtraAddressSpace);
    EXPECT_EQ(result, "") << c.header;
  }
}

// A mesh of more vertices than the model file has weight rows for is refused before it is parsed:
// 2 million vertex lines against a model with rows for 3 vertices.
TEST(ForgedCounts, MeshLargerThanItsWeightRowsIsRefusedUnparsed) {
  TempDir folder("forged_mesh_");
  ASSERT_FALSE(folder.path.empty());
  {
    std::ofstream obj(folder.file("big.obj"));
    for (int i = 0; i < 2000000; ++i) obj << "v 0 0 0\n";
    obj << "f 1 2 3\n";
  }
  std::string model = folder.file("big.obj") + "\n24\n-1 0 0 -1\n";
  for (int j = 1; j < 24; ++j) model += "0 0 0 " + std::to_string(j - 1) + "\n";
  for (int v = 0; v < 3; ++v) model += "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  writeText(folder.file("model.skin"), model);
  const std::string out = folder.file("out.txt");
  const std::string result = boundedchild::run(
      [&] {
        if (!std::freopen(out.c_str(), "w", stdout)) return 3;
        SkinnedModel m;
        return m.load(folder.file("model.skin").c_str()) ? 4 : 0;
      },
      kSecondsPerCase, 64LL << 20, true);  // parsing 2 million vertices would need more than 64 MiB
  EXPECT_EQ(result, "");
  EXPECT_NE(readFile(out).find("too many vertices (more than 3)"), std::string::npos) << readFile(out);
}

}  // namespace
