/*
 * Checks the binary FBX encoder byte by byte and by reading its output back. Records are built
 * with fbxAdd* calls, each of which appends one encoded property to the record's bytes and counts
 * it. fbxEncodeRecord appends a record and its children to an output vector, with end offsets
 * measured from the start of that vector. fbxEncodeFile writes the header, the root's children and
 * the footer. The strict reader then checks the decoded values, the footer alignment and that
 * damaged files are rejected.
 */
#include "platform/fbx/fbx_binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fbx_reader.h"

namespace {

// Each int is truncated to a byte, so the tables can mix characters and byte values.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Little-endian, low byte first: 0x01020304 gives 04 03 02 01.
void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A record with properties and no children is header, name and properties, nothing else; its
// end offset counts from the start of the file.
TEST(FbxBinary, RecordLayoutWithoutChildren) {
  FbxRecord r;
  r.name = "Ab";
  fbxAddInt32(r, 7);
  fbxAddString(r, "xy");
  // The five filler bytes place the record at file offset 5, so its end offset must include them.
  std::vector<uint8_t> out(5, 0xee);  // the record starts at file offset 5
  ASSERT_TRUE(fbxEncodeRecord(r, out));
  std::vector<uint8_t> expected(5, 0xee);
  // 5 filler bytes, a 13-byte header, a 2-byte name, 5 bytes for the int32 (tag + 4) and 7 bytes
  // for the string (tag + 4-byte length + 2) give 32.
  appendLe32(expected, 5 + 13 + 2 + 5 + 7);  // end offset
  appendLe32(expected, 2);                   // property count
  appendLe32(expected, 5 + 7);               // property list length
  // Length of the name, as one byte.
  expected.push_back(2);
  for (uint8_t c : bytesOf({'A', 'b', 'I', 7, 0, 0, 0, 'S', 2, 0, 0, 0, 'x', 'y'})) expected.push_back(c);
  EXPECT_EQ(out, expected);
}

// Children follow the properties and the null record closes them; a record without properties
// and children still gets an empty nested list.
TEST(FbxBinary, NestedListsEndWithTheNullRecord) {
  FbxRecord r;
  r.name = "P";
  fbxAddInt16(r, -2);
  fbxAddChild(r, "E");
  std::vector<uint8_t> out;
  ASSERT_TRUE(fbxEncodeRecord(r, out));
  std::vector<uint8_t> expected;
  // The child starts after P's 13-byte header, 1-byte name and 3-byte int16: offset 17.
  const uint32_t childStart = 13 + 1 + 3;
  // E has a 13-byte header, a 1-byte name and a 13-byte null record closing its empty list, so it
  // ends at 44. P ends after one more null record, at 57.
  const uint32_t childEnd = childStart + 13 + 1 + 13;
  appendLe32(expected, childEnd + 13);
  appendLe32(expected, 1);
  appendLe32(expected, 3);
  // -2 as a little-endian int16 is fe ff.
  for (uint8_t c : bytesOf({1, 'P', 'Y', 0xfe, 0xff})) expected.push_back(c);
  appendLe32(expected, childEnd);
  appendLe32(expected, 0);
  appendLe32(expected, 0);
  for (uint8_t c : bytesOf({1, 'E'})) expected.push_back(c);
  expected.insert(expected.end(), 13, 0);  // the empty child's nested list
  expected.insert(expected.end(), 13, 0);  // closing P's children
  EXPECT_EQ(out, expected);
}

TEST(FbxBinary, ScalarEncodings) {
  struct Case {
    const char* what;
    void (*add)(FbxRecord&);
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"int16", [](FbxRecord& r) { fbxAddInt16(r, 0x1234); }, bytesOf({'Y', 0x34, 0x12})},
      {"bool true", [](FbxRecord& r) { fbxAddBool(r, true); }, bytesOf({'C', 1})},
      {"bool false", [](FbxRecord& r) { fbxAddBool(r, false); }, bytesOf({'C', 0})},
      {"int32", [](FbxRecord& r) { fbxAddInt32(r, -1); }, bytesOf({'I', 0xff, 0xff, 0xff, 0xff})},
      {"float", [](FbxRecord& r) { fbxAddFloat(r, 1.0f); }, bytesOf({'F', 0, 0, 0x80, 0x3f})},
      {"double", [](FbxRecord& r) { fbxAddDouble(r, -2.0); }, bytesOf({'D', 0, 0, 0, 0, 0, 0, 0, 0xc0})},
      {"int64", [](FbxRecord& r) { fbxAddInt64(r, 0x0102030405060708LL); }, bytesOf({'L', 8, 7, 6, 5, 4, 3, 2, 1})},
      {"empty string", [](FbxRecord& r) { fbxAddString(r, ""); }, bytesOf({'S', 0, 0, 0, 0})},
      // Object names hold zero bytes; the length prefix carries them.
      {"string with zeros",
       [](FbxRecord& r) {
         // The literal is split so that "\x01b" is not read as a single hex escape. The explicit
         // length keeps the zero byte.
         fbxAddString(r, std::string("a\0\x01"
                                     "b",
                                     4));
       },
       bytesOf({'S', 4, 0, 0, 0, 'a', 0, 1, 'b'})},
      {"raw",
       [](FbxRecord& r) {
         const uint8_t raw[2] = {0, 0xff};
         fbxAddRaw(r, raw, 2);
       },
       bytesOf({'R', 2, 0, 0, 0, 0, 0xff})},
  };
  for (const Case& c : cases) {
    FbxRecord r;
    c.add(r);
    // Each add function counts exactly one property.
    EXPECT_EQ(r.propertyCount, 1u) << c.what;
    EXPECT_EQ(r.properties, c.bytes) << c.what;
  }
}

