/*
 * Tests the regular-file reader against a size cap, and against paths that are not regular files.
 * The first test builds files of chosen sizes, some as holes made by truncating an empty file. It
 * checks that readRegularFile either returns the whole contents or refuses with tooLarge, an empty
 * result and almost no bytes read. The second test builds a directory, a FIFO, a socket, two
 * symlinks and a missing name. It checks that openRegularFile, readRegularFile and
 * checkRegularFile agree on the status, and that the problem text names the kind.
 */
#include "kernel/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/common/bytes_read.h"
#include "tests/common/same_bytes.h"
#include "tests/common/temp_dir.h"
#include "tests/common/unix_socket.h"

namespace {

// A file of size bytes: the pattern's bytes repeated, or a hole (reads as zeros, takes no disk).
std::string makeFile(const TempDir& folder, const std::string& name, long long size, bool sparse) {
  const std::string path = folder.file(name);
  if (sparse) {
    folder.write(name, "");
    // A failed truncate gives an empty path, which the caller asserts against.
    if (truncate(path.c_str(), size) != 0) return "";
    return path;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  // The letters a to z repeat, so byte 27 is 'b'; a read that starts at the wrong offset fails the
  // byte comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return folder.write(name, bytes);
}

// A file is read whole up to its reader's cap and refused, unread, one byte beyond it.
TEST(ReadRegularFile, KeepsToTheSizeCap) {
  TempDir folder("regular_file_cap_");
  ASSERT_FALSE(folder.path.empty());
  struct Case {
    const char* why;
    long long size, cap;
    bool sparse;
    FileStatus status;
  };
  const Case cases[] = {
      {"empty file, cap 0", 0, 0, false, FileStatus::ok},
      {"one byte over a cap of 0", 1, 0, false, FileStatus::tooLarge},
      {"exactly the cap", 4099, 4099, false, FileStatus::ok},
      {"one byte over the cap", 4100, 4099, false, FileStatus::tooLarge},
      {"well under the cap", 10, 1LL << 40, false, FileStatus::ok},
      {"64 MiB and one byte against a cap of 64 MiB", (64LL << 20) + 1, 64LL << 20, true, FileStatus::tooLarge},
      {"a sparse terabyte against a cap of 1 MiB", 1LL << 40, 1LL << 20, true, FileStatus::tooLarge},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = makeFile(folder, "f" + std::to_string(n++), c.size, c.sparse);
    ASSERT_FALSE(path.empty()) << c.why;
    // The output is seeded with text, so a refusal is seen to empty it rather than leave old
    // contents behind.
    std::string contents = "left over";
    const long long readBefore = bytesReadSoFar();
    const FileResult r = readRegularFile(path, c.cap, contents);
    const long long readAfter = bytesReadSoFar();
    EXPECT_EQ(r.status, c.status) << c.why;
    if (c.status == FileStatus::ok) {
      EXPECT_TRUE(sameBytes(contents, readFile(path))) << c.why;
      continue;
    }
    EXPECT_EQ(r.problem, "larger than " + std::to_string(c.cap) + " bytes") << c.why;
    EXPECT_TRUE(contents.empty()) << c.why;
    // A negative count is treated as unavailable, and the read-volume check is then skipped.
    if (readBefore >= 0 && readAfter >= 0) {
      // Refused from its size alone (the count includes the little that reading /proc/self/io takes).
      EXPECT_LT(readAfter - readBefore, 4096) << c.why;
    }
  }
}

// What is not a regular file is named by its kind, also where opening it would fail first.
TEST(OpenRegularFile, NamesTheKindOfWhatIsNoRegularFile) {
  TempDir folder("regular_file_kinds_");
  ASSERT_FALSE(folder.path.empty());
  ASSERT_EQ(mkdir(folder.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(makeSocketFile(folder.file("socket")));
  // The relative target resolves from the link's own folder, so this link points at the socket
  // made just above.
  ASSERT_EQ(symlink("socket", folder.file("link_to_socket").c_str()), 0);
  // /dev/null is a character device, so following this link must yield "a device" rather than a
  // link kind.
  ASSERT_EQ(symlink("/dev/null", folder.file("link_to_null").c_str()), 0);
  folder.write("plain", "12345");
  struct Case {
    const char* name;  // in the folder
    FileStatus status;
    const char* problem;
  };
  const Case cases[] = {
      {"plain", FileStatus::ok, ""},
      {"folder", FileStatus::notRegular, "a directory"},
      {"fifo", FileStatus::notRegular, "a FIFO"},
      {"socket", FileStatus::notRegular, "a socket"},
      {"link_to_socket", FileStatus::notRegular, "a socket"},
      {"link_to_null", FileStatus::notRegular, "a device"},
      {"missing", FileStatus::cannotOpen, "No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.file(c.name);
    FileResult r;
    int64_t size = -1;
    // Size starts at -1, so the ok case proves the call filled it with the 5 bytes of "12345".
    const int fd = openRegularFile(path, &size, &r);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.problem, c.problem) << c.name;
    if (c.status == FileStatus::ok) {
      EXPECT_GE(fd, 0) << c.name;
      EXPECT_EQ(size, 5) << c.name;
      if (fd >= 0) close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.name;
      std::string contents;
      // Reading and checking must report the same status as opening for each failing kind.
      EXPECT_EQ(readRegularFile(path, 1 << 20, contents).status, c.status) << c.name;
      EXPECT_EQ(checkRegularFile(path).status, c.status) << c.name;
    }
  }
}

}  // namespace
