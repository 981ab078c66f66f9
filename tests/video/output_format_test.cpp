/*
 * Checks the pictures the vsk_ calls return in each output format, against each other and against
 * ffmpeg, and checks that counting frames leaves the context where it was. pictureIn sets the
 * process-wide pixel format, opens a corpus video, seeks to picture 3 and returns its image, whose
 * pixels the caller frees with std::free. It then sets format 2 again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/video/corpus.h"
#include "tracker/video/videoseek.h"

namespace {

std::string corpusPath(const std::string& name) {
  for (const corpus::Video& v : corpus::videos()) {
    if (name == v.name) return corpus::video(v);
  }
  return "";
}

// Picture 3 in the output format given by code, read with vsk_get_rgb_image.
VskImage pictureIn(int code, const std::string& path) {
  // The format is set without a context, so it holds for every later read. Setting 2 again at the
  // end keeps other tests on the 3-bytes-a-pixel layout.
  vsk_set_pixel_format(code);
  VskContext* ctx = nullptr;
  VskImage image;
  if (vsk_open(&ctx, path.c_str()) == vsk_success && vsk_seek_to_frame(ctx, 3) == vsk_success) {
    EXPECT_EQ(vsk_get_rgb_image(ctx, &image), vsk_success) << code;
  }
  vsk_close_video(ctx);
  vsk_set_pixel_format(2);
  return image;
}

TEST(OutputFormats, PackedFormatsHoldTheSamePixels) {
  const std::string path = corpusPath("h264_bframes.mp4");
  const VskImage rgb = pictureIn(2, path);
  ASSERT_NE(rgb.pixels, nullptr);
  EXPECT_EQ(rgb.format, 2);
  EXPECT_EQ(rgb.bytesPerRow, 3 * rgb.width);
  const VskImage bgr = pictureIn(3, path);
  const VskImage abgr = pictureIn(4, path);
  const VskImage argb = pictureIn(5, path);
  ASSERT_NE(bgr.pixels, nullptr);
  ASSERT_NE(abgr.pixels, nullptr);
  ASSERT_NE(argb.pixels, nullptr);
  EXPECT_EQ(bgr.format, 3);
  // Requesting code 4 gives an image that reports format 5, and code 5 gives one that reports 4.
  // The loop below checks which byte order each buffer holds.
  EXPECT_EQ(abgr.format, 5);
  EXPECT_EQ(argb.format, 4);
  EXPECT_EQ(abgr.bytesPerRow, 4 * rgb.width);
  const int n = rgb.width * rgb.height;
  // swscale's 32-bit writers round a little differently from its 24-bit ones: channels are compared
  // by order, within 2 levels, with opaque alpha.
  auto near = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
  int mismatches[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = rgb.pixels + 3 * i;
    const uint8_t* b = bgr.pixels + 3 * i;
    const uint8_t* q = abgr.pixels + 4 * i;
    const uint8_t* r = argb.pixels + 4 * i;
    // The 3-byte swapped buffer must match exactly, with its first and third bytes exchanged. Each
    // 4-byte buffer starts with alpha 255, then the colours in reversed or same order.
    mismatches[0] += !(b[0] == p[2] && b[1] == p[1] && b[2] == p[0]);
    mismatches[1] += !(q[0] == 255 && near(q[1], p[2]) && near(q[2], p[1]) && near(q[3], p[0]));
    mismatches[2] += !(r[0] == 255 && near(r[1], p[0]) && near(r[2], p[1]) && near(r[3], p[2]));
  }
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
  EXPECT_EQ(mismatches[2], 0);
  const VskImage gray = pictureIn(1, path);
  // Code 1 comes back with no row stride and format 0, in line with vsk_bytes_per_row(1, 100)
  // returning 0.
  EXPECT_EQ(gray.bytesPerRow, 0);
  EXPECT_EQ(gray.format, 0);
  for (const VskImage& image : {rgb, bgr, abgr, argb, gray}) std::free(image.pixels);
}

TEST(OutputFormats, BytesPerRow) {
  // Row sizes for a 100-pixel row, indexed by code: 300 is 3 bytes a pixel, 400 is 4, 200 is 2,
  // and code 6 gives 150, 1.5 bytes a pixel.
  const int expected[] = {300, 0, 300, 300, 400, 400, 150, 200, 200, 200, 300, 300};
  for (int code = 0; code <= 11; ++code) EXPECT_EQ(vsk_bytes_per_row(code, 100), expected[code]) << code;
}

// The planes of every picture against ffmpeg's own decode to yuv420p (planes packed one after another).
TEST(OutputFormats, YuvPlanesMatchFfmpeg) {
  const std::string path = corpusPath("h264_bframes.mkv");
  const std::vector<std::string> reference =
      corpus::parseFrameMd5(corpus::output("ffmpeg -nostdin -hide_banner -loglevel error -i " + corpus::quote(path) +
                                           " -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -"));
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, path.c_str()), vsk_success);
  // One buffer holds Y, then U at luma and V at luma * 5 / 4, the layout framemd5 hashes. For
  // 96x64, luma is 6144, V starts at 7680 and the total is 9216 bytes.
  const size_t luma = static_cast<size_t>(ctx->width) * ctx->height;
  std::vector<uint8_t> planes(luma * 3 / 2);
  size_t i = 0;
  for (; vsk_has_frame(ctx) && i < reference.size(); ++i) {
    ASSERT_EQ(vsk_copy_yuv_frame(ctx, planes.data(), planes.data() + luma, planes.data() + luma * 5 / 4), vsk_success);
    EXPECT_EQ(corpus::md5Of(planes.data(), planes.size()), reference[i]) << i;
    vsk_advance(ctx);
  }
  EXPECT_GT(i, 60u);
  vsk_close_video(ctx);

  ASSERT_EQ(vsk_open(&ctx, corpusPath("mjpeg.avi").c_str()), vsk_success);
  // The MJPEG video decodes to yuvj420p, which this call refuses.
  EXPECT_EQ(vsk_copy_yuv_frame(ctx, planes.data(), planes.data(), planes.data()), vsk_failure) << "yuvj420p";
  vsk_close_video(ctx);
}

TEST(FrameCount, ReturnsToThePictureItWasCalledAt) {
  VskContext* ctx = nullptr;
  ASSERT_EQ(vsk_open(&ctx, corpusPath("hevc.mp4").c_str()), vsk_success);
  for (int i = 0; i < 5; ++i) vsk_advance(ctx);
  const std::string before = corpus::pictureMd5(ctx);
  // The table holds no count until get_frame_count builds it. Afterwards it holds the same count,
  // and the context is back at picture 5 with the same picture.
  EXPECT_EQ(vsk_table_frame_count(ctx), -1);
  const int n = get_frame_count(ctx);
  EXPECT_GT(n, 40);
  EXPECT_EQ(vsk_table_frame_count(ctx), n);
  EXPECT_EQ(vsk_get_frame_index(ctx), 5);
  EXPECT_EQ(corpus::pictureMd5(ctx), before);
  const int64_t decoded = ctx->decodedPictures;
  EXPECT_EQ(get_frame_count(ctx), n);
  EXPECT_EQ(ctx->decodedPictures, decoded) << "a completed table answers without decoding";
  vsk_close_video(ctx);
}

}  // namespace
