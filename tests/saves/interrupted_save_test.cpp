// Interrupted saves: every save of a user file (animation, calibration, seek table) is made to fail
// at each of its writes in turn, at the sync, the close and the rename, and in a folder it may not
// write; each time the save must report the failure with its reason, the previous file must be
// byte for byte what it was and no temporary file may be left beside it. A failing sync of the
// folder after the rename is reported too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/atomic_file.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/video/seek_table_file.h"

namespace {

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

Animation makeAnimation(int frames, float shift) {
  Animation animation;
  for (int f = 0; f < frames; ++f) {
    Pose<float> pose = makeRestPose(1.25f);
    pose.translation = Vec3(0.5f * f + shift, -1.0f, 2.0f);
    for (int j = 0; j < kJointCount; ++j) pose.angles[j] = Vec3(0.01f * j, -0.02f * f, shift);
    animation.push_back(pose);
  }
  return animation;
}

Camera makeCamera(float shift) {
  Camera camera{};
  for (int i = 0; i < 12; ++i) camera.P.e[i] = 1.0f + i + shift;
  for (int i = 0; i < 9; ++i) {
    camera.K.e[i] = 2.0f * i + shift;
    camera.R.e[i] = -0.5f * i;
  }
  camera.C = Vec3(1.0f, 2.0f, 3.0f + shift);
  return camera;
}

const char* kFingerprint = "0123456789abcdef0123456789abcdef";

// A table of the given entries (display indices 0, 10, 20, ...).
bool saveTable(const std::string& path, int entries, std::string* why) {
  SeekTable table = seek_table_init(entries);
  for (int i = 0; i < entries; ++i) seek_table_append(table, SeekEntry{10 * i, 1000LL * i - 512, 1000LL * i});
  table.numFrames = 10 * entries + 5;
  table.completed = 1;
  const bool ok = saveSeekTableFile(path, kFingerprint, table, why);
  seek_table_release(table);
  return ok;
}

// One kind of user file: saveOld writes the file as it was, saveNew the save that gets interrupted
// (with the reason of its failure), and readerAccepts reads the old file back with its own reader.
struct SaveCase {
  const char* name;
  std::function<bool(const std::string&)> saveOld;
  std::function<bool(const std::string&, std::string*)> saveNew;
  std::function<bool(const std::string&)> readerAccepts;
};

std::vector<SaveCase> saveCases() {
  return {
      {"animation", [](const std::string& p) { return saveAnimation(makeAnimation(3, 0.0f), p); },
       [](const std::string& p, std::string* why) { return saveAnimation(makeAnimation(5, 1.0f), p, why); },
       [](const std::string& p) {
         Animation a;
         return loadAnimation(a, p) && a.size() == 3;
       }},
      {"calibration", [](const std::string& p) { return writeCalibration(p, makeCamera(0.0f)); },
       [](const std::string& p, std::string* why) { return writeCalibration(p, makeCamera(7.0f), why); },
       [](const std::string& p) {
         Camera c{};
         return readCalibration(p, &c) && c.P.e[0] == 1.0f;
       }},
      {"seek table", [](const std::string& p) { return saveTable(p, 2, nullptr); },
       [](const std::string& p, std::string* why) { return saveTable(p, 6, why); },
       [](const std::string& p) {
         SeekTable t;
         const bool ok = loadSeekTableFile(p, kFingerprint, t) == SeekTableFileStatus::valid && t.numEntries == 2;
         seek_table_release(t);
         return ok;
       }},
  };
}

class InterruptedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path.empty());
    dir_ = folder_.path;
    path_ = folder_.file("user_file.txt");
  }
  // A step may leave the folder unwritable; the folder's removal needs it writable again.
  void TearDown() override { chmod(dir_.c_str(), 0700); }

  // Checks that the failed save left the old file and nothing else.
  void expectIntact(const SaveCase& c, const std::string& old, const std::string& step) {
    EXPECT_EQ(readFile(path_), old) << c.name << ", " << step << ": the old file changed";
    EXPECT_TRUE(c.readerAccepts(path_)) << c.name << ", " << step;
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"user_file.txt"}) << c.name << ", " << step;
  }

  TempDir folder_{"interrupted_save_"};
  std::string dir_, path_;
};

TEST_F(InterruptedSave, EveryFailingStepIsReportedAndLosesNothing) {
  for (const SaveCase& c : saveCases()) {
    ASSERT_TRUE(c.saveOld(path_)) << c.name;
    const std::string old = readFile(path_);

    // The armed file without a fault writes exactly what a plain save writes; count its writes.
    const std::string plainPath = dir_ + "/plain.txt";
    ASSERT_TRUE(c.saveNew(plainPath, nullptr)) << c.name;
    const std::string expected = readFile(plainPath);
    unlink(plainPath.c_str());
    atomicFileTestArm(AtomicFileTestFault{});
    ASSERT_TRUE(c.saveNew(plainPath, nullptr)) << c.name;
    EXPECT_EQ(readFile(plainPath), expected) << c.name;
    unlink(plainPath.c_str());
    const int writes = atomicFileTestWriteCount();
    ASSERT_GT(writes, 1) << c.name;

    for (int k = 0; k < writes; ++k) {
      AtomicFileTestFault fault;
      fault.failingWrite = k;
      atomicFileTestArm(fault);
      std::string why;
      EXPECT_FALSE(c.saveNew(path_, &why)) << c.name << ": write " << k << " failed but the save reported success";
      // The reason after the name is the stream's: a write of a lone character fails without
      // saying why, so only the start is fixed.
      EXPECT_EQ(why.substr(0, path_.size() + 15), "cannot write " + path_ + ": ") << c.name << ", write " << k;
      expectIntact(c, old, "write " + std::to_string(k));
    }
    struct FinalStep {
      const char* step;
      AtomicFileTestFault fault;
      std::string reason;
    };
    const std::vector<FinalStep> finalSteps = {
        {"sync", {-1, true, false, false, false}, "cannot write " + path_ + ": Input/output error"},
        {"close", {-1, false, true, false, false}, "cannot write " + path_ + ": Input/output error"},
        {"rename", {-1, false, false, true, false}, "cannot replace " + path_ + ": Invalid cross-device link"}};
    for (const FinalStep& f : finalSteps) {
      atomicFileTestArm(f.fault);
      std::string why;
      EXPECT_FALSE(c.saveNew(path_, &why)) << c.name << ": " << f.step;
      EXPECT_EQ(why, f.reason) << c.name << ": " << f.step;
      expectIntact(c, old, f.step);
    }
    std::printf("%-11s  %2d writes, sync, close, rename: each failure reported, old file intact\n", c.name, writes);

    // With nothing failing the new content replaces the old.
    ASSERT_TRUE(c.saveNew(path_, nullptr)) << c.name;
    EXPECT_EQ(readFile(path_), expected) << c.name;
    unlink(path_.c_str());
  }
}

