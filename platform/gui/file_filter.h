// Name patterns and folder listing of the save dialog. No drawing.
#pragma once

#include <string>
#include <vector>

namespace gui {

// The glob patterns of a filter: "*.fbx", "*.sta *.txt", "Animations (*.sta);;All (*)". The
// patterns in parentheses when there are any, else the whole text, split at blanks and ';'.
// An empty or null filter gives {"*"}.
std::vector<std::string> filterPatterns(const char* filter);
// Glob match of a whole name: '*' any run of characters, '?' one character.
bool matchesPattern(const std::string& name, const std::string& pattern);
bool matchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns);

// name with the extension of the filter's only pattern ("*.fbx" gives ".fbx") appended when its
// last path part has no extension of its own; name unchanged for any other filter.
std::string withDefaultExtension(const std::string& name, const std::vector<std::string>& patterns);

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

// The folders (sorted, without "." and "..") then the files matching the patterns (sorted) of a
// folder; empty when it cannot be read.
std::vector<FolderEntry> listFolder(const std::string& folder, const std::vector<std::string>& patterns);
// folder + "/" + name, or name alone when it is absolute.
std::string joinPath(const std::string& folder, const std::string& name);
// The folder above path ("/" for the root).
std::string parentFolder(const std::string& path);
// True when path names something, through links (a link to nothing names nothing yet).
bool pathExists(const std::string& path);

}  // namespace gui
