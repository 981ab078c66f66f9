#include "undistort/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/format.h"
#include "kernel/regular_file.h"

namespace {

// What makes two paths the same file.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;  // the absolute path without links, "." or ".."; the path itself when that fails
};

// Links followed before a path counts as a loop (the system's own limit for one lookup).
constexpr int kMaxLinks = 40;

// The real path of path's folder with the last component appended (for a file still to be made).
std::string resolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer)) return buffer;
  const std::string folder = folderOf(path);
  const std::string name = nameOf(path);
  if (name.empty() || name == "." || name == ".." || !realpath(folder.c_str(), buffer)) return path;
  const std::string base = buffer;
  return base == "/" ? "/" + name : base + "/" + name;
}

FileIdentity identify(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  id.resolved = resolvedPath(path);
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return (a.exists && b.exists && a.device == b.device && a.inode == b.inode) || a.resolved == b.resolved;
}

// The contents of the symbolic link at path; false with errno set when it cannot be read.
bool readLink(const std::string& path, std::string& contents) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= buffer.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  contents.assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

// The path an output stands for in the clash checks: its target, or the path itself when its links
// cannot be followed (the target check reports that).
std::string clashPath(const std::string& output) {
  OutputTarget target;
  return resolveOutputTarget(output, target).empty() ? target.file : output;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolveOutputTarget(const std::string& path, OutputTarget& target) {
  std::string file = path;
  for (int links = 0;; ++links) {
    const std::string name = nameOf(file);
    if (name.empty() || name == "." || name == "..")
      return formatString("error: the output file %s names a folder, not a file\n", path.c_str());
    struct stat st;
    if (lstat(file.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return formatString("error: the output file %s cannot be written (%s)\n", path.c_str(), std::strerror(errno));
      target = OutputTarget{file, false};  // a new file (a missing folder is reported when it is made)
      return "";
    }
    if (S_ISLNK(st.st_mode)) {
      std::string contents;
      if (links == kMaxLinks) errno = ELOOP;
      if (links == kMaxLinks || !readLink(file, contents))
        return formatString("error: the output file %s cannot be written (%s)\n", path.c_str(), std::strerror(errno));
      // A relative link is read from the folder that holds it.
      const bool relative = !contents.empty() && contents[0] != '/';
      file = relative && file.find('/') != std::string::npos ? folderOf(file) + "/" + contents : contents;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      const FileResult kind = checkRegularFile(file);
      return formatString("error: the output file %s is %s, not a regular file\n", path.c_str(),
                          kind.status == FileStatus::notRegular ? kind.problem.c_str() : "a special file");
    }
    target = OutputTarget{file, true};
    return "";
  }
}

std::string outputClash(const TrebmixSettings& s) {
  struct Known {
    std::string path;
    const char* role;
    FileIdentity id;
  };
  std::vector<Known> known = {{s.inputPath, "the input video", identify(s.inputPath)},
                              {s.coefsPath, "the distortion coefficients file", identify(s.coefsPath)}};
  std::vector<std::string> outputs = {s.outputPath};
  outputs.insert(outputs.end(), s.splitOutputs.begin(), s.splitOutputs.end());
  for (const std::string& output : outputs) {
    const FileIdentity id = identify(clashPath(output));
    for (const Known& k : known)
      if (sameFile(id, k.id))
        return formatString("error: the output file %s is %s %s\n", output.c_str(), k.role, k.path.c_str());
    known.push_back({output, "the earlier output file", id});
  }
  return "";
}

std::string nonRegularInput(const std::string& path, const char* what) {
  FileResult r;
  const int fd = openRegularFile(path, nullptr, &r);
  if (fd >= 0) close(fd);
  if (r.status != FileStatus::notRegular) return "";
  return formatString("error: the %s file %s is %s, not a regular file\n", what, path.c_str(), r.problem.c_str());
}
