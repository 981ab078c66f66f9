// Interrupted saves: every save of a user file (animation, calibration, seek table) is made to fail
// at each of its writes in turn, at the sync, the close and the rename, and in a folder it may not
// write; each time the save must report the failure with its reason, the previous file must be
// byte for byte what it was and no temporary file may be left beside it. A failing sync of the
// folder after the rename is reported too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/atomic_file.h"
#include "tests/common/as_user.h"
#include "tests/common/folder_listing.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"
#include "tests/saves/save_fixtures.h"

namespace {

// A table of the given entries, saved.
bool saveTable(const std::string& path, int entries, std::string* why) {
  SeekTable table = makeTable(entries);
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
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"user_file.txt"}) << c.name << ", " << step;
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
      EXPECT_EQ(why, "cannot write " + path_ + ": No space left on device") << c.name << ", write " << k;
      expectIntact(c, old, "write " + std::to_string(k));
    }
    // A write that fails without an error number is reported as an input/output error, never with
    // the number an earlier call left behind.
    for (int k : {0, writes - 1}) {
      AtomicFileTestFault fault;
      fault.failingWrite = k;
      fault.silentWrite = true;
      atomicFileTestArm(fault);
      std::string why;
      errno = EXDEV;
      EXPECT_FALSE(c.saveNew(path_, &why)) << c.name << ": silent write " << k;
      EXPECT_EQ(why, "cannot write " + path_ + ": Input/output error") << c.name << ", silent write " << k;
      expectIntact(c, old, "silent write " + std::to_string(k));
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
// succeeds removes it. Files of a user's own that are named like temporaries stay, and so do links
// and folders that bear a temporary's very name.
TEST_F(InterruptedSave, NextSuccessfulSaveRemovesStaleTemporaries) {
  const std::vector<std::string> foreign = {"user_file.txt.tmpbackup",    "user_file.txt.tmpbackup42",
                                            "user_file.txt.tmpAb12Cd",    "user_file.txt.tmp-b12Cdef",
                                            "other.txt.tmpAb12Cdef",      "user_file.txt.tmp.Ab12Cde",
                                            "xuser_file.txt.tmpAb12Cdef", "user_file.txt.tmp"};
  for (const SaveCase& c : saveCases()) {
    // Four saves killed after their first write (as by SIGKILL: no clean-up runs); the temporaries of
    // the last two become a link and a folder.
    std::vector<std::string> killed;
    for (int k = 0; k < 4; ++k) {
      const std::vector<std::string> before = listing(dir_);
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
      const std::vector<std::string> after = listing(dir_);
      std::vector<std::string> added;
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
      ASSERT_EQ(added.size(), 1u) << c.name;
      killed.push_back(added[0]);
    }
    const std::string link = folder_.file(killed[2]), folder = folder_.file(killed[3]);
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("user_file.txt", link.c_str()), 0);
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& name : foreign) folder_.write(name, "not ours");
    const std::vector<std::string> before = listing(dir_);
    ASSERT_EQ(before.size(), foreign.size() + killed.size()) << c.name;

    // A failed save removes nothing of what was there.
    AtomicFileTestFault fault;
    fault.failingWrite = 0;
    atomicFileTestArm(fault);
    EXPECT_FALSE(c.saveNew(path_, nullptr)) << c.name;
    EXPECT_EQ(listing(dir_), before) << c.name;

    ASSERT_TRUE(c.saveNew(path_, nullptr)) << c.name;
    std::vector<std::string> expected = foreign;
    expected.push_back("user_file.txt");
    expected.push_back(killed[2]);
    expected.push_back(killed[3]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(dir_), expected) << c.name;
    for (const std::string& name : listing(dir_)) std::filesystem::remove_all(folder_.file(name));
  }
}

TEST_F(InterruptedSave, FailureWithoutAnOldFileLeavesNoFile) {
  for (const SaveCase& c : saveCases()) {
    AtomicFileTestFault fault;
    fault.failingWrite = 1;
    atomicFileTestArm(fault);
    EXPECT_FALSE(c.saveNew(path_, nullptr)) << c.name;
    EXPECT_TRUE(listing(dir_).empty()) << c.name;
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
    EXPECT_EQ(why, path_ + " was replaced, but its folder could not be synced: Input/output error") << c.name;
    EXPECT_EQ(readFile(path_), expected) << c.name;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"user_file.txt"}) << c.name;
    unlink(path_.c_str());
  }
}

// A folder that its user may write and search but not read (mode 0333) takes the new file, but
// cannot be opened for its sync: the save says that the file was replaced. As root the save runs
// as another user, for whom the permission bits count.
TEST_F(InterruptedSave, FolderThatCannotBeReadIsReportedAfterTheFileWasReplaced) {
  const uid_t user = geteuid() == 0 ? kOtherUser : geteuid();
  const gid_t group = geteuid() == 0 ? kOtherGroup : getegid();
  for (const SaveCase& c : saveCases()) {
    const std::string plainPath = dir_ + "/plain.txt";
    ASSERT_TRUE(c.saveNew(plainPath, nullptr)) << c.name;
    const std::string expected = readFile(plainPath);
    unlink(plainPath.c_str());
    ASSERT_TRUE(c.saveOld(path_)) << c.name;
    ASSERT_EQ(chown(dir_.c_str(), user, group), 0);
    ASSERT_EQ(chown(path_.c_str(), user, group), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0333), 0);
    const std::string reason = path_ + " was replaced, but its folder could not be synced: Permission denied";
    const int result = runAsUser(user, group, {}, [&] {
      std::string why;
      if (c.saveNew(path_, &why)) return 1;
      if (why != reason) {
        std::printf("reason: %s\n", why.c_str());
        return 2;
      }
      return 0;
    });
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(result, 0) << c.name << ": 1 stored, 2 another reason, -1 not run";
    EXPECT_EQ(readFile(path_), expected) << c.name;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"user_file.txt"}) << c.name;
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
