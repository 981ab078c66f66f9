#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/atomic_file.h"
#include "tests/common/as_user.h"
#include "tests/common/folder_listing.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"

TEST(AtomicFile, CommitReplacesAndAbortKeeps) {
  TempDir dir("atomic");
  const std::string path = dir.path + "/a.txt";
  { std::ofstream(path) << "old"; }

  AtomicFile f;
  ASSERT_TRUE(atomicOpen(f, path));
  std::fputs("new", f.file);
  EXPECT_EQ(readFile(path), "old");  // untouched until the commit
  ASSERT_TRUE(atomicCommit(f));
  EXPECT_EQ(readFile(path), "new");

  ASSERT_TRUE(atomicOpen(f, path));
  std::fputs("discarded", f.file);
  const std::string temp = f.temporary.path;
  atomicAbort(f);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
}

TEST(AtomicFile, UnwritableFolderFailsAndLeavesTheOldFile) {
  TempDir dir("atomic");
  const std::string path = dir.path + "/a.txt";
  { std::ofstream(path) << "old"; }
  // Root writes into read-only folders: as root, the folder's owner is another user, who saves.
  const bool root = geteuid() == 0;
  const uid_t user = root ? kOtherUser : geteuid();
  const gid_t group = root ? kOtherGroup : getegid();
  ASSERT_EQ(chown(dir.path.c_str(), user, group), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  const int refused = runAsUser(user, group, {group}, [&] {
    AtomicFile f;
    return atomicOpen(f, path) ? 1 : 0;
  });
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(refused, 0) << "the save began in a folder its user may not write";
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(listing(dir.path), std::vector<std::string>{"a.txt"});
}

TEST(AtomicFile, MissingFolderFails) {
  AtomicFile f;
  EXPECT_FALSE(atomicOpen(f, "/nonexistent-folder-xyz/a.txt"));
  EXPECT_FALSE(atomicCommit(f));
}

TEST(AtomicFile, FullDeviceIsReportedAtCommit) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP();
  // Renaming over /dev/full is not possible, but writing to it shows a failing flush: emulate by
  // pointing the stream at /dev/full.
  TempDir dir("atomic");
  const std::string path = dir.path + "/a.txt";
  { std::ofstream(path) << "old"; }
  AtomicFile f;
  ASSERT_TRUE(atomicOpen(f, path));
  FILE* full = std::freopen("/dev/full", "w", f.file);
  ASSERT_NE(full, nullptr);
  f.file = full;
  std::fputs("data that cannot be stored", f.file);
  EXPECT_FALSE(atomicCommit(f));
  EXPECT_EQ(readFile(path), "old");
}

// The name may change hands while the file is written: what stands there at the rename must still
// be a regular file (or nothing), otherwise the save is refused and the newcomer stays.
TEST(AtomicFile, TargetThatBecameAFifoBeforeTheCommitIsKept) {
  TempDir dir("atomic");
  const std::string path = dir.path + "/a.txt";
  { std::ofstream(path) << "old"; }
  AtomicFile f;
  ASSERT_TRUE(atomicOpen(f, path));
  std::fputs("new", f.file);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0640), 0);
  EXPECT_FALSE(atomicCommit(f));
  EXPECT_EQ(f.error, path + " is a FIFO, not a regular file");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(listing(dir.path), std::vector<std::string>{"a.txt"});
}

TEST(AtomicFile, EmptyNameIsRefusedWithoutCreatingAnything) {
  TempDir dir("atomic");
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path);
  AtomicFile f;
  EXPECT_FALSE(atomicOpen(f, ""));
  EXPECT_FALSE(f.error.empty());
  EXPECT_FALSE(atomicCommit(f));
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// Two saves of one file that overlap (threads of one process, or two processes) both succeed: the
// first one's clean-up of stale temporaries leaves the other's temporary, which it still writes.
TEST(AtomicFile, OverlappingSavesOfOneFileBothSucceed) {
  TempDir dir("atomic");
  const std::string path = dir.path + "/a.txt";
  for (const bool firstCommitsFirst : {true, false}) {
    AtomicFile first, second;
    ASSERT_TRUE(atomicOpen(first, path));
    ASSERT_TRUE(atomicOpen(second, path));
    std::fputs("first", first.file);
    std::fputs("second", second.file);
    AtomicFile& early = firstCommitsFirst ? first : second;
    AtomicFile& late = firstCommitsFirst ? second : first;
    EXPECT_TRUE(atomicCommit(early)) << early.error;
    EXPECT_TRUE(atomicCommit(late)) << late.error;
    EXPECT_EQ(readFile(path), firstCommitsFirst ? "second" : "first");
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"a.txt"});
  }

  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    AtomicFile f;
    const bool opened = atomicOpen(f, path);
    if (opened) std::fputs("the other process", f.file);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
    _exit(opened && atomicCommit(f) ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  AtomicFile f;
  ASSERT_TRUE(atomicOpen(f, path));
  std::fputs("this process", f.file);
  EXPECT_TRUE(atomicCommit(f)) << f.error;
  EXPECT_EQ(readFile(path), "this process");
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's save failed";
  EXPECT_EQ(readFile(path), "the other process");
  EXPECT_EQ(listing(dir.path), std::vector<std::string>{"a.txt"});
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A name of the longest length a folder entry takes is saved and replaced like any other: its
// temporary's name is shortened to fit.
TEST(AtomicFile, NameOfTheLongestLengthIsSaved) {
  TempDir dir("atomic");
  const std::string path = dir.path + "/" + std::string(251, 'n') + ".sta";
  for (const char* content : {"first", "second"}) {
    AtomicFile f;
    ASSERT_TRUE(atomicOpen(f, path)) << f.error;
    std::fputs(content, f.file);
    ASSERT_TRUE(atomicCommit(f)) << f.error;
    EXPECT_EQ(readFile(path), content);
  }
  EXPECT_EQ(listing(dir.path), std::vector<std::string>{std::string(251, 'n') + ".sta"});
}
