/*
 * Checks that processFrame turns decoded camera video into the same frames the synthetic scene
 * renders directly. Suite set-up renders the posed blobs of a short animation for each camera and
 * encodes them with ffmpeg. Each test opens the videos, calls processFrame for chosen frame
 * numbers, and compares every image, mask, image blob, overlap sum and projection with
 * scene::renderFrames or with an earlier result. The worker count is global, so the test that
 * changes it sets it back to two.
 */
#include "tracker/imaging/process_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/worker_pool.h"
#include "synthetic_scene.h"
#include "tests/common/temp_dir.h"

namespace {

// 160x120 is also written literally into the ffmpeg command, so changing kWidth or kHeight needs
// that string changed too; kFrames bounds the frame numbers the videos hold, 0 to 3.
constexpr int kWidth = 160, kHeight = 120, kFrames = 4, kCameras = 2;

// Each camera's video of the body moving sideways frame by frame, encoded losslessly with the
// ffmpeg program into a private temporary folder.
class ProcessFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    worker_pool_set_threads(2);
    initBackgroundLut();  // as start-up does before any frame
    body = new SampleBody(makeSampleBody());
    model = new SkinnedModel(scene::sampleModel(*body));
    blobs = new BlobModel(scene::clusteredBlobs(*body, 60));
    cameras = new std::vector<Camera>(scene::ringCameras(kCameras, kWidth, kHeight));
    animation = new Animation;
    for (int f = 0; f < kFrames; ++f) {
      Pose<float> p = scene::walkingPose();
      // Each frame moves the walking pose 5 cm further along x, so frames 1 and 2 differ and
      // decoding the wrong frame shows up in the comparison.
      p.translation[0] += 0.05f * f;
      animation->push_back(p);
    }
    folder = new TempDir("process_frame_");
    // An ASSERT inside a static void function only returns from that function, so a failure here
    // skips the rest of the set-up.
    ASSERT_FALSE(folder->path.empty());
    for (int c = 0; c < kCameras; ++c) {
      const std::string raw = folder->file("cam" + std::to_string(c) + ".rgb");
      FILE* out = std::fopen(raw.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      for (int f = 0; f < kFrames; ++f) {
        // Frames are written back to back as raw rgb24, three bytes per pixel, which is the layout
        // -f rawvideo -pix_fmt rgb24 reads.
        const Array2D<RGB8> image =
            scene::renderBlobs((*cameras)[c], kWidth, kHeight, *blobs, blobs->posedCentres(*model, (*animation)[f]));
        ASSERT_EQ(std::fwrite(image.data(), 3, image.size(), out), static_cast<size_t>(image.size()));
      }
      ASSERT_EQ(std::fclose(out), 0);
      const std::string video = folder->file("cam" + std::to_string(c) + ".mkv");
      // ffv1 is lossless, so decoded pictures can be compared with fresh renders bit for bit; both
      // paths are wrapped in single quotes for the shell.
      const std::string command =
          "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 160x120 -r 25 -i '" + raw +
          "' -c:v ffv1 -pix_fmt bgr0 '" + video + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      // The raw file is only needed as encoder input.
      std::remove(raw.c_str());
    }
  }
  static void TearDownTestSuite() {
    delete folder;
    delete animation;
    delete cameras;
    delete blobs;
    delete model;
    delete body;
  }

  // Entries are not checked here; the first test asserts that each one is non-null.
  static std::vector<VskContext*> openVideos() {
    std::vector<VskContext*> videos;
    for (int c = 0; c < kCameras; ++c) videos.push_back(openVideo(folder->file("cam" + std::to_string(c) + ".mkv")));
    return videos;
  }
  static void closeVideos(std::vector<VskContext*>& videos) {
    for (VskContext* v : videos) closeVideo(v);
  }

