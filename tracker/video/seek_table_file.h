// Seek-table files (".skt" beside a video): the video's fingerprint on the first line, then the
// table's body lines. Only a file whose fingerprint matches and whose body is well formed is used.
#pragma once

#include <string>

#include "tracker/video/seek_table.h"

enum class SeekTableFileStatus {
  missing,           // no file, or it cannot be read
  shortFingerprint,  // fewer than 32 characters
  foreign,           // the stored fingerprint is not the video's
  malformed,         // the body is truncated or inconsistent
  valid,
};

// Reads the table stored in path for a video with this fingerprint; table is filled only when valid.
// A malformed file's *why (when given) says what is wrong with it.
SeekTableFileStatus loadSeekTableFile(const std::string& path, const std::string& fingerprint, SeekTable& table,
                                      std::string* why = nullptr);

// Replaces path atomically (see atomicCommit) by the fingerprint line and the table (body lines only
// when the table has entries); false, with why set when given, when any step fails.
bool saveSeekTableFile(const std::string& path, const std::string& fingerprint, const SeekTable& table,
                       std::string* why = nullptr);
