// Every reader of outside files against what is no regular file: a directory, a FIFO without a
// writer (which blocks an ordinary open for ever), a device that never ends (/dev/zero, also through
// a link), a UNIX socket (whose open fails before its kind can be read from a descriptor) and a
// symbolic-link loop. Each must refuse at once, without reading, within a bounded time and address
// space, and name the file and its kind when it is of the wrong kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/image.h"
#include "tests/common/bounded_child.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"
#include "tests/common/unix_socket.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/model/obj_mesh.h"
#include "tracker/model/skinned_model.h"
#include "tracker/video/seek_table_file.h"
#include "tracker/video/video_source.h"
#include "undistort/dist_coefs.h"

namespace {

constexpr int kSecondsPerCase = 20;                    // a refusal takes milliseconds
constexpr long long kExtraAddressSpace = 512LL << 20;  // above what the test process holds

struct Reader {
  const char* name;
  bool prints;  // prints its refusals (the coefficient reader returns a status that trebmix reports)
  // Reads path (in folder, for readers that need companion files); true when it accepted it.
  std::function<bool(const std::string& folder, const std::string& path)> accepts;
};

std::vector<Reader> readers() {
  return {
      {"background image", true, [](const std::string&, const std::string& p) { return loadImageRGB(nullptr, p); }},
      {"calibration", true, [](const std::string&, const std::string& p) { return readCalibration(p, nullptr); }},
      {"video", true, [](const std::string&, const std::string& p) { return openVideo(p) != nullptr; }},
      {"seek table", true,
       [](const std::string&, const std::string& p) {
         SeekTable t;
         return loadSeekTableFile(p, "0123456789abcdef0123456789abcdef", t) == SeekTableFileStatus::valid;
       }},
      {"model file", true, [](const std::string&, const std::string& p) { return SkinnedModel().load(p.c_str()); }},
      {"OBJ", true, [](const std::string&, const std::string& p) { return !loadObjMesh(p.c_str()).vertices.empty(); }},
      {"model naming it as its mesh", true,
       [](const std::string& folder, const std::string& p) {
         std::string text = p + "\n24\n-1 0 0 -1\n";
         for (int j = 1; j < 24; ++j) text += "0 0 0 " + std::to_string(j - 1) + "\n";
         for (int v = 0; v < 3; ++v) text += std::string(47, ' ').replace(0, 1, "1") + "\n";
         const std::string model = folder + "/named.skin";
         std::FILE* f = std::fopen(model.c_str(), "w");
         std::fputs(text.c_str(), f);
         std::fclose(f);
         return SkinnedModel().load(model.c_str());
       }},
      {"material file of an OBJ", true,
       [](const std::string& folder, const std::string& p) {
         const std::string obj = folder + "/with_material.obj";
         std::FILE* f = std::fopen(obj.c_str(), "w");
         std::fprintf(f, "mtllib %s\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", p.c_str());
         std::fclose(f);
         return !loadObjMesh(obj.c_str()).vertices.empty();
       }},
      {"animation", true,
       [](const std::string&, const std::string& p) {
         Animation a;
         return loadAnimation(a, p);
       }},
      {"coefficient file", false,
       [](const std::string&, const std::string& p) {
         DistCoefs c;
         return readDistCoefs(p, c) == DistCoefsStatus::Ok;
       }},
  };
}

struct Kind {
  const char* name;
  const char* file;     // in the test folder, or an absolute path
  const char* problem;  // the kind the refusal names ("<problem>, not a regular file"); null: none
};

const Kind kKinds[] = {
    {"directory", "folder", "a directory"}, {"FIFO", "fifo", "a FIFO"},
    {"/dev/zero", "/dev/zero", "a device"}, {"link to /dev/zero", "zero", "a device"},
    {"UNIX socket", "socket", "a socket"},  {"symbolic-link loop", "loop", nullptr},
};

TEST(FileKinds, EveryReaderRefusesWhatIsNoRegularFileAtOnce) {
  TempDir folder("file_kinds_");
  ASSERT_FALSE(folder.path.empty());
  ASSERT_EQ(mkdir(folder.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", folder.file("zero").c_str()), 0);
  ASSERT_EQ(symlink("loop", folder.file("loop").c_str()), 0);
  ASSERT_TRUE(makeSocketFile(folder.file("socket")));
  const std::string out = folder.file("out.txt");
  for (const Reader& reader : readers()) {
    for (const Kind& kind : kKinds) {
      const std::string path = kind.file[0] == '/' ? kind.file : folder.file(kind.file);
      const std::string what = std::string(reader.name) + " that is a " + kind.name;
      const std::string result = boundedchild::run(
          [&] {
            if (!std::freopen(out.c_str(), "w", stdout)) return 3;
            return reader.accepts(folder.path, path) ? 4 : 0;
          },
          kSecondsPerCase, kExtraAddressSpace, true);
      EXPECT_EQ(result, "") << what << (result == "exit status 4" ? ": accepted" : "");
      const std::string printed = readFile(out);
      if (!kind.problem || !reader.prints) continue;
      EXPECT_NE(printed.find(path), std::string::npos) << what << ":\n" << printed;
      EXPECT_NE(printed.find(std::string(kind.problem) + ", not a regular file"), std::string::npos) << what << ":\n"
                                                                                                     << printed;
    }
  }
}

}  // namespace
