// The names in a folder, as a test compares them before and after a run.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// The names in folder, sorted, without "." and ".." and without those in leaveOut; empty when the
// folder cannot be read.
inline std::vector<std::string> listing(const std::filesystem::path& folder, const std::set<std::string>& leaveOut = {}) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (leaveOut.count(name) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
