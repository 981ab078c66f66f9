/*
 * Exercises the seek table and its text form. The table is a growable array of key-frame entries
 * (display index, first and last packet dts) with a frame count and a completion flag. Tables are
 * made with seek_table_init, filled in increasing display order with seek_table_append, searched
 * with seek_table_find, then copied, compared, written and parsed. Each one is handed back with
 * seek_table_release. The last two tests use loadSeekTableFile, which reads a fingerprint line
 * before the body and reports a file as foreign or malformed.
 */
#include "tracker/video/seek_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/bytes_read.h"
#include "tests/common/temp_dir.h"
#include "tracker/video/seek_table_file.h"

namespace {

// A table with key frames at the given display indices; dts derived from the index.
SeekTable tableOf(const std::vector<int>& keys) {
  // Keys {0, 12, 24, 36} give entries like (12, 1120, 2120) and numFrames 41, five past the last
  // key. An empty key list leaves numFrames at -1.
  SeekTable t = seek_table_init(-1);
  for (int k : keys) seek_table_append(t, SeekEntry{k, 1000 + 10 * k, 2000 + 10 * k});
  t.numFrames = keys.empty() ? -1 : keys.back() + 5;
  return t;
}

TEST(SeekTable, InitAndRelease) {
  SeekTable t = seek_table_init(-1);
  // An argument of -1 gives the default capacity of 100; any other count is used as given.
  EXPECT_EQ(t.allocated, 100);
  EXPECT_NE(t.entries, nullptr);
  EXPECT_EQ(t.numFrames, -1);
  EXPECT_EQ(t.numEntries, 0);
  EXPECT_EQ(t.completed, 0);
  seek_table_release(t);
  // Release sets entries back to null, the state the refusal tests below check for.
  EXPECT_EQ(t.entries, nullptr);
  SeekTable s = seek_table_init(7);
  EXPECT_EQ(s.allocated, 7);
  seek_table_release(s);
}

TEST(SeekTable, AppendKeepsIndicesIncreasingAndGrows) {
  SeekTable t = seek_table_init(-1);
  // Filling exactly the 100 default slots does not grow the array; the 101st append doubles it to
  // 200.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(seek_table_append(t, SeekEntry{3 * i, i, i}), vsk_success);
  EXPECT_EQ(t.allocated, 100);
  ASSERT_EQ(seek_table_append(t, SeekEntry{300, 1, 2}), vsk_success);
  EXPECT_EQ(t.allocated, 200);
  EXPECT_EQ(t.numEntries, 101);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t.entries[i].displayIndex, 3 * i);
  // Not beyond the last entry: ignored.
  for (int index : {300, 299, 0, -5}) {
    // Dropped entries still return success, and the count stays at 101.
    EXPECT_EQ(seek_table_append(t, SeekEntry{index, 9, 9}), vsk_success);
    EXPECT_EQ(t.numEntries, 101);
  }
  EXPECT_EQ(t.entries[100].firstPacketDts, 1);
  seek_table_release(t);

  // A default-constructed table has no array, and append refuses it.
  SeekTable none;
  EXPECT_EQ(seek_table_append(none, SeekEntry{0, 0, 0}), vsk_invalid_argument);
}

TEST(SeekTable, TablesWithoutCapacityStillReceiveEntries) {
  // A zero capacity still accepts appends: allocated ends at least at the entry count.
  SeekTable zero = seek_table_init(0);
  ASSERT_EQ(seek_table_append(zero, SeekEntry{0, 1, 2}), vsk_success);
  ASSERT_EQ(seek_table_append(zero, SeekEntry{5, 1, 2}), vsk_success);
  EXPECT_EQ(zero.numEntries, 2);
  EXPECT_GE(zero.allocated, 2);

  SeekTable one = tableOf({0});
  // A copy is sized to its entries, 1 here, yet grows through 39 more appends.
  SeekTable copy = seek_table_copy(one);
  EXPECT_EQ(copy.allocated, 1);
  for (int k = 1; k < 40; ++k) ASSERT_EQ(seek_table_append(copy, SeekEntry{k, k, k}), vsk_success);
  EXPECT_EQ(copy.numEntries, 40);
  EXPECT_EQ(copy.entries[39].displayIndex, 39);
  seek_table_release(zero);
  seek_table_release(one);
  seek_table_release(copy);
}