TEST(FbxBinary, ArrayEncodings) {
  FbxRecord r;
  fbxAddDoubleArray(r, std::vector<double>{1.5, -2.0});
  std::vector<uint8_t> expected = bytesOf({'d'});
  appendLe32(expected, 2);   // count
  appendLe32(expected, 0);   // encoding: stored as is
  appendLe32(expected, 16);  // bytes
  for (uint8_t c : bytesOf({0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0xc0})) expected.push_back(c);
  EXPECT_EQ(r.properties, expected);

  FbxRecord b;
  const bool flags[3] = {true, false, true};
  fbxAddBoolArray(b, flags, 3);
  expected = bytesOf({'b'});
  appendLe32(expected, 3);
  appendLe32(expected, 0);
  // Bools take one byte each, so three bools take 3 bytes.
  appendLe32(expected, 3);
  for (uint8_t c : bytesOf({1, 0, 1})) expected.push_back(c);
  EXPECT_EQ(b.properties, expected);

  FbxRecord e;
  fbxAddInt32Array(e, std::vector<int32_t>{});
  expected = bytesOf({'i'});
  // An empty array writes count 0, encoding 0 and byte length 0, and nothing after them.
  for (int i = 0; i < 3; ++i) appendLe32(expected, 0);
  EXPECT_EQ(e.properties, expected);
}

TEST(FbxBinary, FileHeaderAndFooter) {
  FbxRecord root;
  fbxAddInt32(fbxAddChild(root, "A"), 1);
  std::vector<uint8_t> out;
  ASSERT_TRUE(fbxEncodeFile(root, out));
  const char header[] = "Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0";  // version 7400
  ASSERT_GE(out.size(), 27u);
  EXPECT_EQ(0, std::memcmp(out.data(), header, 27));
  FbxReadFile file;
  FbxStrictReader reader(out);
  ASSERT_TRUE(reader.read(file)) << reader.error;
  ASSERT_EQ(file.root.children.size(), 1u);
  EXPECT_EQ(file.root.children[0].name, "A");
  // The footer pads the 16-byte code and 4 zeros to a multiple of 16, then 140 bytes follow.
  EXPECT_EQ((out.size() - 140) % 16, 0u);
}

// The footer padding is between 1 and 16 bytes whatever the length of the records.
TEST(FbxBinary, FooterPaddingForEveryAlignment) {
  // String lengths 0 to 15 give every remainder of the record length mod 16, so every padding case
  // runs.
  for (int extra = 0; extra < 16; ++extra) {
    FbxRecord root;
    fbxAddString(fbxAddChild(root, "S"), std::string(extra, 'x'));
    std::vector<uint8_t> out;
    ASSERT_TRUE(fbxEncodeFile(root, out));
    FbxReadFile file;
    FbxStrictReader reader(out);
    EXPECT_TRUE(reader.read(file)) << extra << ": " << reader.error;
  }
}

