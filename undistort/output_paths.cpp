#include "undistort/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/file_replace.h"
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

// The path an output stands for in the clash checks: its target, or the path itself when its links
// cannot be followed (the target check reports that).
std::string clashPath(const std::string& output) {
  std::string file;
  return resolveOutputTarget(output, file).empty() ? file : output;
}

// A name that cannot be a file's: empty, "." or "..".
bool namesAFolder(const std::string& path) {
  const std::string name = nameOf(path);
  return name.empty() || name == "." || name == "..";
}

}  // namespace

std::string resolveOutputTarget(const std::string& path, std::string& file) {
  if (namesAFolder(path)) return formatString("error: the output file %s names a folder, not a file\n", path.c_str());
  LinkTarget target;
  LinkProblem problem;
  if (!followLinks(path, target, problem))
    return formatString("error: the output file %s cannot be written (%s)\n", path.c_str(),
                        std::strerror(problem.error));
  if (namesAFolder(target.file))
    return formatString("error: the output file %s names a folder, not a file\n", path.c_str());
  if (target.exists && !S_ISREG(target.st.st_mode))
    return formatString("error: the output file %s is %s, not a regular file\n", path.c_str(),
                        fileKind(target.st.st_mode));
  // An existing output that this user may not write (read-only, immutable or append-only) is refused, as
  // by every save.
  const int refused = target.exists ? writeRefusal(target.file) : 0;
  if (refused != 0)
    return formatString("error: the output file %s cannot be written (%s)\n", path.c_str(), std::strerror(refused));
  file = target.file;
  return "";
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
