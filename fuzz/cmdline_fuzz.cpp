// Fuzz target: trebmix's command line. The input is the argument list, arguments separated by NUL
// bytes; argv[0] is "trebmix".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "undistort/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  std::vector<std::string> args{"trebmix"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(current);
  if (args.size() > 4096) return 0;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  TrebmixSettings settings;
  const int code = parseCommandLine(static_cast<int>(args.size()), argv.data(), settings, sink);
  if (code == -1) {
    // An accepted command line has every path, valid option values and ordered splits.
    if (settings.inputPath.empty() || settings.coefsPath.empty() || settings.outputPath.empty()) std::abort();
    if (settings.skip < 0 || settings.crop < 1 || settings.crop > 100) std::abort();
    for (size_t i = 0; i < settings.splitFrames.size(); ++i)
      if (settings.splitFrames[i] < 1 || (i > 0 && settings.splitFrames[i] <= settings.splitFrames[i - 1]))
        std::abort();
    if (settings.splitOutputs.size() > settings.splitFrames.size() ||
        settings.splitOutputs.size() + 1 < settings.splitFrames.size())
      std::abort();
    printSettings(settings, sink);
  } else if (code != 1) {
    std::abort();
  }
  return 0;
}
