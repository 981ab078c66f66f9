// Seek tables: for every key frame of a video, the packet time stamps that lead to it.
// The functions return the codes of vsk_codes.h and print nothing while the tracker runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tracker/video/vsk_codes.h"

struct SeekEntry {
  int32_t displayIndex = 0;    // 0-based number of the key frame's picture in decoding-output order
  int64_t firstPacketDts = 0;  // time stamp to jump to (the packet read before the key packet)
  int64_t lastPacketDts = 0;   // dts of the packet whose decoding produced the key frame's picture
};

// Entries stand in strictly increasing displayIndex order; the table owns its entry array.
struct SeekTable {
  SeekEntry* entries = nullptr;
  int completed = 0;   // 1 when the table covers the whole video
  int numFrames = -1;  // pictures seen; -1 before any picture is counted
  int numEntries = 0;
  int allocated = 0;  // capacity of entries
};

// New empty table with room for initialCapacity entries (100 when negative).
SeekTable seek_table_init(int initialCapacity);

// Frees the entry array and resets the table to empty.
void seek_table_release(SeekTable& table);

// Deep copy with a new array of exactly numEntries entries (no array when the source has none).
SeekTable seek_table_copy(const SeekTable& table);

// Appends entry unless its displayIndex is not beyond the last entry's; grows a full table.
int seek_table_append(SeekTable& table, SeekEntry entry);

// Moves the entries into a new array of newCapacity entries.
int private_resize_table(SeekTable& table, int newCapacity);

// The key frame at or before target, with the firstPacketDts of the entry offset places before it.
int seek_table_find(const SeekTable& table, int target, int offset, SeekEntry* result);

// 1 when both tables have the same counts, completion and entries, else 0.
int seek_tables_equal(const SeekTable& a, const SeekTable& b);

// Writes the body lines ("%d %d %d\n", then "%d %lld %lld\n" per entry); vsk_failure on a failed write.
int seek_table_write(FILE* file, const SeekTable& table);

// Parses body lines as seek_table_write writes them, validating counts and the entry order before
// anything is allocated; the whole text must be consumed. On failure out is left empty and *why
// (when given) says what is wrong.
int seek_table_parse(const char* text, size_t length, SeekTable& out, std::string* why = nullptr);

// Reads a file holding body lines only; an empty table when it cannot be read or is malformed.
SeekTable seek_table_read(const char* path);

// Prints the table to standard error; vsk_invalid_argument for a table without entries.
int seek_table_dump(const SeekTable& table);