// A save killed before its rename leaves its temporary behind; the next save of the same file that
// succeeds removes it, and only names of exactly that pattern (regular files, not links or folders).
TEST_F(InterruptedSave, NextSuccessfulSaveRemovesStaleTemporaries) {
  const std::vector<std::string> foreign = {
      "user_file.txt.tmpAb12C",  "user_file.txt.tmpAb12Cde", "user_file.txt.tmp-b12Cd", "other.txt.tmpAb12Cd",
      "user_file.txt.tmp.Ab12C", "xuser_file.txt.tmpAb12Cd", "user_file.txt.tmpLinkAB", "user_file.txt.tmpFoldAB"};
  for (const SaveCase& c : saveCases()) {
    // Two saves killed after their first write (as by SIGKILL: no clean-up runs).
    for (int k = 0; k < 2; ++k) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        AtomicFile f;
        if (!atomicOpen(f, path_)) _exit(1);
        std::fputs("half a file", f.file);
        std::fflush(f.file);
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const std::string& name : foreign) {
      if (name == "user_file.txt.tmpLinkAB") {
        ASSERT_EQ(symlink("user_file.txt", folder_.file(name).c_str()), 0);
      } else if (name == "user_file.txt.tmpFoldAB") {
        ASSERT_EQ(mkdir(folder_.file(name).c_str(), 0700), 0);
      } else {
        folder_.write(name, "not ours");
      }
    }
    ASSERT_EQ(folderEntries(dir_).size(), foreign.size() + 2) << c.name;

    // A failed save removes nothing of what was there.
    AtomicFileTestFault fault;
    fault.failingWrite = 0;
    atomicFileTestArm(fault);
    EXPECT_FALSE(c.saveNew(path_, nullptr)) << c.name;
    EXPECT_EQ(folderEntries(dir_).size(), foreign.size() + 2) << c.name;

    ASSERT_TRUE(c.saveNew(path_, nullptr)) << c.name;
    std::vector<std::string> expected = foreign;
    expected.push_back("user_file.txt");
    std::vector<std::string> entries = folderEntries(dir_);
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected) << c.name;
    for (const std::string& name : entries) std::filesystem::remove_all(folder_.file(name));
  }
}

TEST_F(InterruptedSave, FailureWithoutAnOldFileLeavesNoFile) {
  for (const SaveCase& c : saveCases()) {
    AtomicFileTestFault fault;
    fault.failingWrite = 1;
    atomicFileTestArm(fault);
    EXPECT_FALSE(c.saveNew(path_, nullptr)) << c.name;
    EXPECT_TRUE(folderEntries(dir_).empty()) << c.name;
  }
}

// The folder is synced after the rename, so that a power cut cannot bring the old file back; when
// that sync fails the save is reported as failed, although the new content already stands there.
TEST_F(InterruptedSave, FailedFolderSyncIsReported) {
  for (const SaveCase& c : saveCases()) {
    ASSERT_TRUE(c.saveOld(path_)) << c.name;
    const std::string plainPath = dir_ + "/plain.txt";
    ASSERT_TRUE(c.saveNew(plainPath, nullptr)) << c.name;
    const std::string expected = readFile(plainPath);
    unlink(plainPath.c_str());
    AtomicFileTestFault fault;
    fault.failFolderSync = true;
    atomicFileTestArm(fault);
    std::string why;
    EXPECT_FALSE(c.saveNew(path_, &why)) << c.name;
    EXPECT_EQ(why, "cannot sync the folder of " + path_ + ": Input/output error") << c.name;
    EXPECT_EQ(readFile(path_), expected) << c.name;
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"user_file.txt"}) << c.name;
    unlink(path_.c_str());
  }
}

TEST_F(InterruptedSave, MissingOrReadOnlyFolderIsReported) {
  for (const SaveCase& c : saveCases()) {
    std::string why;
    EXPECT_FALSE(c.saveNew(dir_ + "/no such folder/file.txt", &why)) << c.name;
    EXPECT_EQ(why,
              "cannot create a temporary file beside " + dir_ + "/no such folder/file.txt: No such file or directory")
        << c.name;
    ASSERT_TRUE(c.saveOld(path_)) << c.name;
    const std::string old = readFile(path_);
    if (geteuid() != 0) {  // root writes into any folder
      ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
      EXPECT_FALSE(c.saveNew(path_, nullptr)) << c.name;
      ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
      expectIntact(c, old, "read-only folder");
    }
    unlink(path_.c_str());
  }
}

}  // namespace
