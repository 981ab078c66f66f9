/*
 * Keeps a growable array of key-frame entries in increasing picture order and moves it between
 * memory, text and standard error. seek_table_init, seek_table_copy and seek_table_parse each give
 * a table its own new array; seek_table_append grows it through private_resize_table, and
 * seek_table_release frees it. seek_table_find picks the entry to jump to for a picture.
 * seek_table_write and seek_table_parse share one text form: a line of frame count, entry count
 * and completion flag, then one line per entry. seek_table_parse checks each field of that form
 * before it hands out a table.
 */
#include "tracker/video/seek_table.h"

#include <charconv>
#include <climits>
#include <new>
#include <string>
#include <utility>

#include "kernel/format.h"
#include "kernel/regular_file.h"

namespace {

// Smallest body line "0 0 0\n": bounds the entry count a text of a given length can hold.
constexpr size_t kMinLineLength = 6;

// Reads one integer at pos that must be followed by the separator sep; advances pos past sep.
template <class T>
bool parseField(const char* text, size_t length, size_t& pos, char sep, T& value) {
  const char* first = text + pos;
  const char* last = text + length;
  const auto result = std::from_chars(first, last, value);
  // Rejects a value out of range for T, a field without digits, and a number that ends the text
  // with no separator after it. from_chars takes no leading space or plus sign, so fields must be
  // separated by exactly one sep.
  if (result.ec != std::errc() || result.ptr == first || result.ptr == last || *result.ptr != sep) return false;
  // For the text "12 7\n" with pos 0 and sep ' ', value becomes 12 and pos becomes 3, the first
  // byte of the next field.
  pos = static_cast<size_t>(result.ptr - text) + 1;
  return true;
}

// The refusal of a text: *why (when given) says what is wrong; the code to return.
int refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return vsk_invalid_argument;
}

}  // namespace

SeekTable seek_table_init(int initialCapacity) {
  SeekTable table;
  // new[] of zero entries still gives a non-null array, so a table made with capacity 0 can be
  // appended to and grows to 16. On allocation failure entries stays null and allocated 0, and
  // seek_table_append then refuses the table.
  const int capacity = initialCapacity < 0 ? 100 : initialCapacity;
  table.entries = new (std::nothrow) SeekEntry[capacity];
  table.allocated = table.entries ? capacity : 0;
  return table;
}

void seek_table_release(SeekTable& table) {
  delete[] table.entries;
  table.entries = nullptr;
  // The counts return to those of a default-built table. A second call on a released table only
  // deletes a null pointer.
  table.numFrames = -1;
  table.numEntries = 0;
  table.completed = 0;
  table.allocated = 0;
}

SeekTable seek_table_copy(const SeekTable& table) {
  SeekTable copy;
  copy.numFrames = table.numFrames;
  copy.completed = table.completed;
  copy.numEntries = table.numEntries;
  // The counts are copied even when no array is made, so a copy from a table without entries has
  // numEntries set but entries null and allocated 0.
  if (!table.entries || table.numEntries < 0) return copy;
  copy.entries = new (std::nothrow) SeekEntry[table.numEntries];
  if (!copy.entries) return copy;
  for (int i = 0; i < table.numEntries; ++i) copy.entries[i] = table.entries[i];
  copy.allocated = table.numEntries;
  return copy;
}

int private_resize_table(SeekTable& table, int newCapacity) {
  if (newCapacity < 0) return vsk_out_of_memory;
  SeekEntry* grown = new (std::nothrow) SeekEntry[newCapacity];
  if (!grown) return vsk_out_of_memory;
  // A shrinking resize keeps the entries that fit.
  const int keep = table.allocated < newCapacity ? table.allocated : newCapacity;
  for (int i = 0; i < keep; ++i) grown[i] = table.entries[i];
  delete[] table.entries;
  table.entries = grown;
  table.allocated = newCapacity;
  // A shrink below the entry count drops the entries beyond the new capacity.
  if (table.numEntries > newCapacity) table.numEntries = newCapacity;
  return vsk_success;
}