  // Same all-black background that renderFrames subtracts, so both paths see the same foreground.
  static std::vector<Array2D<RGB8>> blackBackgrounds() {
    std::vector<Array2D<RGB8>> backgrounds(kCameras, Array2D<RGB8>(kWidth, kHeight));
    for (Array2D<RGB8>& b : backgrounds)
      for (int i = 0; i < b.size(); ++i) b[i] = RGB8(0, 0, 0);
    return backgrounds;
  }

  static SampleBody* body;
  static SkinnedModel* model;
  static BlobModel* blobs;
  static std::vector<Camera>* cameras;
  static Animation* animation;
  static TempDir* folder;
};
SampleBody* ProcessFrameTest::body = nullptr;
SkinnedModel* ProcessFrameTest::model = nullptr;
BlobModel* ProcessFrameTest::blobs = nullptr;
std::vector<Camera>* ProcessFrameTest::cameras = nullptr;
Animation* ProcessFrameTest::animation = nullptr;
TempDir* ProcessFrameTest::folder = nullptr;

// Compares two frame sets exactly. Differing image channels are counted, so a mismatch reports one
// total per camera. Masks, image blob positions and hue cosines, overlap sums and the twelve
// entries of the 3x4 projection must also match.
void expectSameFrames(const std::vector<CameraFrame>& a, const std::vector<CameraFrame>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t c = 0; c < a.size(); ++c) {
    ASSERT_EQ(a[c].image.width, b[c].image.width);
    ASSERT_EQ(a[c].image.height, b[c].image.height);
    int differing = 0;
    for (int i = 0; i < a[c].image.size(); ++i)
      for (int k = 0; k < 3; ++k) differing += a[c].image[i][k] != b[c].image[i][k];
    EXPECT_EQ(differing, 0) << "camera " << c;
    ASSERT_EQ(a[c].bgsMask.size(), b[c].bgsMask.size());
    for (int i = 0; i < a[c].bgsMask.size(); ++i) ASSERT_EQ(a[c].bgsMask[i], b[c].bgsMask[i]);
    ASSERT_EQ(a[c].imageBlobs.size(), b[c].imageBlobs.size()) << "camera " << c;
    for (size_t i = 0; i < a[c].imageBlobs.size(); ++i) {
      EXPECT_EQ(a[c].imageBlobs[i].x, b[c].imageBlobs[i].x);
      EXPECT_EQ(a[c].imageBlobs[i].y, b[c].imageBlobs[i].y);
      EXPECT_EQ(a[c].imageBlobs[i].hueCos, b[c].imageBlobs[i].hueCos);
    }
    EXPECT_EQ(a[c].overlapSum, b[c].overlapSum);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(a[c].camera.P.e[k], b[c].camera.P.e[k]);
  }
}

TEST_F(ProcessFrameTest, DecodedFramesGoThroughThePipeline) {
  std::vector<VskContext*> videos = openVideos();
  for (VskContext* v : videos) ASSERT_NE(v, nullptr);
  const std::vector<Array2D<RGB8>> backgrounds = blackBackgrounds();
  std::vector<CameraFrame> frames(kCameras);
  // A jump back, then the frame after it; one camera per worker or several cameras on one.
  for (const size_t threads : {1, 2, 3}) {
    worker_pool_set_threads(threads);
    for (const int f : {2, 1, 2}) {
      // Threshold 96 and cell size 4 are renderFrames' defaults and are also passed to it below;
      // both calls need the same values for the exact comparison. The expected frames use the
      // animation's pose at f both to render and to place the regions.
      processFrame(videos, *cameras, f, backgrounds, *animation, *model, *blobs, 96.0f, 4, frames);
      const std::vector<CameraFrame> expected =
          scene::renderFrames(*cameras, kWidth, kHeight, *blobs, *model, (*animation)[f], (*animation)[f], 96.0f, 4);
      expectSameFrames(frames, expected);
      // More than 20 blobs per camera guards against both sides being empty and therefore
      // trivially equal.
      for (const CameraFrame& frame : frames) EXPECT_GT(frame.imageBlobs.size(), 20u);
    }
  }
  worker_pool_set_threads(2);
  // Running it again for the loaded frame reproduces everything.
  const std::vector<CameraFrame> before = frames;
  processFrame(videos, *cameras, 2, backgrounds, *animation, *model, *blobs, 96.0f, 4, frames);
  expectSameFrames(frames, before);
  closeVideos(videos);
}

