// Decoding and seeking speed of the video layer on a 1280x720 H.264 video with B-frames:
// sequential decode rate, random-seek latency, backward-step latency, and opening with and without
// a stored seek table. Usage: bench_video [video]; without an argument the video is made with
// ffmpeg in the working directory (10 s at 30 fps, a key frame every 30 pictures, 3 B-frames).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tools/program_usage.h"
#include "tracker/video/video_source.h"
#include "tracker/video/videoseek.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double mean, median, max;
};

Stats statsOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {sum / v.size(), v[v.size() / 2], v.back()};
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  answerUsage(argc, argv,
              "usage: bench_video [video]\n"
              "  decoding and seeking speed on the video (default: bench_h264_720p.mp4, made with ffmpeg in the\n"
              "  working folder when missing)\n");
  std::string path = argc > 1 ? argv[1] : "bench_h264_720p.mp4";
  if (argc <= 1 && !exists(path)) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 "
        "-c:v libx264 -preset veryfast -bf 3 -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p " +
        path;
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not make %s with ffmpeg\n", path.c_str());
      return 1;
    }
  }
  std::remove((path + ".skt").c_str());

  // Opening: the first time decodes the whole video for the seek table, the second reads it.
  Clock::time_point t = Clock::now();
  VskContext* video = openVideo(path);
  const double rebuildMs = msSince(t);
  if (!video) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  t = Clock::now();
  VskContext* cached = openVideo(path);
  const double cachedMs = msSince(t);
  closeVideo(cached);

  const int n = videoFrameCount(video);
  const int w = videoWidth(video), h = videoHeight(video);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const SeekTable table = vsk_copy_seek_table(video);
  std::printf("video %s: %dx%d, %d pictures, %d key frames\n", path.c_str(), w, h, n, table.numEntries);
  std::printf("open with rebuild of the seek table: %.1f ms; open with the stored table: %.1f ms\n", rebuildMs,
              cachedMs);

  // Sequential: decode every picture and convert it to RGB, from a fresh context.
  VskContext* seq = nullptr;
  vsk_open(&seq, path.c_str());
  t = Clock::now();
  int pictures = 0;
  while (vsk_has_frame(seq)) {
    vsk_copy_rgb_frame(seq, rgb.data());
    ++pictures;
    vsk_advance(seq);
  }
  const double seqMs = msSince(t);
  vsk_close_video(seq);
  std::printf("sequential decode + RGB: %d pictures in %.1f ms = %.1f pictures/s\n", pictures, seqMs,
              pictures * 1000.0 / seqMs);

  // Random seeks (each followed by the RGB copy).
  std::mt19937 random(7);
  std::vector<double> seekMs, seekPictures;
  for (int k = 0; k < 100; ++k) {
    const int target = static_cast<int>(random() % n);
    const int64_t before = video->decodedPictures;
    t = Clock::now();
    vsk_seek_to_frame(video, target);
    vsk_copy_rgb_frame(video, rgb.data());
    seekMs.push_back(msSince(t));
    seekPictures.push_back(static_cast<double>(video->decodedPictures - before));
  }
  Stats s = statsOf(seekMs), p = statsOf(seekPictures);
  std::printf("random seek: mean %.1f ms, median %.1f ms, max %.1f ms; pictures decoded mean %.1f, max %.0f\n", s.mean,
              s.median, s.max, p.mean, p.max);

  // Backward steps over the last 120 pictures.
  vsk_seek_to_frame(video, n - 1);
  std::vector<double> backMs, backPictures;
  for (int target = n - 2; target >= n - 121 && target >= 0; --target) {
    const int64_t before = video->decodedPictures;
    t = Clock::now();
    vsk_seek_to_frame(video, target);
    vsk_copy_rgb_frame(video, rgb.data());
    backMs.push_back(msSince(t));
    backPictures.push_back(static_cast<double>(video->decodedPictures - before));
  }
  s = statsOf(backMs);
  p = statsOf(backPictures);
  std::printf("backward step: mean %.1f ms, median %.1f ms, max %.1f ms; pictures decoded mean %.1f, max %.0f\n",
              s.mean, s.median, s.max, p.mean, p.max);

  // Forward steps for comparison.
  vsk_seek_to_frame(video, 0);
  t = Clock::now();
  for (int target = 1; target <= 120 && target < n; ++target) {
    vsk_seek_to_frame(video, target);
    vsk_copy_rgb_frame(video, rgb.data());
  }
  std::printf("forward step: mean %.2f ms\n", msSince(t) / std::min(120, n - 1));
  closeVideo(video);
  return 0;
}
