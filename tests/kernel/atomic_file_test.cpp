#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kernel/atomic_file.h"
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
  const std::string temp = f.tempPath;
  atomicAbort(f);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
}

TEST(AtomicFile, UnwritableFolderFailsAndLeavesTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir("atomic");
  const std::string path = dir.path + "/a.txt";
  { std::ofstream(path) << "old"; }
  chmod(dir.path.c_str(), 0555);
  AtomicFile f;
  EXPECT_FALSE(atomicOpen(f, path));
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(readFile(path), "old");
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