TEST_F(ProcessFrameTest, FramesTheAnimationOrVideoDoesNotHold) {
  std::vector<VskContext*> videos = openVideos();
  const std::vector<Array2D<RGB8>> backgrounds = blackBackgrounds();
  std::vector<CameraFrame> frames(kCameras);
  processFrame(videos, *cameras, 1, backgrounds, *animation, *model, *blobs, 96.0f, 4, frames);
  // Kept so a later check can confirm that a frame past the video leaves this image in place.
  const std::vector<CameraFrame> frame1 = frames;

  // A frame past the animation: the images are decoded, but there is no region to look in.
  Animation shorter(animation->begin(), animation->begin() + 2);
  // Frame 3 exists in the video but not in the two-pose animation.
  processFrame(videos, *cameras, 3, backgrounds, shorter, *model, *blobs, 96.0f, 4, frames);
  for (const CameraFrame& f : frames) {
    EXPECT_TRUE(f.imageBlobs.empty());
    EXPECT_EQ(f.overlapSum, 0.0f);
  }

  // A frame past the video keeps the last image; a missing background gives no foreground.
  processFrame(videos, *cameras, 1, backgrounds, *animation, *model, *blobs, 96.0f, 4, frames);
  // Frame 99 is past the four-frame video; only one background is passed, so camera 1 has none.
  // Only the second channel of each pixel is compared below.
  processFrame(videos, *cameras, 99, {backgrounds[0]}, *animation, *model, *blobs, 96.0f, 4, frames);
  for (int i = 0; i < frames[0].image.size(); ++i) ASSERT_EQ(frames[0].image[i][1], frame1[0].image[i][1]);
  EXPECT_TRUE(frames[1].imageBlobs.empty());
  closeVideos(videos);
}

}  // namespace

// A camera whose first picture cannot be decoded shows black; the memory its image takes may have held
// anything before.
TEST_F(ProcessFrameTest, ACameraWithoutAPictureIsBlack) {
  const std::vector<Array2D<RGB8>> backgrounds = blackBackgrounds();
  std::vector<VskContext*> videos = openVideos();
  std::vector<CameraFrame> frames(kCameras);
  {
    // Freed memory of an image's size, full of bright pixels, which the next images may be given.
    std::vector<Array2D<RGB8>> dirty;
    // These buffers are freed at the closing brace, before processFrame allocates its images.
    for (int i = 0; i < 4 * kCameras; ++i) {
      dirty.emplace_back(kWidth, kHeight);
      std::memset(dirty.back().data(), 0xC8, sizeof(RGB8) * static_cast<size_t>(dirty.back().size()));
    }
  }
  // Frame 99 on freshly opened videos, so no earlier picture exists to keep; the test expects
  // full-size, all-zero images and no blobs.
  processFrame(videos, *cameras, 99, backgrounds, *animation, *model, *blobs, 96.0f, 4, frames);
  for (int c = 0; c < kCameras; ++c) {
    ASSERT_EQ(frames[c].image.width, kWidth);
    ASSERT_EQ(frames[c].image.height, kHeight);
    int lit = 0;
    for (int i = 0; i < frames[c].image.size(); ++i)
      for (int k = 0; k < 3; ++k) lit += frames[c].image[i][k] != 0;
    EXPECT_EQ(lit, 0) << "camera " << c;
    EXPECT_TRUE(frames[c].imageBlobs.empty()) << "camera " << c;
  }
  closeVideos(videos);
}