int seek_table_append(SeekTable& table, SeekEntry entry) {
  if (!table.entries) return vsk_invalid_argument;
  // An entry that is not beyond the last one is dropped and still reported as success. This keeps
  // displayIndex strictly increasing and lets decoding pass again over key frames that are already
  // recorded.
  if (table.numEntries > 0 && table.entries[table.numEntries - 1].displayIndex >= entry.displayIndex) {
    return vsk_success;
  }
  if (table.numEntries >= table.allocated) {
    // Stops the doubling below from overflowing int.
    if (table.numEntries > INT_MAX / 2) return vsk_out_of_memory;
    // Twice the entry count; a table without capacity (read or copied empty) gets room for a few.
    const int capacity = table.numEntries > 0 ? 2 * table.numEntries : 16;
    const int code = private_resize_table(table, capacity);
    if (code != vsk_success) return code;
  }
  table.entries[table.numEntries] = entry;
  table.numEntries += 1;
  return vsk_success;
}

int seek_table_find(const SeekTable& table, int target, int offset, SeekEntry* result) {
  if (!table.entries || table.numEntries <= 0 || !result) return vsk_invalid_argument;
  // A target before the first entry has no key frame at or before it.
  if (target < table.entries[0].displayIndex) return vsk_invalid_argument;
  int i = 0;
  while (i < table.numEntries && table.entries[i].displayIndex <= target) ++i;
  // e is the last entry at or before target. With entries 0, 30 and 60, target 45 and offset 1, e
  // is 1: the result is picture 30 with its own lastPacketDts and the firstPacketDts of entry 0.
  const int e = i - 1;
  // Refuses an offset that would reach before entry 0.
  if (offset < 0 || e < offset) return vsk_invalid_argument;
  result->displayIndex = table.entries[e].displayIndex;
  result->firstPacketDts = table.entries[e - offset].firstPacketDts;
  result->lastPacketDts = table.entries[e].lastPacketDts;
  return vsk_success;
}

int seek_tables_equal(const SeekTable& a, const SeekTable& b) {
  // allocated is not compared, so tables that differ only in spare capacity are equal.
  if (a.numEntries != b.numEntries || a.completed != b.completed || a.numFrames != b.numFrames) return 0;
  if (a.numEntries > 0 && (!a.entries || !b.entries)) return 0;
  for (int i = 0; i < a.numEntries; ++i) {
    const SeekEntry& x = a.entries[i];
    const SeekEntry& y = b.entries[i];
    if (x.displayIndex != y.displayIndex || x.firstPacketDts != y.firstPacketDts ||
        x.lastPacketDts != y.lastPacketDts) {
      return 0;
    }
  }
  return 1;
}

int seek_table_write(FILE* file, const SeekTable& table) {
  if (!file) return vsk_invalid_argument;
  // Any completed value but 1 is written as 0, so seek_table_parse accepts the flag on reading.
  if (std::fprintf(file, "%d %d %d\n", table.numFrames, table.numEntries, table.completed == 1 ? 1 : 0) < 0) {
    return vsk_failure;
  }
  for (int i = 0; i < table.numEntries; ++i) {
    const SeekEntry& e = table.entries[i];
    if (std::fprintf(file, "%d %lld %lld\n", e.displayIndex, static_cast<long long>(e.firstPacketDts),
                     static_cast<long long>(e.lastPacketDts)) < 0) {
      return vsk_failure;
    }
  }
  return vsk_success;
}

