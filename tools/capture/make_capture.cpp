// make_capture: writes a sample capture folder (cameras, backgrounds, videos, ground truth) for
// the tracker; see tools/capture/capture.h for the layout.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/timer.h"
#include "tools/capture/capture.h"
#include "tools/program_usage.h"

namespace {

// Printed to standard output when no folder is given; answerUsage also receives the option list
// and how many values each takes.
const char kUsage[] =
    "usage: make_capture [options] <output folder>\n"
    "  --preset NAME      tiny (3 cameras, 160x120, 10 frames), demo (4, 640x480, 100),\n"
    "                     bench4, bench8 (4 or 8, 1280x720, 300, clean), bench4-noisy; options after\n"
    "                     it change single values\n"
    "  --cameras N        camera count (default 4)\n"
    "  --size WxH         image size, both even (default 640x480)\n"
    "  --frames N         frame count (default 100)\n"
    "  --fps N            frame rate (default 30)\n"
    "  --noise S          sensor noise, standard deviation in 8-bit levels (default 2)\n"
    "  --color-shift S    largest per-channel gain change between cameras (default 0.03)\n"
    "  --seed N           seed of cameras, motion, backgrounds and noise (default 1)\n"
    "  --crf N            x264 quality (default 18)\n"
    "  --x264-preset P    x264 speed preset (default veryfast)\n"
    "  --threads N        threads per ffmpeg process (default 2)\n"
    "  --arc DEG          spread the cameras over an arc of DEG degrees in front of the subject\n"
    "                     (default 360: evenly all around)\n";

// Whole text as a long integer; false for anything else.
bool parseLong(const char* text, long& value) {
  // errno is reset because strtol sets it only on overflow; end != text refuses an empty string
  // and *end == '\0' refuses trailing text, so "12x" fails.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

bool parseInt(const char* text, int& value) {
  long v;
  // The bound keeps the cast to int exact where long is 64 bits; "3000000000" is refused.
  if (!parseLong(text, v) || v < -1000000000L || v > 1000000000L) return false;
  value = static_cast<int>(v);
  return true;
}

bool parseFloat(const char* text, float& value) {
  errno = 0;
  char* end = nullptr;
  // strtof also accepts "nan" and "inf"; checkCaptureOptions refuses those for noise, colour shift
  // and arc.
  value = std::strtof(text, &end);
  return errno == 0 && end != text && *end == '\0';
}

bool parseSize(const char* text, int& width, int& height) {
  // Splits at the first 'x': "640x480" gives 640 and 480, while "640x" fails because the height
  // text is empty.
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  const std::string w(text, x);
  return parseInt(w.c_str(), width) && parseInt(x + 1, height);
}

}  // namespace

int main(int argc, char** argv) {
  CaptureOptions options;
  std::string folder;
  answerUsage(argc, argv, kUsage,
              {{"--preset", 1}, {"--cameras", 1}, {"--size", 1}, {"--frames", 1}, {"--fps", 1}, {"--noise", 1},
               {"--color-shift", 1}, {"--seed", 1}, {"--crf", 1}, {"--x264-preset", 1}, {"--arc", 1}, {"--threads", 1}});
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Any argument starting with "--" and longer than two characters takes the following argument
    // as its value; "--" alone or "-x" counts as the folder.
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_capture: %s needs a value\n", a.c_str());
        return 1;
      }
      const char* v = argv[++i];
      // The seed is read as a long so the full unsigned 32-bit range, up to 4294967295, is
      // accepted.
      long seed = 0;
      bool ok = true;
      if (a == "--preset") {
        // Options apply in order, so a preset given after other options overwrites them.
        ok = capturePreset(v, options);
      } else if (a == "--cameras") {
        ok = parseInt(v, options.cameras);
      } else if (a == "--size") {
        ok = parseSize(v, options.width, options.height);
      } else if (a == "--frames") {
        ok = parseInt(v, options.frames);
      } else if (a == "--fps") {
        ok = parseInt(v, options.fps);
      } else if (a == "--noise") {
        ok = parseFloat(v, options.noise);
      } else if (a == "--color-shift") {
        ok = parseFloat(v, options.colorShift);
      } else if (a == "--seed") {
        ok = parseLong(v, seed) && seed >= 0 && seed <= 4294967295L;
        options.seed = static_cast<uint32_t>(seed);
      } else if (a == "--crf") {
        ok = parseInt(v, options.crf);
      } else if (a == "--x264-preset") {
        // Taken as given here; checkCaptureOptions refuses anything but lowercase letters.
        options.x264Preset = v;
      } else if (a == "--arc") {
        ok = parseFloat(v, options.arcDegrees);
      } else if (a == "--threads") {
        ok = parseInt(v, options.encoderThreads);
      }  // answerUsage has refused every other option
      if (!ok) {
        std::fprintf(stderr, "make_capture: bad value for %s: %s\n", a.c_str(), v);
        return 1;
      }
    } else if (folder.empty()) {
      folder = a;
    } else {
      std::fprintf(stderr, "make_capture: more than one output folder\n");
      return 1;
    }
  }
  if (folder.empty()) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  // Checked before the timer starts, so a bad value is reported without creating any folder.
  const std::string problem = checkCaptureOptions(options);
  if (!problem.empty()) {
    std::fprintf(stderr, "make_capture: %s\n", problem.c_str());
    return 1;
  }
  timerStart();
  // The reported time covers writeCapture alone, from the folders to the last file.
  if (!writeCapture(options, folder)) return 1;
  std::printf("wrote %s: %d cameras, %dx%d, %d frames at %d fps in %.1f s\n", folder.c_str(), options.cameras,
              options.width, options.height, options.frames, options.fps, timerElapsedMs() * 0.001);
  return 0;
}
