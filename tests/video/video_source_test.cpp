/*
 * Tests openVideo, which finds or builds each video's seek table and keeps it in a .skt file
 * beside the video, along with frame reading, timing and concurrent opening. The fixture copies a
 * corpus video into a scratch folder, so the table file lands beside the copy. It also keeps
 * ffmpeg's per-frame md5s of the source. Helpers read a stored table with their own parser, ask
 * ffprobe for packet time stamps, and write table files of chosen content. With these the tests
 * forge tables and check that openVideo prints each refusal on stdout, rebuilds, and rewrites the
 * file.
 */
#include "tracker/video/video_source.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kernel/format.h"
#include "tests/common/read_file.h"
#include "tests/video/corpus.h"
#include "tracker/video/fingerprint.h"

namespace {

// An unknown name falls back to the first corpus video.
const corpus::Video& corpusVideo(const std::string& name) {
  for (const corpus::Video& v : corpus::videos()) {
    if (name == v.name) return v;
  }
  return corpus::videos().front();
}

void writeText(const std::string& path, const std::string& text) {
  // Binary mode writes the text byte for byte, so forged tables reach the file exactly as built.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Names are sorted, without . and .., and an unreadable folder gives an empty list.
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
  // openVideo reports rebuilding and refused tables on stdout; the tests compare this text
  // exactly.
  testing::internal::CaptureStdout();
  VskContext* video = openVideo(path);
  printed = testing::internal::GetCapturedStdout();
  return video;
}

class VideoSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a scratch folder named after itself, so table files from one test never meet
    // another's.
    dir_ = corpus::scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::string source = corpus::video(corpusVideo("h264_bframes.mp4"));
    ASSERT_FALSE(source.empty());
    path_ = dir_ + "/cam0.mp4";
    // The video is copied because opening writes cam0.mp4.skt beside it. The reference md5s come
    // from the source, which has the same bytes.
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

// Reads the fingerprint line, then the three counts, then entries until the first token that is
// not a number. Fields not read keep -1, and dts pass through long long.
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

// ffprobe's view of the video stream: every packet's dts and key flag in file order, and the
// stream's start and duration in its time base.
struct ProbedStream {
  std::vector<long long> dts;
  std::vector<bool> key;
  long long start = 0, duration = -1;
};

// Packet lines look like dts,flags; lines without a comma are skipped, and a K after the comma
// marks a key packet. The prefixes start_pts= and duration_ts= are 10 and 12 characters long.
// duration stays -1 when no line gives it.
ProbedStream probeStream(const std::string& path) {
  ProbedStream p;
  std::istringstream packets(
      corpus::output("ffprobe -v error -select_streams v:0 -show_entries packet=dts,flags "
                     "-of csv=p=0 " +
                     corpus::quote(path)));
  std::string line;
  while (std::getline(packets, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    p.dts.push_back(std::atoll(line.c_str()));
    p.key.push_back(line.find('K', comma) != std::string::npos);
  }
  std::istringstream stream(
      corpus::output("ffprobe -v error -select_streams v:0 -show_entries "
                     "stream=start_pts,duration_ts -of default=nw=1 " +
                     corpus::quote(path)));
  while (std::getline(stream, line)) {
    if (line.rfind("start_pts=", 0) == 0) p.start = std::atoll(line.c_str() + 10);
    if (line.rfind("duration_ts=", 0) == 0) p.duration = std::atoll(line.c_str() + 12);
  }
  return p;
}

// A seek-table file of these counts and entries.
std::string tableFile(const std::string& fingerprint, int numFrames, int completed,
                      const std::vector<SeekEntry>& entries) {
  // The entry count is written as entries.size(), so in a file built here only the entries
  // themselves can be wrong.
  std::string text = fingerprint + "\n" + std::to_string(numFrames) + " " + std::to_string(entries.size()) + " " +
                     std::to_string(completed) + "\n";
  for (const SeekEntry& e : entries)
    text += std::to_string(e.displayIndex) + " " + std::to_string(e.firstPacketDts) + " " +
            std::to_string(e.lastPacketDts) + "\n";
  return text;
}

TEST_F(VideoSource, WritesTheTableFileAndTrustsItNextTime) {
  std::string printed;
  VskContext* first = openPrinting(path_, printed);
  ASSERT_NE(first, nullptr);
  // With no table file yet, the first opening rebuilds the table and stores it.
  EXPECT_EQ(printed, "rebuilding seek table\n");
  const int n = videoFrameCount(first);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, static_cast<int>(reference_.size()));

  // The stored fingerprint, frame count and flag must match the video, and each entry must equal
  // the in-memory table's.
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
  // A table taken from file leaves one picture decoded. Frames are then read last, first, middle
  // and 7, so seeks go both ways through it.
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
  // good is the 32-character fingerprint and a line feed, then body: the counts line, then the
  // entry lines.
  const std::string body = good.substr(33);
  const std::string firstLine = body.substr(0, body.find('\n') + 1);
  const std::string entries = body.substr(firstLine.size());
  // counts holds the true frame count and a space; each case adds its own entry count and flag.
  const std::string counts = std::to_string(n) + " ";

  struct Case {
    const char* what;
    std::string text;
    std::string message;  // printed before "rebuilding seek table\n"
  };
  // A body cut within its last line, and one without entry lines, which cannot hold the entries counted.
  const int numEntries = std::atoi(body.substr(body.find(' ') + 1).c_str());
  const std::string truncated = formatString(
      "stored seek table is malformed: entry %d of %d is not three numbers on a line\n", numEntries - 1, numEntries);
  const std::string missingLines = formatString(
      "stored seek table is malformed: it counts %d entries, more than its %zu bytes can hold\n", numEntries,
      firstLine.size());
  std::string otherFingerprint = fingerprint;
  // Character 5 flips between 0 and 1, giving a fingerprint of the right length that is not the
  // video's.
  otherFingerprint[5] = otherFingerprint[5] == '0' ? '1' : '0';
  // A fingerprint too short for its line is unreadable, 31 characters and a line feed do not
  // match, and 33 are malformed. After a whole fingerprint line, every body fault prints the
  // parser's reason.
  const Case cases[] = {
      {"empty", "", "failed to read stored md5\n"},
      {"short fingerprint", fingerprint.substr(0, 20), "failed to read stored md5\n"},
      {"31 digits", fingerprint.substr(0, 31) + "\n" + body, "stored md5 doesn't match!\n"},
      {"foreign", otherFingerprint + "\n" + body, "stored md5 doesn't match!\n"},
      {"fingerprint only", fingerprint + "\n", "stored seek table is malformed: it holds no table\n"},
      {"fingerprint without its line feed", fingerprint,
       "stored seek table is malformed: it holds nothing after the fingerprint\n"},
      {"33 digits", fingerprint + "0\n" + body,
       "stored seek table is malformed: its fingerprint line is longer than 32 characters\n"},
      {"truncated body", good.substr(0, good.size() - 3), truncated},
      {"missing entry lines", fingerprint + "\n" + firstLine, missingLines},
      {"negative count", fingerprint + "\n" + counts + "-3 1\n" + entries,
       "stored seek table is malformed: it counts -3 entries\n"},
      {"huge count", fingerprint + "\n" + counts + "2000000000 1\n" + entries,
       "stored seek table is malformed: it counts more entries (2000000000) than frames (" + std::to_string(n) +
           ")\n"},
      {"indices not increasing", fingerprint + "\n" + counts + "2 1\n0 1 2\n0 3 4\n",
       "stored seek table is malformed: its picture numbers do not increase (entry 1 is picture 0, after picture "
       "0)\n"},
      {"indices decreasing", fingerprint + "\n" + counts + "3 1\n0 1 2\n4 3 4\n2 5 6\n",
       "stored seek table is malformed: its picture numbers do not increase (entry 2 is picture 2, after picture "
       "4)\n"},
      {"index beyond the frames", fingerprint + "\n" + counts + "1 1\n" + std::to_string(n) + " 1 2\n",
       "stored seek table is malformed: entry 0 is picture " + std::to_string(n) + ", beyond its " +
           std::to_string(n) + " frames\n"},
      {"garbage", fingerprint + "\nnot a table\n",
       "stored seek table is malformed: its first line is not a frame count, an entry count and a completion "
       "flag\n"},
  };
  std::vector<Case> rows(std::begin(cases), std::end(cases));

  // Tables whose entries cannot be this video's key frames, made from its true table: counts and
  // syntax stay valid, only what the entries say is wrong. ffprobe's packets are the measure of
  // where the stream begins and ends.
  const StoredTable truth = readStored(path_ + ".skt");
  const ProbedStream probed = probeStream(path_);
  ASSERT_GE(truth.entries.size(), 4u);
  ASSERT_FALSE(probed.dts.empty());
  ASSERT_GT(probed.duration, 0);
  // The true table is what ffprobe sees: picture 0 jumps to the first packet, every later key frame
  // to the packet just before a key packet, and every time stamp is a packet's.
  EXPECT_EQ(truth.entries[0].displayIndex, 0);
  EXPECT_EQ(truth.entries[0].firstPacketDts, probed.dts.front());
  for (size_t i = 0; i < truth.entries.size(); ++i) {
    const SeekEntry& e = truth.entries[i];
    const auto jump = std::find(probed.dts.begin(), probed.dts.end(), e.firstPacketDts);
    ASSERT_NE(jump, probed.dts.end()) << i;
    // next is the index, in file order, of the packet after the jump target.
    const size_t next = static_cast<size_t>(jump - probed.dts.begin()) + 1;
    if (i > 0) {
      EXPECT_TRUE(next < probed.key.size() && probed.key[next]) << i;
    }
    EXPECT_NE(std::find(probed.dts.begin(), probed.dts.end(), e.lastPacketDts), probed.dts.end()) << i;
  }
  // frameTicks is the dts step between the first two packets, used to put picture 0 one step
  // early. end is start plus duration in the stream's time base.
  const long long frameTicks = probed.dts[1] - probed.dts[0];
  const long long end = probed.start + probed.duration;
  // The last packet lies before end, so the video's own table has no time stamp at or past end.
  ASSERT_LT(probed.dts.back(), end);
  const std::string wrongFirst =
      "stored seek table does not belong to the video: its first entry is not the video's "
      "picture 0\n";
  const std::string notIncreasing = "stored seek table does not belong to the video: its time stamps do not increase\n";
  const std::string pastTheEnd =
      "stored seek table does not belong to the video: its time stamps lie beyond the end of the video\n";
  struct Forgery {
    const char* what;
    std::function<void(std::vector<SeekEntry>&)> change;
    std::string message;
  };
  // Four refusals cover the forgeries: a first entry that is not picture 0 at the first packet,
  // and time stamps that do not strictly increase (swapped, equal, or one tick before the previous
  // key's). The others are a jump after the entry's own key packet, and time stamps at or past
  // end, so a dts equal to end is refused.
  const Forgery forgeries[] = {
      {"first key frame left out", [](std::vector<SeekEntry>& e) { e.erase(e.begin()); }, wrongFirst},
      {"first entry relabelled as picture 1", [](std::vector<SeekEntry>& e) { e[0].displayIndex = 1; }, wrongFirst},
      {"picture 0 jumping before the first packet",
       [&](std::vector<SeekEntry>& e) { e[0].firstPacketDts = probed.dts.front() - frameTicks; }, wrongFirst},
      {"picture 0 with the time stamps of the second key frame",
       [](std::vector<SeekEntry>& e) {
         e[0].firstPacketDts = e[1].firstPacketDts;
         e[0].lastPacketDts = e[1].lastPacketDts;
       },
       wrongFirst},
      {"two key frames' time stamps swapped",
       [](std::vector<SeekEntry>& e) {
         std::swap(e[1].firstPacketDts, e[2].firstPacketDts);
         std::swap(e[1].lastPacketDts, e[2].lastPacketDts);
       },
       notIncreasing},
      {"a key frame's time stamps repeated",
       [](std::vector<SeekEntry>& e) {
         e[2].firstPacketDts = e[1].firstPacketDts;
         e[2].lastPacketDts = e[1].lastPacketDts;
       },
       notIncreasing},
      {"a jump position before the previous key frame's",
       [](std::vector<SeekEntry>& e) { e[2].firstPacketDts = e[1].firstPacketDts - 1; }, notIncreasing},
      {"a key frame that jumps to a time after its own packet",
       [](std::vector<SeekEntry>& e) { e[2].firstPacketDts = e[2].lastPacketDts + 1; },
       "stored seek table does not belong to the video: an entry jumps to a time after its own key frame\n"},
      {"the last key frame a whole video beyond the end",
       [&](std::vector<SeekEntry>& e) {
         e.back().firstPacketDts += probed.duration;
         e.back().lastPacketDts += probed.duration;
       },
       pastTheEnd},
      {"the last key frame at the stream's end", [&](std::vector<SeekEntry>& e) { e.back().lastPacketDts = end; },
       pastTheEnd},
  };
  for (const Forgery& f : forgeries) {
    // Each forgery starts from a fresh copy of the true entries, so the changes never stack.
    std::vector<SeekEntry> entries = truth.entries;
    f.change(entries);
    // The true frame count and a flag of 1 keep counts and syntax valid, so only the forged
    // entries cause the refusal.
    rows.push_back(Case{f.what, tableFile(fingerprint, truth.numFrames, 1, entries), f.message});
  }

  // Each refused file must be replaced by one byte-identical to good, and frame n - 2 must match
  // the reference.
  for (const Case& c : rows) {
    writeText(path_ + ".skt", c.text);
    VskContext* reopened = openPrinting(path_, printed);
    ASSERT_NE(reopened, nullptr) << c.what;
    EXPECT_EQ(printed, c.message + "rebuilding seek table\n") << c.what;
    EXPECT_EQ(videoFrameCount(reopened), n) << c.what;
    EXPECT_EQ(readFile(path_ + ".skt"), good) << c.what;
    Array2D<RGB8> image(videoWidth(reopened), videoHeight(reopened));
    ASSERT_TRUE(readVideoFrame(reopened, n - 2, image)) << c.what;
    EXPECT_EQ(corpus::md5Of(reinterpret_cast<const uint8_t*>(image.ptr), image.size() * 3u), reference_[n - 2]);
    closeVideo(reopened);
  }
}

// The table that a first opening writes is trusted by the next one, for containers and codecs of
// every kind in the corpus (B-frames with negative time stamps, open GOPs, all-intra, no stream
// duration in Matroska), and for MP4s whose edit list ends the stream before its last packets (the
// table records key frames up to the last packet read, past the stream's duration).
TEST(VideoSourceCorpus, EveryVideosOwnTableIsTrustedNextTime) {
  const std::string dir = corpus::scratchFolder("own_tables");
  std::vector<std::pair<std::string, std::string>> sources;  // file name, corpus path
  for (const corpus::Video& v : corpus::videos()) sources.emplace_back(v.name, corpus::video(v));
  // Two MP4s trimmed at 2.0 and 2.4 seconds are added, each stored under the last part of its
  // path.
  for (double seconds : {2.0, 2.4}) {
    const std::string trimmed = corpus::endTrimmedMp4(seconds);
    sources.emplace_back(trimmed.substr(trimmed.rfind('/') + 1), trimmed);
  }
  for (const auto& [name, source] : sources) {
    ASSERT_FALSE(source.empty()) << name;
    const std::string path = dir + "/" + name;
    ASSERT_EQ(corpus::run("cp " + corpus::quote(source) + " " + corpus::quote(path)), 0) << name;
    std::string printed;
    VskContext* first = openPrinting(path, printed);
    ASSERT_NE(first, nullptr) << name;
    EXPECT_EQ(printed, "rebuilding seek table\n") << name;
    // seek_table_copy gives the test its own entries. They outlive the first context and are
    // released through owned at the end of the iteration.
    const SeekTable built = seek_table_copy(vsk_copy_seek_table(first));
    closeVideo(first);
    VskContext* second = openPrinting(path, printed);
    ASSERT_NE(second, nullptr) << name;
    EXPECT_EQ(printed, "") << name;
    // The second opening must take the table from file, decoding one picture, with entries equal
    // to those built.
    EXPECT_EQ(second->decodedPictures, 1) << name;
    SeekTable trusted = vsk_copy_seek_table(second);
    EXPECT_EQ(seek_tables_equal(trusted, built), 1) << name;
    closeVideo(second);
    SeekTable owned = built;
    seek_table_release(owned);
  }
  corpus::run("rm -rf " + corpus::quote(dir));
}

// A table of the video's fingerprint whose first key frame is picture 50, with positions that are
// not the video's: believed, it would leave frames 0 to 49 unreachable (each seek there failing, the
// previous picture staying), so frame 10 would show frame 60.
TEST(VideoSourceCorpus, TableStartingAtPicture50IsRebuilt) {
  const std::string dir = corpus::scratchFolder("picture_50");
  const std::string source = corpus::video(corpusVideo("h264_opengop.mp4"));
  ASSERT_FALSE(source.empty());
  const std::vector<std::string> reference = corpus::referenceMd5s(source);
  const std::string path = dir + "/cam1.mp4";
  ASSERT_EQ(corpus::run("cp " + corpus::quote(source) + " " + corpus::quote(path)), 0);
  std::string printed;
  VskContext* video = openPrinting(path, printed);
  ASSERT_NE(video, nullptr);
  const int n = videoFrameCount(video);
  // The forged table must therefore be refused for its first entry, not for its counts.
  ASSERT_GE(n, 97);  // the forged count is one this video could hold
  closeVideo(video);
  const std::string good = readFile(path + ".skt");

  // Two entries, at pictures 50 and 90, under the video's own fingerprint.
  writeText(path + ".skt", videoFingerprint(path) + "\n97 2 1\n50 30208 32256\n90 45568 47616\n");
  video = openPrinting(path, printed);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(printed,
            "stored seek table does not belong to the video: its first entry is not the video's picture 0\n"
            "rebuilding seek table\n");
  EXPECT_EQ(readFile(path + ".skt"), good);
  Array2D<RGB8> image(videoWidth(video), videoHeight(video));
  // Frame 60 comes first, so the next read goes backward to 10. Frames 0 and 49 test both ends of
  // the stretch a table starting at 50 would leave unreachable.
  for (int i : {60, 10, 0, 49, 90}) {
    ASSERT_TRUE(readVideoFrame(video, i, image)) << i;
    EXPECT_EQ(corpus::md5Of(reinterpret_cast<const uint8_t*>(image.ptr), image.size() * 3u), reference[i]) << i;
  }
  closeVideo(video);
  corpus::run("rm -rf " + corpus::quote(dir));
}

TEST_F(VideoSource, TableFileThatCannotBeWrittenIsReportedAndSkipped) {
  // A directory at the table's path makes both reading and storing the table fail.
  ASSERT_EQ(mkdir((path_ + ".skt").c_str(), 0777), 0);
  std::string printed;
  VskContext* video = openPrinting(path_, printed);
  ASSERT_NE(video, nullptr);
  const std::string refused = path_ + ".skt is a directory, not a regular file\n";
  // The refusal is printed when the file is checked and again after storing fails. The video still
  // opens with a table rebuilt in memory.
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
  // Every pixel is set to 1, 2, 3, so a check that each pixel's channels sum to 6 shows whether a
  // refused read wrote into the image.
  for (int i = 0; i < image.size(); ++i) image[i] = RGB8(1, 2, 3);
  // n is one past the last frame, so n, n + 10 and -1 are out of range; a width one larger than
  // the video's is refused as well.
  for (int i : {n, n + 10, -1}) {
    EXPECT_FALSE(readVideoFrame(video, i, image)) << i;
  }
  Array2D<RGB8> wrongSize(videoWidth(video) + 1, videoHeight(video));
  EXPECT_FALSE(readVideoFrame(video, 0, wrongSize));
  for (int i = 0; i < image.size(); ++i) ASSERT_EQ(image[i][0] + image[i][1] + image[i][2], 6) << "unchanged";
  // Then every frame in order must match the reference.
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
  // The six threads' printing interleaves, so stdout is captured and discarded.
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
  // An init count of 1 after six simultaneous opens means the shared set-up ran once.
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
  // Duration is 10^7 / rate truncated, and the rate is recomputed from it. 25 fps gives exactly
  // 400000, and 10^7 / 333333 = 30.00003. 30000/1001 fps gives 333666.67, truncated to 333666, a
  // rate of 29.970089.
  const Case cases[] = {{"h264_bframes.mp4", 400000, 25.0f},      {"h264_bframes.mkv", 400000, 25.0f},
                        {"mpeg4_bframes.avi", 333333, 30.00003f}, {"mjpeg.avi", 333666, 29.970089f},
                        {"h264_opengop.mp4", 166666, 60.00024f},  {"hevc.mp4", 333333, 30.00003f}};
  for (const Case& c : cases) {
    VskContext* ctx = nullptr;
    ASSERT_EQ(vsk_open(&ctx, corpus::video(corpusVideo(c.video)).c_str()), vsk_success) << c.video;
    EXPECT_EQ(videoFrameDuration(ctx), c.duration) << c.video;
    // A relative tolerance of 2e-7 is near float precision, so the truncation's effect on the rate
    // is what gets checked.
    EXPECT_NEAR(videoFrameRate(ctx), c.rate, c.rate * 2e-7) << c.video;
    // Each of these corpus videos is 96 by 64.
    EXPECT_EQ(videoWidth(ctx), 96);
    EXPECT_EQ(videoHeight(ctx), 64);
    vsk_close_video(ctx);
  }
}

TEST(VideoFrameRate, MissingRateFallsBackToTheAverage) {
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, corpus::video(corpusVideo("h264_bframes.mp4")).c_str()), vsk_success);
  AVStream* stream = ctx->formatContext->streams[ctx->streamIndex];
  // An r_frame_rate of 0/0 falls back to avg_frame_rate, so 30000/1001 gives 333666 as above.
  stream->r_frame_rate = AVRational{0, 0};
  stream->avg_frame_rate = AVRational{30000, 1001};
  EXPECT_EQ(videoFrameDuration(ctx), 333666u);
  stream->avg_frame_rate = AVRational{0, 0};
  // With both rates at 0/0, duration and rate are 0; a zero denominator in r_frame_rate, as in
  // 1/0, also gives duration 0.
  EXPECT_EQ(videoFrameDuration(ctx), 0u);
  EXPECT_EQ(videoFrameRate(ctx), 0.0f);
  stream->r_frame_rate = AVRational{1, 0};
  EXPECT_EQ(videoFrameDuration(ctx), 0u);
  vsk_close_video(ctx);
}

}  // namespace
