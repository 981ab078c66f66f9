// Test helper: a strict reader of binary FBX 7.4 files, independent of the writer's code. It
// checks the header, every record's end offset and property list length, the null record that
// closes each nested list, array byte lengths and the footer, and gives the records as a tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// One parsed property: type holds the type code byte, and only the field for that code is filled;
// 'Y' and 'I' are sign-extended into integer, 'F' is widened into real, and 'b' arrays read
// unsigned bytes into ints.
struct FbxReadProperty {
  char type = 0;
  int64_t integer = 0;        // Y, C, I, L
  double real = 0.0;          // F, D
  std::string text;           // S, R
  std::vector<int64_t> ints;  // i, l, b arrays
  std::vector<double> reals;  // f, d arrays
};

struct FbxReadRecord {
  std::string name;
  std::vector<FbxReadProperty> props;
  std::vector<FbxReadRecord> children;
  // True when bytes remained after the properties and so a nested list was read, even one that
  // held nothing but its closing null record.
  bool nestedList = false;

  // Returns the first child with that name, or nullptr; the pointer points into children and is
  // invalidated if that vector changes.
  const FbxReadRecord* child(const std::string& n) const {
    for (const FbxReadRecord& c : children)
      if (c.name == n) return &c;
    return nullptr;
  }
  // All children with that name in file order; empty when none match.
  std::vector<const FbxReadRecord*> all(const std::string& n) const {
    std::vector<const FbxReadRecord*> out;
    for (const FbxReadRecord& c : children)
      if (c.name == n) out.push_back(&c);
    return out;
  }
  // The string of property i ("" when it is not a string).
  std::string str(size_t i) const { return i < props.size() && props[i].type == 'S' ? props[i].text : std::string(); }
};

struct FbxReadFile {
  uint32_t version = 0;
  FbxReadRecord root;  // the top-level records as children
};

class FbxStrictReader {
 public:
  // Only a reference to bytes is kept, so the vector must outlive the reader and stay unchanged
  // while read() runs.
  explicit FbxStrictReader(const std::vector<uint8_t>& bytes) : b_(bytes) {}

  // Checks the 23-byte magic and the version, reads top-level records up to a null record, then
  // the footer; on the first problem it returns false with error set and file left partly filled.
  bool read(FbxReadFile& file) {
    static const char magic[23] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F', 'B',  'X', ' ',
                                   'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0,   0x1a, 0};
    // 27 bytes cover the magic plus the 4-byte version read next, so that u32() stays in bounds.
    if (b_.size() < 27 || std::memcmp(b_.data(), magic, 23) != 0) return fail("bad header");
    pos_ = 23;
    file.version = u32();
    if (file.version != 7400) return fail("version is not 7400");
    // The top level is itself a list closed by a null record, and that record must come before the
    // footer.
    for (;;) {
      FbxReadRecord r;
      bool isNull = false;
      if (!record(r, isNull)) return false;
      if (isNull) break;
      file.root.children.push_back(std::move(r));
    }
    return footer(file.version);
  }

  // Holds the first failure only, with the byte offset where it was noticed; stays empty after a
  // successful read.
  std::string error;

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;

