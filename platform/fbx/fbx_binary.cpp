/*
 * Turns an FbxRecord tree into binary FBX bytes. The fbxAdd* helpers append each property already
 * encoded, with its type code, to the record's property buffer and raise its count, so encoding
 * only copies that buffer. encodeRecord writes a header with a placeholder end offset, then the
 * name, the properties and the children depth first, and finally patches the offset. Because
 * offsets are absolute, a record must be encoded at the position it will have in the final buffer.
 * fbxEncodeFile places the top-level records between the fixed header and footer.
 */
#include "platform/fbx/fbx_binary.h"

#include <cstring>
#include <limits>

const uint8_t kFbxFileId[16] = {0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2,
                                0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};
const char kFbxCreationTime[] = "1970-01-01 10:00:00:000";

namespace {

const char kHeaderMagic[] = "Kaydara FBX Binary  ";  // 20 characters, then 0x00 0x1a 0x00
const uint8_t kFooterCode[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                 0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
const uint8_t kFooterMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                  0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

// Appends the little-endian bytes of a trivially copyable value (the machine is little-endian).
template <class T>
void appendValue(std::vector<uint8_t>& out, T v) {
  // Copies the object representation byte for byte; for example uint32_t 7400 appends E8 1C 00 00.
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

void appendBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}

// One code byte, then sizeof(T) value bytes: fbxAddInt32 writes 'I' and four bytes, five in all.
// The record header reports propertyCount, so each helper raises it exactly once.
template <class T>
void addScalar(FbxRecord& r, char code, T v) {
  r.properties.push_back(static_cast<uint8_t>(code));
  appendValue(r.properties, v);
  ++r.propertyCount;
}

// Arrays are stored uncompressed (encoding 0); the byte length is count * element size.
template <class T>
void addArray(FbxRecord& r, char code, const T* values, size_t count) {
  // Array header is 13 bytes (code, count, encoding, byte length), then the data: three doubles
  // take 13 + 24 = 37 bytes. Count and byte length are narrowed to 32 bits.
  r.properties.push_back(static_cast<uint8_t>(code));
  appendValue(r.properties, static_cast<uint32_t>(count));
  appendValue(r.properties, static_cast<uint32_t>(0));
  appendValue(r.properties, static_cast<uint32_t>(count * sizeof(T)));
  appendBytes(r.properties, values, count * sizeof(T));
  ++r.propertyCount;
}

// Shared by 'S' and 'R'. An empty string gives the five bytes 'S' 00 00 00 00.
void addLengthPrefixed(FbxRecord& r, char code, const void* bytes, size_t length) {
  r.properties.push_back(static_cast<uint8_t>(code));
  appendValue(r.properties, static_cast<uint32_t>(length));
  appendBytes(r.properties, bytes, length);
  ++r.propertyCount;
}

// Overwrites four bytes already present at offset at. This is needed because a record's end offset
// comes before the data it measures.
void patchUint32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, sizeof v); }

// Appends straight to out and does not roll back, so a false return can leave a partial record;
// fbxEncodeRecord trims it.
bool encodeRecord(const FbxRecord& r, std::vector<uint8_t>& out) {
  // The name length is stored in one byte and the property list length in 32 bits.
  if (r.name.size() > 255 || r.properties.size() > std::numeric_limits<uint32_t>::max()) return false;
  // start is where this record's end-offset field sits.
  const size_t start = out.size();
  appendValue(out, static_cast<uint32_t>(0));  // end offset, patched below
  appendValue(out, r.propertyCount);
  appendValue(out, static_cast<uint32_t>(r.properties.size()));
  out.push_back(static_cast<uint8_t>(r.name.size()));
  appendBytes(out, r.name.data(), r.name.size());
  appendBytes(out, r.properties.data(), r.properties.size());
  // A record without properties always gets a nested list, so that its end is not mistaken for
  // the null record; records with children close theirs with the null record.
  if (!r.children.empty() || r.propertyCount == 0 || r.nested) {
    // Children are written inside this record's span before its end is known, so their offsets are
    // absolute too.
    for (const std::unique_ptr<FbxRecord>& child : r.children)
      if (!encodeRecord(*child, out)) return false;
    // Written even with no children, so a record with no properties or marked nested ends with a
    // bare null record.
    out.insert(out.end(), kFbxNullRecordLength, 0);
  }
  // Checked only after the children, since they lengthen this record.
  if (out.size() > std::numeric_limits<uint32_t>::max()) return false;
  // Example: the first top-level record starts at 27. If it is named "A" and has no properties, it
  // takes 13 header bytes, 1 name byte and 13 null bytes, so its end offset is 54.
  patchUint32(out, start, static_cast<uint32_t>(out.size()));
  return true;
}

}  // namespace

