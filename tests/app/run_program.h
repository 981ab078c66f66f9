// Runs a program of the build in a folder and collects its exit code and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/read_file.h"

namespace apptest {

struct RunResult {
  int code = -1;    // exit code; -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs prefix + program + args in folder (prefix: environment settings or a wrapper, shell words).
inline RunResult runIn(const std::string& folder, const std::string& prefix, const std::string& program,
                       const std::vector<std::string>& args) {
  std::string cmd = "cd " + quote(folder) + " && " + prefix + " " + quote(program);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " > " + quote(folder + "/.run_out") + " 2> " + quote(folder + "/.run_err");
  const int status = std::system(cmd.c_str());
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(folder + "/.run_out");
  r.err = readFile(folder + "/.run_err");
  std::filesystem::remove(folder + "/.run_out");
  std::filesystem::remove(folder + "/.run_err");
  return r;
}

// A fresh temporary folder.
inline std::string makeTempFolder(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

// A folder of test inputs shared by the test processes of the build tree: made once by make(path)
// in a temporary folder beside it, then renamed into place, so processes running at the same time
// never see half of it. Returns "" when it cannot be made.
template <class Make>
std::string sharedFolder(const std::string& name, Make make) {
  const std::string path = std::filesystem::current_path().string() + "/" + name;
  if (std::filesystem::exists(path + "/.complete")) return path;
  std::string pattern = path + ".tmp_XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  if (!make(pattern)) {
    std::filesystem::remove_all(pattern);
    return "";
  }
  std::ofstream(pattern + "/.complete") << "1\n";
  std::error_code error;
  std::filesystem::rename(pattern, path, error);
  if (error) std::filesystem::remove_all(pattern);  // another process was first
  return std::filesystem::exists(path + "/.complete") ? path : "";
}

// Copies a folder tree.
inline bool copyFolder(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
  return !error;
}

inline size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace apptest
