// A fresh temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct TempDir {
  std::string path;  // empty when the folder could not be made

  // Makes $TMPDIR/<stem>XXXXXX (or /tmp/...).
  explicit TempDir(const char* stem = "test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path = name.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of a file in the folder.
  std::string file(const std::string& name) const { return path + "/" + name; }

  // Writes bytes to the file name in the folder (as far as it can) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string full = file(name);
    if (FILE* f = std::fopen(full.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return full;
  }
};
