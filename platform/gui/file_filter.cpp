/*
 * Turns save-dialog filter strings into glob patterns, matches file names against them, and lists
 * a folder as sorted folders followed by matching files. It also joins and splits paths as plain
 * strings and appends a default extension. Pattern lists produced by filterPatterns are what
 * matchesAnyPattern, listFolder and withDefaultExtension take.
 */
#include "platform/gui/file_filter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace gui {

namespace {

// Blanks, tabs and ';' all separate words, and runs of separators yield no empty words. For
// example, "*.sta;;*.txt" gives {"*.sta", "*.txt"}.
void splitPatterns(const std::string& text, std::vector<std::string>* out) {
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ';') {
      if (!word.empty()) out->push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out->push_back(word);
}

}  // namespace

std::vector<std::string> filterPatterns(const char* filter) {
  std::vector<std::string> patterns;
  const std::string text = filter ? filter : "";
  bool parenthesised = false;
  // Every closed parenthesised group adds its words. "Animations (*.sta);;All (*)" gives {"*.sta",
  // "*"}. The first '(' with no ')' after it ends the scan.
  for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    const size_t close = text.find(')', open);
    if (close == std::string::npos) break;
    parenthesised = true;
    splitPatterns(text.substr(open + 1, close - open - 1), &patterns);
  }
  if (!parenthesised) splitPatterns(text, &patterns);
  if (patterns.empty()) patterns.push_back("*");
  return patterns;
}

// On a mismatch, the last '*' absorbs one more name character and matching resumes just after it.
// Tracing "ab.c" against "*.c": the star takes "a", then "ab", and then ".c" matches to the end.
bool matchesPattern(const std::string& name, const std::string& pattern) {
  // Iterative glob match with backtracking to the last '*'.
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (matchesPattern(name, p)) return true;
  return false;
}

// A failure to open the folder gives an empty list, and a failure while stepping stops with the
// entries gathered so far. Folders are never filtered by the patterns. An entry whose type cannot
// be read is treated as a file.
std::vector<FolderEntry> listFolder(const std::string& folder, const std::vector<std::string>& patterns) {
  namespace fs = std::filesystem;
  std::vector<FolderEntry> folders, files;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      folders.push_back({name, true});
    } else if (matchesAnyPattern(name, patterns)) {
      files.push_back({name, false});
    }
  }
  // std::string comparison orders by bytes, so "Z" sorts before "a".
  auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

// ("/a", "b") and ("/a/", "b") both give "/a/b", while ("", "b") gives "b".
std::string joinPath(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Trailing slashes are dropped, except from a lone "/". So "/a/b/" gives "/a", "/a" gives "/", "a"
// gives ".", and "/" gives "/".
std::string parentFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload returns false on an error instead of throwing.
  return std::filesystem::exists(path, ec);
}

std::string withDefaultExtension(const std::string& name, const std::vector<std::string>& patterns) {
  if (patterns.size() != 1 || name.empty()) return name;
  const std::string& p = patterns[0];
  // Only a single pattern of the form "*.ext" with no further '*' or '?' qualifies. So "*.*" and
  // "*." leave the name alone.
  if (p.size() < 3 || p.compare(0, 2, "*.") != 0 || p.find_first_of("*?", 1) != std::string::npos) return name;
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // A dot that starts the name (".profile") is no extension.
  if (base.empty() || base.find('.', 1) != std::string::npos) return name;
  return name + p.substr(1);
}

}  // namespace gui
