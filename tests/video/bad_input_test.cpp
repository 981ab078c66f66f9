/*
 * Checks that the video layer refuses bad files and bad calls in a controlled way. For each bad
 * file it expects a given error code, an exact " ===> videoseek: " line on standard output, a null
 * context, and no ".skt" file beside the video. Further tests cover error names, a null context
 * passed to every call, seek tables that do not match their file, a truncated file, and advancing
 * past the last frame. Bad files are built once in the shared corpus folder through
 * corpus::makeOnce, so later runs reuse them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/video/corpus.h"
#include "tracker/video/video_source.h"
#include "tracker/video/videoseek.h"

namespace {

// Reads the whole file in binary mode into a byte vector.
std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A name not in the corpus falls back to the first corpus entry, so a misspelt name gives
// h264_bframes.mp4 instead of failing.
const corpus::Video& corpusVideo(const std::string& name) {
  for (const corpus::Video& v : corpus::videos()) {
    if (name == v.name) return v;
  }
  return corpus::videos().front();
}

// The bad inputs, made once in the corpus folder.
std::string audioOnly() {
  const std::string path = corpus::path("audio_only.mp4");
  // One second of AAC audio in an MP4 container, so the file has no video stream at all. makeOnce
  // keeps the file only when ffmpeg exits with status 0.
  corpus::makeOnce(path, [](const std::string& temporary) {
    return corpus::run(
               "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 "
               "-c:a aac -f mp4 " +
               corpus::quote(temporary)) == 0;
  });
  return path;
}

std::string randomBytes() {
  const std::string path = corpus::path("random_bytes.mp4");
  corpus::makeOnce(path, [](const std::string& temporary) {
    // The linear congruential generator always starts from 1, so every run writes the same 64 KiB.
    // The first state is 1015568748, and its top byte gives 60.
    std::vector<char> bytes(65536);
    uint32_t state = 1;
    for (char& b : bytes) {
      state = state * 1664525u + 1013904223u;
      // Only the top 8 bits of the state are kept, because the low bits of this generator repeat
      // with a short period.
      b = static_cast<char>(state >> 24);
    }
    writeFile(temporary, bytes);
    return true;
  });
  return path;
}

// An MJPEG AVI whose codec fourcc (stream header and bitmap header) is one no decoder knows.
std::string unknownCodec() {
  const std::string path = corpus::path("unknown_codec.avi");
  const std::string source = corpus::video(corpusVideo("mjpeg.avi"));
  corpus::makeOnce(path, [&](const std::string& temporary) {
    std::vector<char> bytes = readFile(source);
    int patched = 0;
    // Scans only the first 4096 bytes, where the headers sit, with a window of 4 bytes that stays
    // inside the buffer. The file counts as made only if exactly two "MJPG" occurrences were
    // replaced.
    for (size_t i = 0; i + 4 <= bytes.size() && i < 4096; ++i) {
      if (std::string(&bytes[i], 4) == "MJPG") {
        bytes[i] = 'Q', bytes[i + 1] = 'Z', bytes[i + 2] = 'X', bytes[i + 3] = 'V';
        ++patched;
      }
    }
    writeFile(temporary, bytes);
    return patched == 2;
  });
  return path;
}

// `what` names the test instance, `make` builds the file and returns its path, and `code` and
// `message` are the expected error code and the printed text after the prefix.
struct BadInput {
  const char* what;
  std::string (*make)();
  int code;
  const char* message;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.what; }

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, GiveTheirErrorAndNoContext) {
  const BadInput& bad = GetParam();
  const std::string path = bad.make();
  // Starts non-null, pointing at itself, so the later check proves that vsk_open wrote nullptr on
  // failure. The test never dereferences it.
  VskContext* ctx = reinterpret_cast<VskContext*>(&ctx);  // must be cleared
  testing::internal::CaptureStdout();
  const int code = vsk_open(&ctx, path.c_str());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, bad.code) << vsk_error_name(code);
  EXPECT_EQ(ctx, nullptr);
  // The message must appear with the exact prefix and a newline at the end.
  EXPECT_NE(printed.find(std::string(" ===> videoseek: ") + bad.message + "\n"), std::string::npos) << printed;

  testing::internal::CaptureStdout();
  // The higher-level openVideo must also fail on the same file, print no "rebuilding", and leave
  // no seek-table file next to the video.
  EXPECT_EQ(openVideo(path), nullptr);
  const std::string sourcePrinted = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sourcePrinted.find("rebuilding"), std::string::npos);
  EXPECT_FALSE(corpus::exists(path + ".skt"));
}

// This path is never created.
std::string missingFile() { return corpus::folder() + "/no_such_video.mp4"; }

// Each instance is named after `what`, for example
// Files/BadInputs.GiveTheirErrorAndNoContext/audio_only.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInputs,
    ::testing::Values(BadInput{"audio_only", audioOnly, vsk_unsupported_format, "failure to find a video stream"},
                      BadInput{"random_bytes", randomBytes, vsk_unsupported_format, "failure to open file"},
                      BadInput{"unknown_codec", unknownCodec, vsk_unsupported_codec,
                               "failed to find correct video codec"},
                      BadInput{"missing", missingFile, vsk_unsupported_format, "failure to open file"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.what); });

TEST(VideoLayer, ErrorNames) {
  const char* names[] = {"vsk_success",
                         "vsk_failure",
                         "vsk_invalid_argument",
                         "vsk_out_of_memory",
                         "vsk_unsupported_format",
                         "vsk_unsupported_codec",
                         "vsk_no_more_frames",
                         "vsk_decoding_error",
                         "vsk_seek_error"};
  // Each code equals its index in `names`; for example, 4 gives "vsk_unsupported_format". Negative
  // and out-of-range codes share one fixed text.
  for (int code = 0; code <= 8; ++code) EXPECT_STREQ(vsk_error_name(code), names[code]);
  for (int code : {-1, 9, 1000}) EXPECT_STREQ(vsk_error_name(code), "not a valid error code");
}

TEST(VideoLayer, NullContextIsAnErrorEverywhere) {
  // Standard output is captured across all the calls, because the three messages checked at the
  // end are printed by different calls.
  testing::internal::CaptureStdout();
  EXPECT_EQ(vsk_open(nullptr, "x.mp4"), vsk_invalid_argument);
  EXPECT_EQ(vsk_close_video(nullptr), vsk_invalid_argument);
  EXPECT_EQ(vsk_advance(nullptr), vsk_invalid_argument);
  EXPECT_EQ(vsk_has_frame(nullptr), 0);
  EXPECT_EQ(vsk_get_frame_index(nullptr), vsk_invalid_argument);
  EXPECT_EQ(get_frame_count(nullptr), -1);
  EXPECT_EQ(vsk_complete_seek_table(nullptr), vsk_invalid_argument);
  EXPECT_EQ(vsk_seek_to_frame(nullptr, 3), vsk_invalid_argument);
  EXPECT_EQ(vsk_seek_keyframe(nullptr, 3, 0), vsk_invalid_argument);
  EXPECT_EQ(vsk_convert_to_rgb(nullptr), vsk_invalid_argument);
  uint8_t pixel[16];
  EXPECT_EQ(vsk_copy_rgb_frame(nullptr, pixel), vsk_invalid_argument);
  EXPECT_EQ(vsk_set_seek_table(nullptr, SeekTable()), vsk_invalid_argument);
  EXPECT_EQ(vsk_table_frame_count(nullptr), -1);
  VskImage image;
  EXPECT_EQ(vsk_get_rgb_image(nullptr, &image), vsk_invalid_argument);
  EXPECT_EQ(vsk_copy_yuv_frame(nullptr, pixel, pixel, pixel), vsk_invalid_argument);
  // Copying from a null context gives no entries and a frame count of -1.
  const SeekTable empty = vsk_copy_seek_table(nullptr);
  EXPECT_EQ(empty.entries, nullptr);
  EXPECT_EQ(empty.numFrames, -1);
  Array2D<RGB8> image2(4, 4);
  EXPECT_EQ(videoFrameCount(nullptr), 0);
  EXPECT_EQ(videoWidth(nullptr), 0);
  EXPECT_FALSE(readVideoFrame(nullptr, 0, image2));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" ===> videoseek: NULL context pointer provided\n"), std::string::npos);
  EXPECT_NE(printed.find(" ===> videoseek: NULL or invalid context\n"), std::string::npos);
  EXPECT_NE(printed.find(" ===> videoseek: invalid or unopened context\n"), std::string::npos);
}

// A table that does not fit the file (as from a stale seek-table file): a key frame's picture is
// never reached, or lies beyond the end of the stream. The seek ends with an error instead of
// hanging or reporting another picture, and the next seek lands right.
TEST(VideoLayer, TableThatDoesNotFitTheFileGivesSeekErrors) {
  const std::string path = corpus::video(corpusVideo("h264_bframes.mp4"));
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, path.c_str()), vsk_success);
  const int n = get_frame_count(ctx);
  std::vector<std::string> md5s;
  // Exact seeks with the table built at open record the reference MD5 of every picture by display
  // index.
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(vsk_seek_to_frame(ctx, i), vsk_success);
    md5s.push_back(corpus::pictureMd5(ctx));
  }
  const SeekTable good = seek_table_copy(vsk_copy_seek_table(ctx));
  // At least four entries guarantee that e = numEntries - 2 is at least 2.
  ASSERT_GE(good.numEntries, 4);

  struct Case {
    const char* what;
    int64_t lastDtsShift;
  };
  // A shift of 1 makes the entry's last DTS fall between packet timestamps, and a shift of 2^40
  // puts it past the end of the stream.
  for (const Case& c : {Case{"dts between packets", 1}, Case{"dts beyond the end", int64_t(1) << 40}}) {
    SeekTable bad = seek_table_copy(good);
    const int e = bad.numEntries - 2;
    bad.entries[e].lastPacketDts += c.lastDtsShift;
    ASSERT_EQ(vsk_set_seek_table(ctx, bad), vsk_success);
    // The target is the picture just after the changed key frame; for example, if entry e has
    // displayIndex 48, the seek goes to 49.
    const int target = bad.entries[e].displayIndex + 1;
    // Starting from frame 0 makes the seek to the target go through the changed entry.
    ASSERT_EQ(vsk_seek_to_frame(ctx, 0), vsk_success);
    testing::internal::CaptureStdout();
    const int code = vsk_seek_to_frame(ctx, target);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, vsk_seek_error) << c.what << "\n" << printed;
    EXPECT_NE(vsk_get_frame_index(ctx), target) << c.what;
    // Another picture is not handed out as the current one.
    uint8_t* rgb = new uint8_t[static_cast<size_t>(ctx->width) * ctx->height * 3];
    testing::internal::CaptureStdout();
    // After the failed seek, no picture may be copied out as the current one.
    EXPECT_NE(vsk_copy_rgb_frame(ctx, rgb), vsk_success) << c.what;
    testing::internal::GetCapturedStdout();
    delete[] rgb;
    // Frame 2 lies in an earlier entry, so this seek and its MD5 show that the context recovers
    // from the error.
    ASSERT_EQ(vsk_seek_to_frame(ctx, 2), vsk_success) << c.what;
    EXPECT_EQ(corpus::pictureMd5(ctx), md5s[2]) << c.what;
    seek_table_release(bad);
  }
  // `restored` is a struct copy that shares `good`'s entries. Those entries are released through
  // `owned` only after the last seek.
  SeekTable restored = good;
  EXPECT_EQ(vsk_set_seek_table(ctx, restored), vsk_success);
  ASSERT_EQ(vsk_seek_to_frame(ctx, n - 3), vsk_success);
  EXPECT_EQ(corpus::pictureMd5(ctx), md5s[n - 3]);
  SeekTable owned = good;
  seek_table_release(owned);
  vsk_close_video(ctx);
}

// A video cut in the middle of its data: every picture that can be reached is the right one, and
// whatever cannot be reached is an error.
TEST(VideoLayer, TruncatedVideoDecodesWhatItHolds) {
  const std::string full = corpus::video(corpusVideo("h264_bframes.mkv"));
  const std::string cut = corpus::path("truncated.mkv");
  corpus::makeOnce(cut, [&](const std::string& temporary) {
    std::vector<char> bytes = readFile(full);
    // Keeps the first 5/8 of the bytes; a 100000-byte file would be cut to 62500.
    bytes.resize(bytes.size() * 5 / 8);
    writeFile(temporary, bytes);
    return true;
  });
  VskContext* whole = nullptr;
  ASSERT_EQ(vsk_open(&whole, full.c_str()), vsk_success);
  const int n = get_frame_count(whole);
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, cut.c_str()), vsk_success);
  const int m = get_frame_count(ctx);
  EXPECT_GT(m, 0);
  EXPECT_LT(m, n);
  // Walking downward from m + 1 makes every seek after the first go backwards. Indices m and m + 1
  // lie past the held pictures and must fail; every lower index must match the picture of the
  // uncut file.
  for (int i = m + 1; i >= 0; --i) {
    testing::internal::CaptureStdout();
    const int code = vsk_seek_to_frame(ctx, i);
    testing::internal::GetCapturedStdout();
    if (i >= m) {
      EXPECT_EQ(code, vsk_seek_error) << i;
      continue;
    }
    ASSERT_EQ(code, vsk_success) << i;
    ASSERT_EQ(vsk_seek_to_frame(whole, i), vsk_success);
    EXPECT_EQ(corpus::pictureMd5(ctx), corpus::pictureMd5(whole)) << i;
  }
  vsk_close_video(ctx);
  vsk_close_video(whole);
}

TEST(VideoLayer, AdvanceAtTheEndChangesNothing) {
  const std::string path = corpus::video(corpusVideo("mjpeg.avi"));
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, path.c_str()), vsk_success);
  EXPECT_EQ(vsk_get_frame_index(ctx), 0);
  // Right after open, the table holds one entry at display index 0 that starts at the stream's
  // first DTS.
  ASSERT_EQ(ctx->seekTable.numEntries, 1);
  EXPECT_EQ(ctx->seekTable.entries[0].displayIndex, 0);
  EXPECT_EQ(ctx->seekTable.entries[0].firstPacketDts, ctx->firstDts);
  // Counts the picture present after open, then one more each time an advance leaves a picture.
  int pictures = 1;
  while (vsk_has_frame(ctx)) {
    ASSERT_EQ(vsk_advance(ctx), vsk_success);
    if (vsk_has_frame(ctx)) ++pictures;
  }
  EXPECT_EQ(ctx->seekTable.completed, 1);
  // After the last picture the index is one past it; for example, 60 pictures numbered 0 to 59
  // leave the index at 60, and the table now counts them all.
  EXPECT_EQ(vsk_get_frame_index(ctx), pictures);
  EXPECT_EQ(vsk_table_frame_count(ctx), pictures);
  testing::internal::CaptureStdout();
  // Advancing again still returns success but only prints a " ---- " notice; the index stays put
  // and no picture can be copied.
  EXPECT_EQ(vsk_advance(ctx), vsk_success);
  uint8_t pixel[3];
  EXPECT_EQ(vsk_copy_rgb_frame(ctx, pixel), vsk_no_more_frames);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" ---- videoseek: tried to advance after end of frames\n"), std::string::npos);
  EXPECT_NE(printed.find(" ===> videoseek: no frame available for extraction\n"), std::string::npos);
  EXPECT_EQ(vsk_get_frame_index(ctx), pictures);
  vsk_close_video(ctx);
}

}  // namespace