TEST(SeekTable, CopyIsDeepAndEqual) {
  SeekTable a = tableOf({0, 12, 24});
  a.completed = 1;
  SeekTable b = seek_table_copy(a);
  // The copy has its own array, sized to its three entries. Equality covers each entry's fields
  // and the completion flag.
  EXPECT_NE(a.entries, b.entries);
  EXPECT_EQ(b.allocated, 3);
  EXPECT_EQ(seek_tables_equal(a, b), 1);
  b.entries[1].lastPacketDts += 1;
  EXPECT_EQ(seek_tables_equal(a, b), 0);
  b.entries[1].lastPacketDts -= 1;
  b.completed = 0;
  EXPECT_EQ(seek_tables_equal(a, b), 0);
  seek_table_release(a);
  seek_table_release(b);
}

TEST(SeekTable, Find) {
  SeekTable t = tableOf({0, 12, 24, 36});
  struct Case {
    int target, offset, code, displayIndex, firstFrom, lastFrom;
  };
  // Rows: target, offset, code, then the expected display index and the keys whose first and last
  // dts it carries. seek_table_find takes the last key at or before the target. With an offset,
  // firstPacketDts comes from the entry that many steps earlier. For target 25, offset 1: key 24
  // is entry 2 and one back is key 12, so e = {24, 1120, 2240}. Offsets reaching before entry 0
  // are refused, as is -1; target 1000 gets the last key.
  const Case cases[] = {
      {0, 0, vsk_success, 0, 0, 0},           {11, 0, vsk_success, 0, 0, 0},
      {12, 0, vsk_success, 12, 12, 12},       {23, 0, vsk_success, 12, 12, 12},
      {25, 1, vsk_success, 24, 12, 24},       {36, 3, vsk_success, 36, 0, 36},
      {1000, 0, vsk_success, 36, 36, 36},     {36, 4, vsk_invalid_argument, 0, 0, 0},
      {12, 2, vsk_invalid_argument, 0, 0, 0}, {-1, 0, vsk_invalid_argument, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SeekEntry e;
    ASSERT_EQ(seek_table_find(t, c.target, c.offset, &e), c.code) << c.target << " " << c.offset;
    if (c.code != vsk_success) continue;
    EXPECT_EQ(e.displayIndex, c.displayIndex);
    EXPECT_EQ(e.firstPacketDts, 1000 + 10 * c.firstFrom);
    EXPECT_EQ(e.lastPacketDts, 2000 + 10 * c.lastFrom);
  }
  SeekEntry e;
  EXPECT_EQ(seek_table_find(t, 5, 0, nullptr), vsk_invalid_argument);
  // A table whose first key comes after the target has no entry to start from, and an empty table
  // has none at all.
  SeekTable late = tableOf({5, 9});
  EXPECT_EQ(seek_table_find(late, 4, 0, &e), vsk_invalid_argument);
  SeekTable empty = seek_table_init(-1);
  EXPECT_EQ(seek_table_find(empty, 0, 0, &e), vsk_invalid_argument);
  seek_table_release(t);
  seek_table_release(late);
  seek_table_release(empty);
}

// open_memstream gathers everything written into a heap buffer. data and size are final only after
// fclose, and the buffer must then be freed.
std::string written(const SeekTable& t) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  EXPECT_EQ(seek_table_write(f, t), vsk_success);
  std::fclose(f);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(SeekTable, WriteAndParseRoundTrip) {
  SeekTable t = seek_table_init(-1);
  seek_table_append(t, SeekEntry{0, -1024, 512});
  seek_table_append(t, SeekEntry{12, 5120, 8192});
  seek_table_append(t, SeekEntry{24, int64_t(1) << 40, (int64_t(1) << 40) + 7});
  t.numFrames = 30;
  t.completed = 1;
  const std::string text = written(t);
  // A header line of frame count, entry count and flag, then one line per entry. Negative and
  // 41-bit dts come back unchanged, and the parsed capacity is exactly the 3 entries.
  EXPECT_EQ(text, "30 3 1\n0 -1024 512\n12 5120 8192\n24 1099511627776 1099511627783\n");
  SeekTable back;
  ASSERT_EQ(seek_table_parse(text.data(), text.size(), back), vsk_success);
  EXPECT_EQ(seek_tables_equal(t, back), 1);
  EXPECT_EQ(back.allocated, 3);
  seek_table_release(back);
  seek_table_release(t);
}

// Every refusal says why, naming the count or the entry at fault.
TEST(SeekTable, ParseRefusesMalformedBodiesSayingWhy) {
  const char* const counts = "its first line is not a frame count, an entry count and a completion flag";
  struct Case {
    const char* body;
    const char* why;
  };
  // Bodies of 13, 16 and 18 bytes are refused on size before any entry is read. The same body with
  // one trailing space, 19 bytes, gets as far as entry 1, which lacks its line feed. A count of
  // 2000000000 is refused against the frame count.
  const Case cases[] = {
      {"", "it holds no table"},
      {"10 2 1\n0 0 5\n", "it counts 2 entries, more than its 13 bytes can hold"},
      {"10 2 1\n0 0 5\n4 7", "it counts 2 entries, more than its 16 bytes can hold"},
      {"10 2 1\n0 0 5\n4 7 9", "it counts 2 entries, more than its 18 bytes can hold"},
      {"10 2 1\n0 0 5\n4 7 9 ", "entry 1 of 2 is not three numbers on a line"},
      {"10 -1 1\n", "it counts -1 entries"},
      {"10 0 1\n", "it counts 0 entries"},
      {"10 2000000000 1\n0 0 5\n", "it counts more entries (2000000000) than frames (10)"},
      {"3 5 1\n0 0 1\n1 1 2\n2 2 3\n3 3 4\n4 4 5\n", "it counts more entries (5) than frames (3)"},
      {"-1 1 1\n0 0 5\n", "it counts -1 frames"},
      {"10 2 1\n4 0 5\n4 7 9\n", "its picture numbers do not increase (entry 1 is picture 4, after picture 4)"},
      {"10 2 1\n4 0 5\n2 7 9\n", "its picture numbers do not increase (entry 1 is picture 2, after picture 4)"},
      {"10 2 1\n-1 0 5\n4 7 9\n", "entry 0 is picture -1, a negative number"},
      {"10 2 1\n0 0 5\n10 7 9\n", "entry 1 is picture 10, beyond its 10 frames"},
      {"10 1 7\n0 0 5\n", "its completion flag is 7, neither 0 nor 1"},
      {"10 1 1\n0 0 5\nextra\n", "text follows its 1 entries"},
      {"10 1 1\n0 x 5\n", "entry 0 of 1 is not three numbers on a line"},
      {"10 1 1\n0 99999999999999999999 5\n", "entry 0 of 1 is not three numbers on a line"},
      {"10  1 1\n0 0 5\n", counts},
      {"not a table\n", counts},
  };
  // The first line must be three numbers with single spaces: "10  1 1" fails like plain words, and
  // a 20-digit dts fails as not three numbers.
  for (const Case& c : cases) {
    SeekTable t;
    std::string why;
    // On every refusal the table's entries stay null, and why gets the exact reason text.
    EXPECT_NE(seek_table_parse(c.body, std::strlen(c.body), t, &why), vsk_success) << c.body;
    EXPECT_EQ(t.entries, nullptr) << c.body;
    EXPECT_EQ(why, c.why) << c.body;
  }
}


TEST(SeekTable, ReadAndDump) {
  // mkstemp replaces XXXXXX with a unique suffix and creates the file, so the path is fixed before
  // the body is written.
  char path[] = "/tmp/seek_table_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string body = "20 2 1\n0 3 4\n10 13 14\n";
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  SeekTable t = seek_table_read(path);
  EXPECT_EQ(t.numEntries, 2);
  EXPECT_EQ(t.numFrames, 20);
  EXPECT_EQ(t.entries[1].lastPacketDts, 14);
  testing::internal::CaptureStderr();
  EXPECT_EQ(seek_table_dump(t), vsk_success);
  // The dump goes to stderr, with indices zero-padded to four digits and dts to eight, the last
  // dts in parentheses.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "--- Seek Table Dump ---\nn_frames: 20   n_entries: 2   completed: 1\n  0000 --> 00000003 (00000004)\n"
            "  0010 --> 00000013 (00000014)\n-----------------------\n");
  seek_table_release(t);
  std::remove(path);
  // Reading the removed file gives a table with no entries, which dump refuses.
  SeekTable missing = seek_table_read(path);
  EXPECT_EQ(missing.entries, nullptr);
  EXPECT_EQ(seek_table_dump(missing), vsk_invalid_argument);
}