  // Failures passed up while unwinding nested records do not replace the first message.
  bool fail(const std::string& why) {
    if (error.empty()) error = why + " at byte " + std::to_string(pos_);
    return false;
  }
  // Every get() must be preceded by a have() for its size, because get() copies without any bounds
  // check.
  bool have(size_t n) const { return pos_ + n <= b_.size(); }
  // Copies sizeof(T) bytes at pos_ in host byte order and advances; memcpy avoids unaligned reads.
  template <class T>
  T get() {
    T v;
    std::memcpy(&v, b_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  uint32_t u32() { return get<uint32_t>(); }

  // Reads one record at pos_: a 13-byte header of end offset, property count and property list
  // length (32 bits each) and a one-byte name length, then the name, the properties and any nested
  // list; a header of all zeros is the null record that ends a list and is reported through
  // isNull.
  bool record(FbxReadRecord& r, bool& isNull) {
    if (!have(13)) return fail("truncated record header");
    const size_t start = pos_;
    const uint32_t end = u32(), count = u32(), listLength = u32();
    const uint8_t nameLength = get<uint8_t>();
    // An end offset of 0 with any other header field nonzero is rejected instead of being taken as
    // a null record.
    if (end == 0) {
      isNull = count == 0 && listLength == 0 && nameLength == 0;
      return isNull ? true : fail("malformed null record");
    }
    isNull = false;
    // end is an absolute file offset and must lie after this record's start: a record starting at
    // 27 with end 27 fails here.
    if (end > b_.size() || end <= start) return fail("end offset outside the file");
    if (!have(nameLength)) return fail("truncated name");
    r.name.assign(reinterpret_cast<const char*>(b_.data() + pos_), nameLength);
    pos_ += nameLength;
    const size_t listStart = pos_;
    for (uint32_t i = 0; i < count; ++i) {
      FbxReadProperty p;
      if (!property(p)) return false;
      r.props.push_back(std::move(p));
    }
    // The declared length must equal the bytes the properties used: three 'I' properties take 3 ×
    // 5 = 15 bytes, type bytes included.
    if (pos_ - listStart != listLength) return fail("property list length mismatch in " + r.name);
    if (pos_ > end) return fail("properties run past the end of " + r.name);
    // Bytes left before end can only be a nested list, read recursively up to its null record; a
    // record whose properties reach end exactly has neither list nor null record.
    if (pos_ < end) {
      r.nestedList = true;
      for (;;) {
        FbxReadRecord c;
        bool childNull = false;
        if (!record(c, childNull)) return false;
        if (childNull) break;
        r.children.push_back(std::move(c));
        // Checked after every child, so a child that overruns its parent fails at once.
        if (pos_ > end) return fail("child runs past the end of " + r.name);
      }
      // The list's null record must finish exactly at the parent's end offset.
      if (pos_ != end) return fail("nested list does not end at the end offset of " + r.name);
    }
    return true;
  }

  // Reads an array: element count, encoding and byte length, then count elements of T converted
  // into reals or ints.
  template <class T>
  bool array(FbxReadProperty& p, bool real) {
    if (!have(12)) return fail("truncated array header");
    const uint32_t n = u32(), encoding = u32(), length = u32();
    if (encoding != 0) return fail("compressed array");
    // The product is taken in 64 bits so a huge count cannot wrap to a matching length; 3 doubles
    // must declare exactly 24 bytes.
    if (static_cast<uint64_t>(n) * sizeof(T) != length) return fail("array byte length mismatch");
    // Checking the full byte length once covers every get<T>() in the loop.
    if (!have(length)) return fail("truncated array");
    for (uint32_t i = 0; i < n; ++i) {
      const T v = get<T>();
      if (real)
        p.reals.push_back(static_cast<double>(v));
      else
        p.ints.push_back(static_cast<int64_t>(v));
    }
    return true;
  }

  bool property(FbxReadProperty& p) {
    if (!have(1)) return fail("truncated property");
    p.type = static_cast<char>(get<uint8_t>());
    switch (p.type) {
      case 'Y':
        if (!have(2)) return fail("truncated");
        p.integer = get<int16_t>();
        return true;
      case 'C': {
        if (!have(1)) return fail("truncated");
        const uint8_t v = get<uint8_t>();
        // Any byte other than 0 or 1 in a 'C' property fails the read.
        if (v > 1) return fail("bool not 0 or 1");
        p.integer = v;
        return true;
      }
      case 'I':
        if (!have(4)) return fail("truncated");
        p.integer = get<int32_t>();
        return true;
      case 'L':
        if (!have(8)) return fail("truncated");
        p.integer = get<int64_t>();
        return true;
      case 'F':
        if (!have(4)) return fail("truncated");
        p.real = get<float>();
        return true;
      case 'D':
        if (!have(8)) return fail("truncated");
        p.real = get<double>();
        return true;
      case 'S':
      // 'S' and 'R' share a 32-bit length prefix and keep their bytes as they are, embedded zeros
      // included.
      case 'R': {
        if (!have(4)) return fail("truncated");
        const uint32_t n = u32();
        if (!have(n)) return fail("truncated string");
        p.text.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return true;
      }
      case 'f':
        return array<float>(p, true);
      case 'd':
        return array<double>(p, true);
      case 'i':
        return array<int32_t>(p, false);
      case 'l':
        return array<int64_t>(p, false);
      case 'b':
        return array<uint8_t>(p, false);
    }
    // Any other type code ends the read, because its size is unknown and no later byte can be
    // located.
    return fail(std::string("unknown property type ") + p.type);
  }

  // Checks what follows the top-level null record: a 16-byte code, a zero word, zero padding to
  // the next 16-byte boundary, the version again, 120 zero bytes and a 16-byte closing magic that
  // must end the file.
  bool footer(uint32_t version) {
    static const uint8_t code[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                     0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
    static const uint8_t magic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                      0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    // have(20) covers the 16-byte code and the zero word read right after it.
    if (!have(20) || std::memcmp(b_.data() + pos_, code, 16) != 0) return fail("bad footer code");
    pos_ += 16;
    if (u32() != 0) return fail("footer zeros");
    // The padding is never empty: at pos_ 100 it is 12 bytes, at pos_ 112 a full 16.
    const size_t pad = 16 - pos_ % 16;  // 1 .. 16
    for (size_t i = 0; i < pad; ++i)
      if (!have(1) || get<uint8_t>() != 0) return fail("footer padding");
    if (!have(4) || u32() != version) return fail("footer version");
    for (int i = 0; i < 120; ++i)
      if (!have(1) || get<uint8_t>() != 0) return fail("footer zeros");
    if (!have(16) || std::memcmp(b_.data() + pos_, magic, 16) != 0) return fail("footer magic");
    pos_ += 16;
    // Any byte after the closing magic fails the read.
    if (pos_ != b_.size()) return fail("bytes after the footer");
    return true;
  }
};

// Reads the whole file as raw bytes; a file that yields no bytes fails read() at its header size
// check.
inline std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The object records of a parsed file by id.
inline const FbxReadRecord* findObject(const FbxReadFile& file, int64_t id) {
  // Without an Objects section no id can be found.
  const FbxReadRecord* objects = file.root.child("Objects");
  if (!objects) return nullptr;
  for (const FbxReadRecord& o : objects->children)
    if (!o.props.empty() && o.props[0].type == 'L' && o.props[0].integer == id) return &o;
  return nullptr;
}

// "name\0\1class" split into its name.
inline std::string objectNameOf(const FbxReadRecord& o) {
  const std::string full = o.str(1);
  // The separator is built with an explicit length of 2 since a literal cut at its NUL would be
  // empty; "Bone\0\x01Model" gives "Bone", a name without the separator comes back whole, and a
  // non-string property gives "".
  const size_t sep = full.find(std::string("\0\x01", 2));
  return sep == std::string::npos ? full : full.substr(0, sep);
}
