// Binary FBX 7.4 records and the file around them. A record has a name, a list of typed
// properties (scalars, strings, raw bytes, arrays) and nested records; the file is a header, the
// top-level records, a null record and a footer. Little-endian throughout, 32-bit offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t kFbxBinaryVersion = 7400;
// Length of the null record that closes a nested list (end offset, property count, property list
// length: three 32-bit zeros, then a zero name length).
constexpr size_t kFbxNullRecordLength = 13;

struct FbxRecord {
  std::string name;                                  // at most 255 bytes
  uint32_t propertyCount = 0;                        // properties encoded in `properties`
  std::vector<uint8_t> properties;                   // the encoded property list
  std::vector<std::unique_ptr<FbxRecord>> children;  // nested records, in file order
  bool nested = false;  // written with a (possibly empty) nested list even without children
};

// Appends a child record named name to parent and returns it; the reference stays valid.
FbxRecord& fbxAddChild(FbxRecord& parent, const std::string& name);

// Scalar properties, one type code each: 'Y' int16, 'C' bool (one byte 0 or 1), 'I' int32,
// 'F' float, 'D' double, 'L' int64.
void fbxAddInt16(FbxRecord& r, int16_t v);
void fbxAddBool(FbxRecord& r, bool v);
void fbxAddInt32(FbxRecord& r, int32_t v);
void fbxAddFloat(FbxRecord& r, float v);
void fbxAddDouble(FbxRecord& r, double v);
void fbxAddInt64(FbxRecord& r, int64_t v);
// 'S' string and 'R' raw bytes: a 32-bit length, then the bytes (no terminating zero).
void fbxAddString(FbxRecord& r, const std::string& s);
void fbxAddRaw(FbxRecord& r, const void* bytes, size_t length);
// Arrays: 'f' float, 'd' double, 'i' int32, 'l' int64, 'b' bool; a 32-bit element count, the
// encoding (0: stored as is), the byte length of the data, then the elements.
void fbxAddFloatArray(FbxRecord& r, const float* values, size_t count);
void fbxAddDoubleArray(FbxRecord& r, const double* values, size_t count);
void fbxAddInt32Array(FbxRecord& r, const int32_t* values, size_t count);
void fbxAddInt64Array(FbxRecord& r, const int64_t* values, size_t count);
void fbxAddBoolArray(FbxRecord& r, const bool* values, size_t count);

inline void fbxAddFloatArray(FbxRecord& r, const std::vector<float>& v) { fbxAddFloatArray(r, v.data(), v.size()); }
inline void fbxAddDoubleArray(FbxRecord& r, const std::vector<double>& v) { fbxAddDoubleArray(r, v.data(), v.size()); }
inline void fbxAddInt32Array(FbxRecord& r, const std::vector<int32_t>& v) { fbxAddInt32Array(r, v.data(), v.size()); }
inline void fbxAddInt64Array(FbxRecord& r, const std::vector<int64_t>& v) { fbxAddInt64Array(r, v.data(), v.size()); }

// Encodes one record starting at file offset `out.size()` (its end offset is absolute) and
// appends it to out. False, with out unchanged, when a name is longer than 255 bytes or the
// record would end beyond the 32-bit offsets of this version.
bool fbxEncodeRecord(const FbxRecord& record, std::vector<uint8_t>& out);

// The whole file: the header with kFbxBinaryVersion, the children of root as the top-level
// records, the null record and the footer. False (out cleared) when a record cannot be encoded.
bool fbxEncodeFile(const FbxRecord& root, std::vector<uint8_t>& out);

// The 16-byte file id and the creation time text that the header records carry; readers expect
// them together with the footer code the encoder writes.
extern const uint8_t kFbxFileId[16];
extern const char kFbxCreationTime[];