// A file with the video's fingerprint that holds no table says why: nothing after the fingerprint, a
// longer first line, or a size no table reaches (a sparse file, never read).
TEST(SeekTableFile, MalformedFilesSayWhy) {
  TempDir folder("seek_table_file_");
  ASSERT_FALSE(folder.path.empty());
  const std::string ours = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    long long size;  // the file is extended to it (0: as written)
    const char* why;
  };
  // 600 << 20 is 629145600 bytes, reached by extending the file, so the refusal rests on size
  // alone. The last case has an entry line beyond the one counted.
  const Case cases[] = {
      {ours, 0, "it holds nothing after the fingerprint"},
      {ours + "0\n10 1 1\n0 0 5\n", 0, "its fingerprint line is longer than 32 characters"},
      {ours + "\n10 1 1\n0 0 5\n", 600LL << 20, "it is larger than any seek table (629145600 bytes)"},
      {ours + "\n10 1 1\n0 0 5\n4 7 9\n", 0, "text follows its 1 entries"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.write("table.skt", c.text);
    if (c.size > 0) {
      // truncate past the end extends the file with bytes that read as zero.
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    }
    SeekTable table;
    std::string why;
    EXPECT_EQ(loadSeekTableFile(path, ours, table, &why), SeekTableFileStatus::malformed) << c.why;
    EXPECT_EQ(table.entries, nullptr) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

// A table file is read no further than its fingerprint line when the fingerprint is not the video's:
// the body of a file made for another video, however large, stays unread.
TEST(SeekTableFile, FingerprintIsComparedBeforeTheBodyIsRead) {
  TempDir folder("seek_table_file_");
  ASSERT_FALSE(folder.path.empty());
  const std::string ours = "0123456789abcdef0123456789abcdef";
  // 64 MiB shows clearly in the byte count if the body is read, yet stays under the 600 MiB size
  // refused outright.
  const long long bodyBytes = 64LL << 20;  // far below the size refused as too long
  struct Case {
    const char* why;
    std::string firstLine;
    SeekTableFileStatus status;
    bool bodyRead;
  };
  // A 31-character first line is treated as another video's fingerprint. The 33-character line in
  // the test above counts as malformed.
  const Case cases[] = {
      {"another video's fingerprint", "fedcba9876543210fedcba9876543210\n", SeekTableFileStatus::foreign, false},
      {"31 digits and a line feed", ours.substr(0, 31) + "\n", SeekTableFileStatus::foreign, false},
      // The control: with the video's fingerprint the body is read (and is no table).
      {"the video's fingerprint", ours + "\n", SeekTableFileStatus::malformed, true},
  };
  for (const Case& c : cases) {
    const std::string path = folder.write("table.skt", c.firstLine);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.firstLine.size() + bodyBytes)), 0) << c.why;
    SeekTable table;
    // The difference in bytesReadSoFar across the load is what loadSeekTableFile read.
    const long long before = bytesReadSoFar();
    const SeekTableFileStatus status = loadSeekTableFile(path, ours, table);
    const long long read = bytesReadSoFar() - before;
    ASSERT_GE(before, 0) << "no count of the bytes read";
    EXPECT_EQ(status, c.status) << c.why;
    EXPECT_EQ(table.entries, nullptr) << c.why;
    if (c.bodyRead) {
      EXPECT_GE(read, bodyBytes) << c.why;
    } else {
      // A foreign file must be left after less than 4096 bytes, well short of its body.
      EXPECT_LT(read, 4096) << c.why;
    }
  }
}

}  // namespace
