// The pieces of replacing a user's file through a temporary file beside it, shared by every writer
// of user files: follow the symbolic links to the file that is replaced, refuse one the user may not
// write, create a locked temporary beside it, and put it in place by the one rule of every writer:
// a file that the temporary can carry whole (its owner, group, mode and extended attributes given to
// the temporary, no other hard link) is replaced by a rename and a sync of the folder; a file the
// user may write but the temporary cannot carry (another owner or group, a second hard link, an
// attribute that cannot be read or set) is written in place from the complete, synced temporary,
// which is removed after and holds the new content when that copy fails. The temporaries that killed
// writers left behind are removed by the next writer that succeeds.
//
// A temporary is locked (flock, LOCK_EX) from its creation until it is renamed or removed, so a
// writer tells a live temporary of another writer (or another thread) from a stale one: only an
// unlocked regular file is stale. Temporary names hold eight letters or digits, six random ones
// and two that check them against the rest of the name, so a name that a user gave a file of their
// own is almost never taken for a temporary.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The folder part of a path ("." for a bare name, "/" for a name in the root) and its last part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The file a path's symbolic links lead to.
struct LinkTarget {
  std::string file;     // the path itself when it is no link; a relative link is read from its folder
  bool exists = false;  // something of that name exists (of any kind: the caller checks it)
  struct stat st {};    // its status when it exists
};

// Why the links of a path could not be followed.
enum class LinkFailure {
  none,
  lookUp,      // a name could not be looked up (an error other than ENOENT)
  loop,        // more links than the system follows in one lookup
  unreadable,  // a link could not be read
  empty,       // a link is empty
};
struct LinkProblem {
  LinkFailure failure = LinkFailure::none;
  std::string name;  // the name the failure is about
  int error = 0;     // its error number
};

// Follows the symbolic links of path to the name they lead to; a missing name ends the walk (it is
// the file to create). False with problem set when the walk cannot go on.
bool followLinks(const std::string& path, LinkTarget& target, LinkProblem& problem);

// How the temporaries of one target are named: folder + before + the eight letters + after.
constexpr size_t kTemporaryLetters = 8;
struct TemporaryName {
  std::string folder;  // the target's folder as written, with its final '/'; empty for a bare name
  std::string before;
  std::string after;
};

// The folder part of a target as TemporaryName::folder holds it.
std::string folderPrefixOf(const std::string& target);

// How the temporaries of a file "name.ext" are named: "name.ext.tmpXXXXXXXX" beside it, or hidden and
// ending in its extension, ".name.ext.tmpXXXXXXXX.ext", for a writer that picks the format by the
// extension (ffmpeg, which also reads a '%' as a frame-number pattern: there it becomes '_').
enum class TemporaryStyle { visible, hiddenWithExtension };

// The temporaries of target in that style; a long name is shortened so that they fit a folder entry.
TemporaryName temporariesOf(const std::string& target, TemporaryStyle style);

// Whether entry (a name in the pattern's folder) is a temporary name of the pattern, its check
// letters included.
bool isTemporaryName(const TemporaryName& pattern, const std::string& entry);

// A temporary file, open and locked.
struct Temporary {
  std::string path;  // empty when there is none
  int fd = -1;       // open for reading and writing
  int lock = -1;     // a second descriptor of the same open file: it keeps the lock after fd was
                     // closed (so that the close can be checked before the rename) until the rename
};

// Creates a new temporary file of the pattern (O_EXCL: never one that someone placed there), locked.
// Its mode is 0600 when it is to replace a file (replacing: it stays private until it gets that
// file's mode), otherwise 0666 less the umask, which the system applies. False with errno set.
bool createTemporary(const TemporaryName& pattern, bool replacing, Temporary& temporary);

// Whether name (not followed if it is a link) still names the file open at fd.
bool stillNames(const std::string& name, int fd);

// Closes the descriptors that are still open (the lock last): after the rename or the removal.
void closeTemporary(Temporary& temporary);

// Removes the temporary file, then closes it.
void removeTemporary(Temporary& temporary);

// Renames the temporary over target and closes it: 0, or the error number (the temporary stays).
int putInPlace(Temporary& temporary, const std::string& target);

// 0 when the calling user may write the existing file (what an open for writing would allow: the
// permission bits, an access control list, an immutable file, a read-only mount) and it is not
// append-only (such a file may only grow: neither renamed over nor rewritten), else why not.
int writeRefusal(const std::string& file);

// Who may do what with a file: what its replacement must carry.
struct FileAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // the permission bits, set-ID and sticky bits included (07777)
  // Every extended attribute the process sees, name and value; access control lists included.
  std::vector<std::pair<std::string, std::string>> attributes;
};

// What could not be kept ("the owner and group", "the extended attribute user.note", ...) and why.
struct AccessProblem {
  std::string what;
  int error = 0;
};

// Reads the access of file (not followed if it is a link), whose status is st; false with problem set
// when an attribute cannot be read (a user.* attribute of a file this user may not read).
bool readAccess(const std::string& file, const struct stat& st, FileAccess& access, AccessProblem& problem);

// Gives the file at fd exactly this owner, group, mode and these attributes, and no other attribute
// (an access control list inherited from the folder goes); only a security.* label the process may not
// set or remove is left as the system gave it. False with problem set when any of the rest cannot be
// given (a file of another owner, a group the user is not in, a file system without user.* attributes).
bool giveAccess(int fd, const FileAccess& access, AccessProblem& problem);

// How a temporary takes the place of the file it replaces.
enum class Placement {
  rename,   // renamed over it, or to its name when it is missing
  inPlace,  // its content written into the existing file, which keeps its inode, owner, group, mode,
            // attributes and hard links
};

// Decides how the temporary at fd takes the place of target, from what target holds now: an existing
// regular file (status st, read just now) with no other hard link whose access is read and given to
// the temporary is `rename`d over, any other existing file goes `inPlace`. A missing target (st null)
// is a new file: `rename`, the temporary getting `before` (the access of the file that stood there
// when the write began, if any) where it can, and otherwise keeping what it was made with.
Placement placeTemporary(int fd, const std::string& target, const struct stat* st, const FileAccess* before);

// Writes the content of the file at from (offset 0 to its end) into target in place: opened for
// writing without following a link and only while it is still the regular file of status st, written
// from its start, truncated to that length and synced. 0, or the error number (target may then hold
// part of the new content).
int writeInPlace(int from, const std::string& target, const struct stat& st);

// Makes the entries of folder (a rename into it) durable: 0, or the error number. A file system
// without a sync for folders (EINVAL) counts as synced. The folder must be readable.
int syncFolder(const std::string& folder);

// Removes the temporaries of the pattern that no writer holds any more (unlocked regular files),
// as killed writers leave them; links, folders, other files and live temporaries stay.
void removeStaleTemporaries(const TemporaryName& pattern);