// Children are held by unique_ptr, so the returned reference survives later reallocation of the
// children vector.
FbxRecord& fbxAddChild(FbxRecord& parent, const std::string& name) {
  parent.children.push_back(std::make_unique<FbxRecord>());
  parent.children.back()->name = name;
  return *parent.children.back();
}

void fbxAddInt16(FbxRecord& r, int16_t v) { addScalar(r, 'Y', v); }
void fbxAddBool(FbxRecord& r, bool v) { addScalar(r, 'C', static_cast<uint8_t>(v ? 1 : 0)); }
void fbxAddInt32(FbxRecord& r, int32_t v) { addScalar(r, 'I', v); }
void fbxAddFloat(FbxRecord& r, float v) { addScalar(r, 'F', v); }
void fbxAddDouble(FbxRecord& r, double v) { addScalar(r, 'D', v); }
void fbxAddInt64(FbxRecord& r, int64_t v) { addScalar(r, 'L', v); }

void fbxAddString(FbxRecord& r, const std::string& s) { addLengthPrefixed(r, 'S', s.data(), s.size()); }
void fbxAddRaw(FbxRecord& r, const void* bytes, size_t length) { addLengthPrefixed(r, 'R', bytes, length); }

void fbxAddFloatArray(FbxRecord& r, const float* values, size_t count) { addArray(r, 'f', values, count); }
void fbxAddDoubleArray(FbxRecord& r, const double* values, size_t count) { addArray(r, 'd', values, count); }
void fbxAddInt32Array(FbxRecord& r, const int32_t* values, size_t count) { addArray(r, 'i', values, count); }
void fbxAddInt64Array(FbxRecord& r, const int64_t* values, size_t count) { addArray(r, 'l', values, count); }

// The size of bool is implementation defined, so each value is copied into one byte and the array
// is count bytes long.
void fbxAddBoolArray(FbxRecord& r, const bool* values, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = values[i] ? 1 : 0;
  addArray(r, 'b', bytes.data(), count);
}

// On failure, out is resized to its size before the call, so previously encoded records survive.
bool fbxEncodeRecord(const FbxRecord& record, std::vector<uint8_t>& out) {
  const size_t before = out.size();
  if (encodeRecord(record, out)) return true;
  out.resize(before);
  return false;
}

// out is cleared first. The header is 27 bytes: 20 magic characters, 00 1A 00 and the four-byte
// version.
bool fbxEncodeFile(const FbxRecord& root, std::vector<uint8_t>& out) {
  out.clear();
  appendBytes(out, kHeaderMagic, 20);
  out.push_back(0x00);
  out.push_back(0x1a);
  out.push_back(0x00);
  appendValue(out, kFbxBinaryVersion);
  for (const std::unique_ptr<FbxRecord>& child : root.children)
    if (!fbxEncodeRecord(*child, out)) {
      out.clear();
      return false;
    }
  // The null record that ends the top-level list.
  out.insert(out.end(), kFbxNullRecordLength, 0);
  // Footer: the footer code, four zeros, zeros up to the next multiple of 16 (a full 16 when
  // already aligned), the version, 120 zeros and the closing magic.
  appendBytes(out, kFooterCode, sizeof kFooterCode);
  out.insert(out.end(), 4, 0);
  // Rounds the size up to a multiple of 16: size 1000 gives 1008 and pad 8, while size 1008 gives
  // pad 0, which is raised to 16.
  size_t pad = ((out.size() + 15) & ~static_cast<size_t>(15)) - out.size();
  if (pad == 0) pad = 16;
  out.insert(out.end(), pad, 0);
  appendValue(out, kFbxBinaryVersion);
  out.insert(out.end(), 120, 0);
  appendBytes(out, kFooterMagic, sizeof kFooterMagic);
  return true;
}
