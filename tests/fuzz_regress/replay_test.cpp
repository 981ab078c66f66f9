// Replays the fuzz targets' inputs in the normal build: the seed corpus (fuzz/corpus/<reader>/),
// every seed a valid file its reader accepts, and the inputs that once crashed a reader
// (tests/fuzz_regress/inputs/<reader>/), each of which must now get a clean refusal or a sound load.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/common/read_file.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/model/obj_mesh.h"
#include "tracker/model/skinned_model.h"
#include "tracker/video/seek_table_file.h"
#include "undistort/cmdline.h"
#include "undistort/dist_coefs.h"
#include "undistort/probe.h"

using FuzzEntry = int (*)(const uint8_t*, size_t);
extern "C" int fuzz_skinned_model(const uint8_t*, size_t);
extern "C" int fuzz_obj_mesh(const uint8_t*, size_t);
extern "C" int fuzz_calibration(const uint8_t*, size_t);
extern "C" int fuzz_seek_table(const uint8_t*, size_t);
extern "C" int fuzz_animation(const uint8_t*, size_t);
extern "C" int fuzz_dist_coefs(const uint8_t*, size_t);
extern "C" int fuzz_probe(const uint8_t*, size_t);
extern "C" int fuzz_cmdline(const uint8_t*, size_t);

namespace {

std::string sourceDir() {
  const char* dir = std::getenv("TEST_SOURCE_DIR");
  return dir ? dir : ".";
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') paths.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Whether the reader accepts the seed (the seed format of each target, see fuzz/*_fuzz.cpp).
bool accepts(const std::string& reader, const std::string& bytes) {
  const std::string path = fuzz::scratchPath(("replay_" + reader).c_str());
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (reader == "probe") {
    ProbeResult r;
    return parseProbeOutput(bytes, r) && isValidFrameRate(r.rate);
  }
  if (reader == "cmdline") {
    std::vector<std::string> args{"trebmix"};
    size_t start = 0;
    for (size_t i = 0; i <= bytes.size(); ++i)
      if (i == bytes.size() || bytes[i] == '\0') {
        args.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    TrebmixSettings s;
    FILE* sink = std::fopen("/dev/null", "w");
    const int code = parseCommandLine(static_cast<int>(args.size()), argv.data(), s, sink);
    std::fclose(sink);
    return code == -1;
  }
  if (reader == "skinned_model") {
    const size_t split = bytes.find('\0');
    const std::string meshPath = path + ".obj";
    const std::string model = meshPath + "\n" + bytes.substr(0, split);
    const std::string mesh = bytes.substr(split + 1);
    fuzz::writeBytes(path, reinterpret_cast<const uint8_t*>(model.data()), model.size());
    fuzz::writeBytes(meshPath, reinterpret_cast<const uint8_t*>(mesh.data()), mesh.size());
    SkinnedModel m;
    const bool ok = m.load(path.c_str());
    std::remove(meshPath.c_str());
    std::remove(path.c_str());
    return ok;
  }
  fuzz::writeBytes(path, data, bytes.size());
  bool ok = false;
  if (reader == "obj_mesh") {
    ok = !loadObjMesh(path.c_str()).vertices.empty();
  } else if (reader == "calibration") {
    Camera c{};
    ok = readCalibration(path, &c);
  } else if (reader == "seek_table") {
    SeekTable t;
    const SeekTableFileStatus status = loadSeekTableFile(path, "0123456789abcdef0123456789abcdef", t);
    // A fingerprint line alone is a table without entries, which the reader reports as malformed.
    ok = status == SeekTableFileStatus::valid || (status == SeekTableFileStatus::malformed && bytes.size() == 33);
    seek_table_release(t);
  } else if (reader == "animation") {
    Animation a;
    ok = loadAnimation(a, path);
  } else if (reader == "dist_coefs") {
    DistCoefs c;
    ok = readDistCoefs(path, c) == DistCoefsStatus::Ok;
  }
  std::remove(path.c_str());
  return ok;
}

struct Target {
  const char* reader;
  FuzzEntry entry;
};

const Target kTargets[] = {
    {"skinned_model", fuzz_skinned_model},
    {"obj_mesh", fuzz_obj_mesh},
    {"calibration", fuzz_calibration},
    {"seek_table", fuzz_seek_table},
    {"animation", fuzz_animation},
    {"dist_coefs", fuzz_dist_coefs},
    {"probe", fuzz_probe},
    {"cmdline", fuzz_cmdline},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.reader; }

class Replay : public ::testing::TestWithParam<Target> {
 protected:
  void TearDown() override { fuzz::removeScratchFiles(); }
};

TEST_P(Replay, SeedsAreValidFiles) {
  const std::vector<std::string> seeds = filesIn(sourceDir() + "/fuzz/corpus/" + GetParam().reader);
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    const std::string bytes = readFile(seed);
    // The "bad" command line is a seed for the error paths.
    const bool meantBad = seed.size() >= 4 && seed.compare(seed.size() - 4, 4, "/bad") == 0;
    EXPECT_EQ(accepts(GetParam().reader, bytes), !meantBad) << seed;
    GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

// Inputs that crashed a reader once; the target's own checks abort on a wrong result.
TEST_P(Replay, KeptCrashInputsAreHandled) {
  for (const std::string& input : filesIn(sourceDir() + "/tests/fuzz_regress/inputs/" + GetParam().reader)) {
    const std::string bytes = readFile(input);
    SCOPED_TRACE(input);
    GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

// tinyobjloader's skin-weight lines are not the tracker's: a joint id beyond int's range (once
// converted undefinedly) or a plain one changes nothing of the mesh, nor do the line numbers.
TEST(ObjSkinWeights, LinesAreIgnored) {
  const std::string plain = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const std::string weighted =
      "v 0 0 0\n  vw 0 3e38 0.5 1 1\nv 1 0 0\n\tvw\t1 1e30 1\r\nv 0 1 0\nvw 2 0 1\nvwx\nf 1 2 3\n";
  const std::string path = fuzz::scratchPath("skin_weights.obj");
  std::vector<TriangleMesh> meshes;
  for (const std::string& text : {plain, weighted}) {
    fuzz::writeBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    meshes.push_back(loadObjMesh(path.c_str()));
  }
  std::remove(path.c_str());
  ASSERT_EQ(meshes[0].vertices.size(), 3u);
  ASSERT_EQ(meshes[1].vertices.size(), 3u);
  ASSERT_EQ(meshes[1].faces.size(), 1u);
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(meshes[1].vertices[v][k], meshes[0].vertices[v][k]);
      EXPECT_EQ(meshes[1].faces[0][k], meshes[0].faces[0][k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, Replay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.reader); });

}  // namespace
