// Programs and libraries of the build that a test starts as another user, copied into a folder that
// every user may enter and read: the build tree may lie under a folder that only its owner may enter
// (root's home, a folder made by mktemp -d), where another user's process cannot reach them. The
// checkout's own folders keep their permissions; the copies go with the object.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"

struct ReachableCopies {
  TempDir dir{"reachable_"};
  std::vector<std::string> paths;  // the copies, in the order of the files given; empty on a failure

  explicit ReachableCopies(const std::vector<std::string>& files) {
    if (dir.path.empty() || chmod(dir.path.c_str(), 0755) != 0) return;
    std::vector<std::string> copies;
    for (const std::string& file : files) {
      const std::string copy = dir.file(std::filesystem::path(file).filename().string());
      std::error_code error;
      std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, error);
      if (error || chmod(copy.c_str(), 0755) != 0) return;
      copies.push_back(copy);
    }
    paths = copies;
  }
  // The copy of the file given at index, or "" when the copies could not be made.
  std::string operator[](size_t index) const { return index < paths.size() ? paths[index] : ""; }
};