TEST(FbxBinary, EveryPropertyTypeReadsBack) {
  FbxRecord root;
  FbxRecord& r = fbxAddChild(root, "All");
  fbxAddInt16(r, -300);
  fbxAddBool(r, true);
  fbxAddInt32(r, std::numeric_limits<int32_t>::min());
  fbxAddFloat(r, 0.25f);
  fbxAddDouble(r, 1e-300);
  fbxAddInt64(r, std::numeric_limits<int64_t>::max());
  fbxAddString(r, "text");
  fbxAddRaw(r, "\x01\x02", 2);
  fbxAddFloatArray(r, std::vector<float>{0.5f, -1.0f});
  fbxAddDoubleArray(r, std::vector<double>{3.25});
  fbxAddInt32Array(r, std::vector<int32_t>{-7, 8});
  fbxAddInt64Array(r, std::vector<int64_t>{46186158000LL});
  // Two levels of children check that nested lists decode.
  FbxRecord& deep = fbxAddChild(fbxAddChild(r, "Child"), "Grandchild");
  fbxAddInt32(deep, 42);
  std::vector<uint8_t> out;
  ASSERT_TRUE(fbxEncodeFile(root, out));
  FbxReadFile file;
  FbxStrictReader reader(out);
  ASSERT_TRUE(reader.read(file)) << reader.error;
  const FbxReadRecord& a = file.root.children.at(0);
  // Twelve properties were added, one per call.
  ASSERT_EQ(a.props.size(), 12u);
  EXPECT_EQ(a.props[0].integer, -300);
  // A bool reads back as integer 1.
  EXPECT_EQ(a.props[1].integer, 1);
  EXPECT_EQ(a.props[2].integer, std::numeric_limits<int32_t>::min());
  // 0.25 is exact in float, so it reads back unchanged as a double.
  EXPECT_EQ(a.props[3].real, 0.25);
  EXPECT_EQ(a.props[4].real, 1e-300);
  EXPECT_EQ(a.props[5].integer, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a.props[6].text, "text");
  EXPECT_EQ(a.props[7].text, std::string("\x01\x02"));
  EXPECT_EQ(a.props[8].reals, (std::vector<double>{0.5, -1.0}));
  EXPECT_EQ(a.props[9].reals, (std::vector<double>{3.25}));
  EXPECT_EQ(a.props[10].ints, (std::vector<int64_t>{-7, 8}));
  EXPECT_EQ(a.props[11].ints, (std::vector<int64_t>{46186158000LL}));
  ASSERT_NE(a.child("Child"), nullptr);
  ASSERT_NE(a.child("Child")->child("Grandchild"), nullptr);
  EXPECT_EQ(a.child("Child")->child("Grandchild")->props.at(0).integer, 42);
}

TEST(FbxBinary, NameLongerThan255BytesIsRefused) {
  FbxRecord r;
  // 256 is one more than a one-byte name length can hold.
  r.name = std::string(256, 'n');
  std::vector<uint8_t> out(3, 1);
  EXPECT_FALSE(fbxEncodeRecord(r, out));
  // A refused record leaves the output exactly as it was.
  EXPECT_EQ(out, std::vector<uint8_t>(3, 1));
  FbxRecord root;
  // The long name is two levels deep, and the whole file must still fail.
  fbxAddChild(fbxAddChild(root, "Ok"), std::string(300, 'n'));
  EXPECT_FALSE(fbxEncodeFile(root, out));
  // A failed file encoding leaves the output empty, even though it held 3 bytes before.
  EXPECT_TRUE(out.empty());
}

// The strict reader is only useful if it rejects broken files: flip a record's end offset and
// truncate the footer.
TEST(FbxBinary, StrictReaderRejectsCorruption) {
  FbxRecord root;
  fbxAddInt32(fbxAddChild(fbxAddChild(root, "A"), "B"), 1);
  std::vector<uint8_t> good;
  ASSERT_TRUE(fbxEncodeFile(root, good));
  std::vector<uint8_t> badOffset = good;
  // Byte 27 is the first byte after the 27-byte header, which is the low byte of A's little-endian
  // end offset.
  badOffset[27] += 1;  // A's end offset
  // Dropping the last byte cuts the footer short.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  for (const std::vector<uint8_t>* bytes : {&badOffset, &truncated}) {
    FbxReadFile file;
    FbxStrictReader reader(*bytes);
    EXPECT_FALSE(reader.read(file));
  }
}

}  // namespace