int seek_table_parse(const char* text, size_t length, SeekTable& out, std::string* why) {
  // out is reset first, so every refusal below leaves it a default table.
  out = SeekTable();
  if (!text) return refuse(why, "there is no text");
  if (length == 0) return refuse(why, "it holds no table");
  size_t pos = 0;
  int numFrames = 0, numEntries = 0, completed = 0;
  if (!parseField(text, length, pos, ' ', numFrames) || !parseField(text, length, pos, ' ', numEntries) ||
      !parseField(text, length, pos, '\n', completed)) {
    return refuse(why, "its first line is not a frame count, an entry count and a completion flag");
  }
  // Counts are checked against each other and against the text before the array is allocated.
  if (numFrames < 1) return refuse(why, formatString("it counts %d frames", numFrames));
  if (numEntries < 1) return refuse(why, formatString("it counts %d entries", numEntries));
  if (numEntries > numFrames) {
    return refuse(why, formatString("it counts more entries (%d) than frames (%d)", numEntries, numFrames));
  }
  if (completed != 0 && completed != 1) {
    return refuse(why, formatString("its completion flag is %d, neither 0 nor 1", completed));
  }
  // Each entry line takes at least kMinLineLength bytes. For example, 60 bytes after the header
  // allow at most 10 entries, so the array can never be larger than the text could describe.
  if (static_cast<size_t>(numEntries) > (length - pos) / kMinLineLength) {
    return refuse(why, formatString("it counts %d entries, more than its %zu bytes can hold", numEntries,
                                    length));
  }

  SeekTable table;
  table.entries = new (std::nothrow) SeekEntry[numEntries];
  if (!table.entries) return vsk_out_of_memory;
  table.allocated = numEntries;
  table.numFrames = numFrames;
  table.completed = completed;
  std::string reason;
  // The loop stops at the first entry that fails a check.
  for (int i = 0; i < numEntries && reason.empty(); ++i) {
    SeekEntry e;
    long long first = 0, last = 0;
    const bool ok = parseField(text, length, pos, ' ', e.displayIndex) && parseField(text, length, pos, ' ', first) &&
                    parseField(text, length, pos, '\n', last);
    // The -1 lets the first entry be picture 0.
    const int previous = i > 0 ? table.entries[i - 1].displayIndex : -1;
    if (!ok) {
      reason = formatString("entry %d of %d is not three numbers on a line", i, numEntries);
    } else if (e.displayIndex < 0) {
      reason = formatString("entry %d is picture %d, a negative number", i, e.displayIndex);
    } else if (e.displayIndex <= previous) {
      reason = formatString("its picture numbers do not increase (entry %d is picture %d, after picture %d)", i,
                            e.displayIndex, previous);
    } else if (e.displayIndex >= numFrames) {
      reason = formatString("entry %d is picture %d, beyond its %d frames", i, e.displayIndex, numFrames);
    } else {
      e.firstPacketDts = first;
      e.lastPacketDts = last;
      table.entries[i] = e;
      // numEntries counts only the entries that passed their checks.
      table.numEntries = i + 1;
    }
  }
  // The last field consumed its '\n', so any further byte, even a blank line, is refused.
  if (reason.empty() && pos != length) reason = formatString("text follows its %d entries", numEntries);
  if (!reason.empty()) {
    // The partly filled array is freed, and out keeps the default table set at the top.
    seek_table_release(table);
    return refuse(why, reason);
  }
  out = table;
  return vsk_success;
}

SeekTable seek_table_read(const char* path) {
  SeekTable empty;
  if (!path) return empty;
  std::string text;
  // Far beyond the body of any real table (a line per key frame).
  if (readRegularFile(path, 512LL << 20, text).status != FileStatus::ok) return empty;
  SeekTable table;
  if (seek_table_parse(text.data(), text.size(), table) != vsk_success) return empty;
  return table;
}

int seek_table_dump(const SeekTable& table) {
  // Prints nothing for a table without an array.
  if (!table.entries) return vsk_invalid_argument;
  std::fprintf(stderr, "--- Seek Table Dump ---\n");
  std::fprintf(stderr, "n_frames: %d   n_entries: %d   completed: %d\n", table.numFrames, table.numEntries,
               table.completed);
  for (int i = 0; i < table.numEntries; ++i) {
    const SeekEntry& e = table.entries[i];
    std::fprintf(stderr, "  %04d --> %08lld (%08lld)\n", e.displayIndex, static_cast<long long>(e.firstPacketDts),
                 static_cast<long long>(e.lastPacketDts));
  }
  std::fprintf(stderr, "-----------------------\n");
  return vsk_success;
}
