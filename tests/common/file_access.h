// Who may do what with a file, as the acl and attr tools (getfacl, setfacl, getfattr, setfattr) see
// and set it: an outside reader of access control lists and extended attributes.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

// Whether the four tools are installed.
inline bool haveAccessTools() {
  for (const char* tool : {"/usr/bin/getfacl", "/usr/bin/setfacl", "/usr/bin/getfattr", "/usr/bin/setfattr"})
    if (access(tool, X_OK) != 0) return false;
  return true;
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The standard output of a shell command.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
  }
  return out;
}

// The access control list of path as getfacl prints it, one entry a line ("user::rw-" ...), without
// the header lines; the owner, group and others for a file without a list of its own.
inline std::string aclOf(const std::string& path) {
  return commandOutput("getfacl --omit-header --absolute-names -- " + shellQuote(path) + " 2>&1");
}

// Every extended attribute of path that getfattr shows, "name=0xHEX" one a line (the access control
// list among them, as system.posix_acl_access).
inline std::string attributesOf(const std::string& path) {
  return commandOutput("getfattr --absolute-names --no-dereference --dump --match=- --encoding=hex -- " +
                       shellQuote(path) + " 2>/dev/null | grep -v '^# file: '");
}
