// The tiny sample capture that the window tests of polvander share, made once per build tree.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/run_program.h"

namespace apptest {

// The eight arguments that the capture's capture.txt lists, one a line.
inline std::vector<std::string> captureArguments(const std::string& capture) {
  std::vector<std::string> args;
  std::ifstream in(capture + "/capture.txt");
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

// The tiny sample capture made once for the test processes of the build tree. The video layer
// counts a few frames fewer than the encoder wrote (no decoder draining): the capture is made
// again with as many more frames as were missing from 25. frame_count.txt holds what polvander
// counts.
inline std::string sharedCapture() {
  static const std::string path = sharedFolder("app_window_capture_1", [](const std::string& dir) {
    int frames = 30, counted = -1;
    for (int attempt = 0; attempt < 2 && counted != 25; ++attempt) {
      std::filesystem::remove_all(dir + "/capture");
      const RunResult made = runIn(dir, "", MAKE_CAPTURE_PATH,
                                            {"--preset", "tiny", "--frames", std::to_string(frames), dir + "/capture"});
      if (made.code != 0) {
        std::fprintf(stderr, "make_capture failed: %s\n", made.err.c_str());
        return false;
      }
      std::vector<std::string> probe = captureArguments(dir + "/capture");
      if (probe.size() != 8) return false;
      // A model that does not exist ends the start-up right after the frame count.
      probe[6] = "no_model.skin";
      const RunResult r = runIn(dir, "env -u DISPLAY", POLVANDER_PATH, probe);
      const size_t at = r.out.find("frameCount = ");
      if (at == std::string::npos || std::sscanf(r.out.c_str() + at, "frameCount = %d", &counted) != 1) return false;
      frames += 25 - counted;
    }
    std::ofstream(dir + "/frame_count.txt") << counted << "\n";
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.path().extension() == ".skt") std::filesystem::remove(e.path());
    return true;
  });
  return path;
}

}  // namespace apptest
