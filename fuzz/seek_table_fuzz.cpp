// Fuzz target: the seek-table file reader, for a video with a fixed fingerprint.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "tracker/video/seek_table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchPath("table.skt");
  static const std::string fingerprint = "0123456789abcdef0123456789abcdef";
  if (!fuzz::writeBytes(path, data, size)) return 0;
  SeekTable table;
  if (loadSeekTableFile(path, fingerprint, table) == SeekTableFileStatus::valid) {
    // An accepted table has ordered entries within its frame count; lookups stay inside it.
    if (table.numEntries < 1 || table.numEntries > table.numFrames || !table.entries) std::abort();
    for (int i = 0; i < table.numEntries; ++i) {
      const int index = table.entries[i].displayIndex;
      if (index < 0 || index >= table.numFrames || (i > 0 && index <= table.entries[i - 1].displayIndex)) std::abort();
    }
    SeekEntry entry;
    for (int target : {0, table.numFrames / 2, table.numFrames - 1, table.numFrames, -1})
      for (int offset : {0, 1, 3}) seek_table_find(table, target, offset, &entry);
    SeekTable copy = seek_table_copy(table);
    if (!seek_tables_equal(copy, table)) std::abort();
    seek_table_release(copy);
    seek_table_release(table);
  }
  return 0;
}
