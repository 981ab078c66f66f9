/*
 * Tests the MD5 routines and videoFingerprint. MD5 is checked against fixed digests and against
 * feeding the same data in pieces. The fingerprint is compared with a shell pipeline through
 * md5sum over sparse files sized around kFingerprintPieceThreshold, and the tests check which byte
 * changes alter it. Each test uses its own scratch folder, made in SetUp and deleted in TearDown.
 */
#include "tracker/video/fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/video/corpus.h"
#include "tracker/video/md5.h"

namespace {

std::string md5OfText(const std::string& s) {
  return corpus::md5Of(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The test suite of RFC 1321.
TEST(Md5, RfcTestSuite) {
  EXPECT_EQ(md5OfText(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5OfText("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5OfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5OfText("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5OfText("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(md5OfText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(md5OfText("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, PiecewiseFeedingEqualsOneFeed) {
  std::vector<uint8_t> data(1000);
  // Bytes follow i * 7 + 3 truncated to 8 bits; for example, i = 40 gives 283, stored as 27.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string whole = corpus::md5Of(data.data(), data.size());
  // The steps straddle MD5's 64-byte block and the 56-byte point where the length field is padded
  // in. The last feed is cut with min; step 999 feeds 999 bytes, then 1.
  for (size_t step : {1, 3, 55, 56, 63, 64, 65, 999}) {
    Md5Context md5;
    md5Init(md5);
    for (size_t at = 0; at < data.size(); at += step)
      md5Update(md5, data.data() + at, std::min(step, data.size() - at));
    uint8_t digest[16];
    md5Final(md5, digest);
    char hex[33];
    md5Hex(digest, hex);
    EXPECT_EQ(whole, hex) << step;
  }
}

// The fingerprint computed by a shell script with md5sum over the same bytes: the whole file, or
// three 16 MiB pieces at 0, size / 2 and size - 0x1000001 from 48 MiB on, then the size as 8 bytes
// little-endian.
std::string oracleFingerprint(const std::string& path) {
  // The size is turned into eight octal escapes, lowest byte first, for printf. `tail -c +K`
  // counts from 1, hence the + 1 on both offsets.
  const std::string script = "f=" + corpus::quote(path) +
                             "; size=$(stat -c %s \"$f\"); le=''; i=0; while [ $i -lt 8 ]; do "
                             "le=\"$le\\\\$(printf %03o $(( (size >> (8 * i)) & 255 )))\"; i=$((i + 1)); done; "
                             "if [ $size -ge 50331648 ]; then { head -c 16777216 \"$f\"; "
                             "tail -c +$((size / 2 + 1)) \"$f\" | head -c 16777216; "
                             "tail -c +$((size - 16777217 + 1)) \"$f\" | head -c 16777216; printf \"$le\"; } | md5sum; "
                             "else { cat \"$f\"; printf \"$le\"; } | md5sum; fi";
  const std::string out = corpus::output("sh -c " + corpus::quote(script));
  // md5sum prints the 32 hexadecimal digits before the file name; an empty output gives an empty
  // result.
  return out.substr(0, 32);
}

// A sparse file of the given size with marker bytes at the given offsets.
void makeSparse(const std::string& path, int64_t size, const std::vector<int64_t>& markers) {
  // ftruncate extends the file with zero bytes, and the markers write 'A', 'B', ... in order. A
  // failed ASSERT returns only from this helper.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (size_t i = 0; i < markers.size(); ++i) {
    const char byte = static_cast<char>(0x41 + i);
    ASSERT_EQ(pwrite(fd, &byte, 1, markers[i]), 1);
  }
  close(fd);
}

void setByte(const std::string& path, int64_t offset, char value) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &value, 1, offset), 1);
  close(fd);
}

class Fingerprint : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = corpus::scratchFolder("fingerprint"); }
  void TearDown() override { corpus::run("rm -rf " + corpus::quote(dir_)); }
  std::string dir_;
};

TEST_F(Fingerprint, MatchesMd5sumOverTheSameBytes) {
  struct Case {
    const char* name;
    int64_t size;
  };
  const Case cases[] = {{"empty", 0},
                        {"small", 1000},
                        {"just_below_pieces", kFingerprintPieceThreshold - 1},
                        {"at_pieces", kFingerprintPieceThreshold},
                        {"odd_above_pieces", kFingerprintPieceThreshold + 12345}};
  for (const Case& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    std::vector<int64_t> markers;
    // Offsets outside the file are dropped; for size 1000 this keeps 0, 500, 998 and 999. 0xFFFFFF
    // is the last offset below 16 MiB.
    for (int64_t at :
         {int64_t(0), c.size / 2, c.size - kFingerprintPieceLength - 1, int64_t(0xFFFFFF), c.size - 2, c.size - 1}) {
      if (at >= 0 && at < c.size) markers.push_back(at);
    }
    makeSparse(path, c.size, markers);
    const std::string ours = videoFingerprint(path);
    EXPECT_EQ(ours.size(), 32u);
    EXPECT_EQ(ours, oracleFingerprint(path)) << c.name;
  }
}

TEST_F(Fingerprint, PiecesOfLargeFilesLeaveGapsAndTheLastByte) {
  const std::string big = dir_ + "/big";
  makeSparse(big, kFingerprintPieceThreshold, {0, 100});
  const std::string before = videoFingerprint(big);
  setByte(big, kFingerprintPieceThreshold - 1, 'z');  // last byte: never hashed
  EXPECT_EQ(videoFingerprint(big), before);
  setByte(big, kFingerprintPieceLength + 5, 'z');  // between the first and the second piece
  EXPECT_EQ(videoFingerprint(big), before);
  setByte(big, kFingerprintPieceThreshold - kFingerprintPieceLength - 1, 'z');  // first byte of the third piece
  const std::string third = videoFingerprint(big);
  EXPECT_NE(third, before);
  // Growing the file by two bytes changes the hashed size suffix and the piece offsets that derive
  // from the size.
  ASSERT_EQ(truncate(big.c_str(), kFingerprintPieceThreshold + 2), 0);  // the size is hashed
  EXPECT_NE(videoFingerprint(big), third);

  const std::string whole = dir_ + "/whole";
  // One byte below the threshold, the whole file is hashed.
  makeSparse(whole, kFingerprintPieceThreshold - 1, {0});
  const std::string wholeBefore = videoFingerprint(whole);
  setByte(whole, kFingerprintPieceThreshold - 2, 'z');  // below the threshold every byte counts
  EXPECT_NE(videoFingerprint(whole), wholeBefore);
}

// A missing file yields an empty fingerprint rather than a hash.
TEST_F(Fingerprint, MissingFileIsEmpty) { EXPECT_EQ(videoFingerprint(dir_ + "/none"), ""); }

}  // namespace
