// Saves aimed at every kind of name a user's folder holds. Each save (animation, calibration, FBX,
// seek table) writes only a regular file: it follows symbolic links to the file they name and
// writes that one (the link stays a link), creates the file a dangling link names, keeps the
// file's mode, owner, group, access control list and extended attributes (replacing it, or writing
// it in place where its replacement could not carry them), and refuses everything else with a reason
// naming the file, leaving the name as it was: what is no regular file, a file the user may not
// write. No temporary file is left in any case. Every new file gets 0666 less the umask, also while many threads save at once, and the
// umask stays what it was; every replacement is followed by a sync of its folder.
#include <assimp/scene.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/atomic_file.h"
#include "platform/fbx/fbx_exporter.h"
#include "platform/fbx/fbx_scene.h"
#include "tests/common/as_user.h"
#include "tests/common/file_access.h"
#include "tests/common/file_calls.h"
#include "tests/common/folder_listing.h"
#include "tests/common/immutable.h"
#include "tests/common/read_file.h"
#include "tests/common/same_bytes.h"
#include "tests/common/temp_dir.h"
#include "tests/common/unix_socket.h"
#include "tests/saves/save_fixtures.h"
#include "tests/saves/save_writers.h"

namespace {

// The process umask as the kernel reports it, without changing it.
int processUmask() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
  return -1;
}

// --- the kinds of target ---

// A folder that no save may write into, also for root (for whom permission bits do not count):
// mode 0555, and as root also the immutable attribute. Cleared again when it goes.
struct LockedFolder {
  std::string path;
  bool immutable = false;
  bool locked = false;
  std::string why;  // why it could not be locked

  explicit LockedFolder(const std::string& folder) : path(folder) {
    chmod(path.c_str(), 0555);
    if (geteuid() == 0) immutable = setImmutable(path, true);
    locked = geteuid() != 0 || immutable;
    if (!locked) why = "running as root on a file system without the immutable attribute";
  }
  ~LockedFolder() {
    if (immutable) setImmutable(path, false);
    chmod(path.c_str(), 0755);
  }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
};

// The two folders of a case: the save is given a/target; links lead into b.
struct Folders {
  std::string a, b, target;
};

const char* kOld = "the old content\n";

bool writeOld(const std::string& path, mode_t mode) {
  { std::ofstream(path) << kOld; }
  return chmod(path.c_str(), mode) == 0;
}

// One kind of target. make builds it (false with a reason: the row cannot run here); real is the
// file that the save replaces or creates, or that is refused.
struct TargetCase {
  const char* name;
  std::function<bool(const Folders&, std::string&)> make;
  const char* real;    // relative to the folder of a/target
  bool stored;         // the save succeeds
  const char* reason;  // the start of a refused save's reason, {real} and {target} standing for the
                       // paths; "" when stored
  const char* lock;    // "a" or "b": that folder is locked against writing; "" for none
  bool asUser = false;             // saved by kOtherUser (in kOtherGroup), who owns the folders
  const char* failAttribute = "";  // setting attributes of this prefix fails (no such attributes there)
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What is left to read from fd.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs the acl or attr tool's command; false with a reason when the tools are missing or it fails.
bool setAccess(const std::string& command, std::string& skip) {
  if (!haveAccessTools()) {
    skip = "the acl and attr tools are not installed";
    return false;
  }
  if (std::system((command + " > /dev/null 2>&1").c_str()) == 0) return true;
  skip = "this file system takes no access control lists or user attributes: " + command;
  return false;
}

// The old file at target, of mode and owner, with the given setfacl entries and user.note attribute
// ("" for none).
std::function<bool(const Folders&, std::string&)> oldFile(mode_t mode, uid_t owner, const std::string& acl,
                                                          const std::string& note) {
  return [=](const Folders& f, std::string& skip) {
    if (!writeOld(f.target, mode) || chown(f.target.c_str(), owner, owner == 0 ? 0 : kOtherGroup) != 0) return false;
    if (!acl.empty() && !setAccess("setfacl -m " + acl + " " + shellQuote(f.target), skip)) return false;
    return note.empty() || setAccess("setfattr -n user.note -v " + note + " " + shellQuote(f.target), skip);
  };
}

std::vector<TargetCase> targetCases() {
  auto link = [](const char* text) {
    return [text](const Folders& f, std::string&) { return symlink(text, f.target.c_str()) == 0; };
  };
  const std::string user = "u:" + std::to_string(kOtherUser) + ":rw";
  return {
      {"new file", [](const Folders&, std::string&) { return true; }, "target", true, "", ""},
      {"regular file", [](const Folders& f, std::string&) { return writeOld(f.target, 0664); }, "target", true, "", ""},
      {"file of mode 0600", [](const Folders& f, std::string&) { return writeOld(f.target, 0600); }, "target", true, "",
       ""},
      {"file of another owner",
       [](const Folders& f, std::string& skip) {
         if (geteuid() != 0) {
           skip = "only root may give a file to another owner";
           return false;
         }
         return writeOld(f.target, 0640) && chown(f.target.c_str(), 4242, 4343) == 0;
       },
       "target", true, "", ""},
      {"link to a file in another folder",
       [](const Folders& f, std::string&) {
         return writeOld(f.b + "/real", 0640) && symlink("../b/real", f.target.c_str()) == 0;
       },
       "../b/real", true, "", ""},
      {"link to a link to a file",
       [](const Folders& f, std::string&) {
         return writeOld(f.b + "/real", 0604) && symlink("real", (f.b + "/link").c_str()) == 0 &&
                symlink((f.b + "/link").c_str(), f.target.c_str()) == 0;
       },
       "../b/real", true, "", ""},
      {"dangling link", link("../b/real"), "../b/real", true, "", ""},
      {"dangling link into a missing folder", link("../nowhere/real"), "../nowhere/real", false,
       "cannot create a temporary file beside {real}: No such file or directory", ""},
      {"link loop",
       [](const Folders& f, std::string&) {
         return symlink("loop", f.target.c_str()) == 0 && symlink("target", (f.a + "/loop").c_str()) == 0;
       },
       "target", false, "cannot follow the links of {target}: Too many levels of symbolic links", ""},
      {"FIFO", [](const Folders& f, std::string&) { return mkfifo(f.target.c_str(), 0644) == 0; }, "target", false,
       "{real} is a FIFO, not a regular file", ""},
      {"link to a FIFO",
       [](const Folders& f, std::string&) {
         return mkfifo((f.b + "/fifo").c_str(), 0600) == 0 && symlink("../b/fifo", f.target.c_str()) == 0;
       },
       "../b/fifo", false, "{real} is a FIFO, not a regular file", ""},
      {"character device",
       [](const Folders& f, std::string& skip) {
         if (mknod(f.target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;  // a null device
         skip = std::string("mknod needs root: ") + std::strerror(errno);
         return false;
       },
       "target", false, "{real} is a device, not a regular file", ""},
      {"directory",
       [](const Folders& f, std::string&) {
         return mkdir(f.target.c_str(), 0750) == 0 && writeOld(f.target + "/in", 0644);
       },
       "target", false, "{real} is a directory, not a regular file", ""},
      {"socket",
       [](const Folders& f, std::string& skip) {
         if (makeSocketFile(f.target)) return true;
         skip = "no socket can be bound at " + f.target;
         return false;
       },
       "target", false, "{real} is a socket, not a regular file", ""},
      {"read-only folder", [](const Folders& f, std::string&) { return writeOld(f.target, 0664); }, "target", false,
       "cannot create a temporary file beside {real}: ", "a"},
      {"link into a read-only folder",
       [](const Folders& f, std::string&) {
         return writeOld(f.b + "/real", 0640) && symlink("../b/real", f.target.c_str()) == 0;
       },
       "../b/real", false, "cannot create a temporary file beside {real}: ", "b"},
      {"file with an access control list and a user attribute", oldFile(0640, 0, user, "keep"), "target", true, "", ""},
      {"the same, of a user who saves it", oldFile(0640, kOtherUser, "u:4444:r", "keep"), "target", true, "", "", true},
      // Written in place: the file keeps what a new one could not be given.
      {"the same, where access control lists cannot be set", oldFile(0640, 0, user, "keep"), "target", true, "", "",
       false, "system.posix_acl_access"},
      {"the same, where user attributes cannot be set", oldFile(0640, 0, "", "keep"), "target", true, "", "", false,
       "user."},
      {"file without a list in a folder with a default list",
       [user](const Folders& f, std::string& skip) {
         return writeOld(f.target, 0644) && setAccess("setfacl -d -m " + user + "x " + shellQuote(f.a), skip);
       },
       "target", true, "", ""},
      {"read-only file",
       [](const Folders& f, std::string& skip) {
         if (geteuid() == 0) return writeOld(f.target, 0444);
         skip = "only root may write a read-only file";
         return false;
       },
       "target", true, "", ""},
      {"read-only file of a user who saves it", oldFile(0444, kOtherUser, "", ""), "target", false,
       "{real} cannot be written: Permission denied", "", true},
      {"root's file of mode 0644, saved by a user", oldFile(0644, 0, "", ""), "target", false,
       "{real} cannot be written: Permission denied", "", true},
      {"root's file of mode 0666, saved by a user", oldFile(0666, 0, "", ""), "target", true, "", "", true},
      {"root's file that a user may write through its list, saved by that user", oldFile(0640, 0, user, ""), "target",
       true, "", "", true},
  };
}

// Saves to target, as the row's user when it has one (in a forked child, the reason coming back
// through a pipe); stored and why as the save reported them.
bool runSave(const Save& save, const TargetCase& c, const std::string& target, std::string& why) {
  if (*c.failAttribute) setenv("FILE_CALLS_FAIL_ATTRIBUTE", c.failAttribute, 1);
  bool stored = false;
  if (!c.asUser) {
    stored = save.save(target, &why);
  } else {
    int reason[2];
    if (pipe(reason) != 0) return false;
    const int result = runAsUser(kOtherUser, kOtherGroup, {}, [&] {
      close(reason[0]);
      std::string text;
      const bool ok = save.save(target, &text);
      const bool sent = write(reason[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      return ok && sent ? 0 : sent ? 1 : 2;
    });
    close(reason[1]);
    why = readAll(reason[0]);
    close(reason[0]);
    EXPECT_TRUE(result == 0 || result == 1) << "the save as another user did not run: " << result;
    stored = result == 0;
  }
  unsetenv("FILE_CALLS_FAIL_ATTRIBUTE");
  return stored;
}

// What stands at a name, compared before and after a save.
struct NameState {
  bool exists = false;
  struct stat st {};
  std::string linkText;  // for a symbolic link
  std::string content;   // for a regular file
  std::string acl;       // its access control list (getfacl), when the tools are there
  std::string attributes;  // its extended attributes (getfattr)
};

NameState stateOf(const std::string& path) {
  NameState s;
  s.exists = lstat(path.c_str(), &s.st) == 0;
  if (!s.exists) return s;
  if (S_ISLNK(s.st.st_mode)) {
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    if (n > 0) s.linkText.assign(text, static_cast<size_t>(n));
  } else if (S_ISREG(s.st.st_mode)) {
    s.content = readFile(path);  // never opened for anything but a regular file (a FIFO would block)
    if (haveAccessTools()) {
      s.acl = aclOf(path);
      s.attributes = attributesOf(path);
    }
  }
  return s;
}

// Whether nothing about the name changed (same file, type, mode, owner, link text, content).
void expectSame(const NameState& before, const NameState& after, const std::string& what) {
  ASSERT_EQ(after.exists, before.exists) << what;
  if (!before.exists) return;
  EXPECT_EQ(after.st.st_ino, before.st.st_ino) << what;
  EXPECT_EQ(after.st.st_mode, before.st.st_mode) << what;
  EXPECT_EQ(after.st.st_uid, before.st.st_uid) << what;
  EXPECT_EQ(after.st.st_rdev, before.st.st_rdev) << what;
  EXPECT_EQ(after.linkText, before.linkText) << what;
  EXPECT_TRUE(sameBytes(after.content, before.content)) << what;
  EXPECT_EQ(after.st.st_gid, before.st.st_gid) << what;
  EXPECT_EQ(after.acl, before.acl) << what;
  EXPECT_EQ(after.attributes, before.attributes) << what;
}

TEST(SaveTarget, EverySaveReplacesOnlyRegularFilesThroughLinks) {
  const mode_t newMode = 0666 & ~processUmask();
  std::set<std::string> skipped;
  for (const Save& save : saves()) {
    for (const TargetCase& c : targetCases()) {
      const std::string row = std::string(save.name) + ", " + c.name;
      SCOPED_TRACE(row);
      TempDir dir("save_target_");
      const Folders f{dir.file("a"), dir.file("b"), dir.file("a/target")};
      ASSERT_EQ(mkdir(f.a.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(f.b.c_str(), 0755), 0);
      std::string skip;
      if (c.asUser && geteuid() != 0) {
        skipped.insert(std::string(c.name) + ": only root may run a save as another user");
        continue;
      }
      // The user's own folders.
      if (c.asUser) {
        for (const std::string& folder : {dir.path, f.a, f.b})
          ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherGroup), 0);
      }
      if (!c.make(f, skip)) {
        ASSERT_FALSE(skip.empty()) << "cannot make the target";
        skipped.insert(std::string(c.name) + ": " + skip);
        continue;
      }
      const std::string real = dir.path + "/a/" + c.real;
      const NameState nameBefore = stateOf(f.target), realBefore = stateOf(real);
      const std::vector<std::string> aBefore = listing(f.a), bBefore = listing(f.b);
      std::string why;
      bool stored = false;
      {
        std::unique_ptr<LockedFolder> locked;
        if (*c.lock) {
          locked = std::make_unique<LockedFolder>(*c.lock == 'a' ? f.a : f.b);
          if (!locked->locked) {
            skipped.insert(std::string(c.name) + ": " + locked->why);
            continue;
          }
        }
        stored = runSave(save, c, f.target, why);
      }
      EXPECT_EQ(stored, c.stored) << why;
      if (stored != c.stored) continue;
      if (!c.stored) {
        // The reason names the file it is about; nothing at either name changed.
        const std::string expected = replaceAll(replaceAll(c.reason, "{real}", real), "{target}", f.target);
        EXPECT_EQ(why.substr(0, expected.size()), expected) << why;
        expectSame(nameBefore, stateOf(f.target), "the name given");
        expectSame(realBefore, stateOf(real), "the file it leads to");
      } else {
        EXPECT_TRUE(why.empty()) << why;
        // The name keeps its type: a link stays the same link.
        const NameState nameAfter = stateOf(f.target);
        if (S_ISLNK(nameBefore.st.st_mode)) {
          ASSERT_TRUE(S_ISLNK(nameAfter.st.st_mode));
          EXPECT_EQ(nameAfter.linkText, nameBefore.linkText);
        }
        // The file it leads to holds the new content with the old file's mode and owner, or the
        // mode of a new file.
        const NameState realAfter = stateOf(real);
        ASSERT_TRUE(realAfter.exists && S_ISREG(realAfter.st.st_mode));
        EXPECT_TRUE(save.holdsNew(real));
        const mode_t expectedMode = realBefore.exists ? realBefore.st.st_mode & 07777 : newMode;
        EXPECT_EQ(realAfter.st.st_mode & 07777, expectedMode) << std::oct << (realAfter.st.st_mode & 07777);
        const uid_t owner = realBefore.exists ? realBefore.st.st_uid : c.asUser ? kOtherUser : geteuid();
        const gid_t group = realBefore.exists ? realBefore.st.st_gid : realAfter.st.st_gid;
        EXPECT_EQ(realAfter.st.st_uid, owner);
        EXPECT_EQ(realAfter.st.st_gid, group);
        // Who else may read or write it stays as it was (getfacl and getfattr read it back).
        if (realBefore.exists) {
          EXPECT_EQ(realAfter.acl, realBefore.acl);
          EXPECT_EQ(realAfter.attributes, realBefore.attributes);
        }
      }
      // No temporary anywhere: the folders hold what they held, plus the created file.
      std::vector<std::string> aExpected = aBefore, bExpected = bBefore;
      if (c.stored && !realBefore.exists) {
        (std::string(c.real).rfind("../b/", 0) == 0 ? bExpected : aExpected)
            .push_back(real.substr(real.rfind('/') + 1));
      }
      std::sort(aExpected.begin(), aExpected.end());
      std::sort(bExpected.begin(), bExpected.end());
      EXPECT_EQ(listing(f.a), aExpected);
      EXPECT_EQ(listing(f.b), bExpected);
      std::printf("%-11s %-36s %s\n", save.name, c.name,
                  stored ? "stored" : replaceAll(why, dir.path + "/", "").c_str());
    }
  }
  for (const std::string& s : skipped) std::printf("not run here: %s\n", s.c_str());
}

// Every save, of a new file and over an old one, syncs the folder after its rename (the calls are
// watched by tests/common/file_calls.cpp, linked into this test).
TEST(SaveTarget, EverySaveSyncsTheFolderAfterTheRename) {
  TempDir dir("save_sync_");
  const std::string folder = dir.file("folder"), log = dir.file("calls.log");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const Save& save : saves()) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(save.name) + (replacing ? ", replacing a file" : ", a new file"));
      const std::string target = folder + "/" + save.name;
      if (replacing) {
        ASSERT_TRUE(writeOld(target, 0640));
      }
      unlink(log.c_str());
      setenv("FILE_CALLS_LOG", log.c_str(), 1);
      std::string why;
      const bool stored = save.save(target, &why);
      unsetenv("FILE_CALLS_LOG");
      ASSERT_TRUE(stored) << why;
      EXPECT_TRUE(syncedAfterRenameInto(log, folder)) << readFile(log);
      unlink(target.c_str());
    }
  }
}

// The file that a thread replaces again and again with one of the saves.
std::string oldName(int thread, size_t save) { return "old_" + std::to_string(thread) + "_" + std::to_string(save); }

// Many threads saving at once, as start-up stores the seek tables of several cameras: every new
// file gets the mode of a new file, every replaced one keeps its own, and the umask is unchanged.
// Between their saves the threads open and abandon many more saves (cheap, no sync), each of
// whose temporaries must have the mode of a new file from the start, so that a save that touched
// the process umask would be caught in the act.
TEST(SaveTarget, ConcurrentSavesGetTheModeOfNewFilesAndLeaveTheUmask) {
  TempDir dir("save_threads_");
  // A umask unlike the usual ones, so that files made as if under umask 0 or 022 stand out.
  const mode_t previous = umask(027);
  ASSERT_EQ(processUmask(), 027);
  const std::vector<Save> all = saves();
  constexpr int kThreads = 8, kRounds = 10, kOpensPerRound = 200;
  for (int t = 0; t < kThreads; ++t)
    for (size_t s = 0; s < all.size(); ++s) ASSERT_TRUE(writeOld(dir.file(oldName(t, s)), 0600));
  std::vector<int> failures(kThreads, 0), wrongTemporaries(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string stem = dir.file("new_" + std::to_string(t) + "_");
      for (int r = 0; r < kRounds; ++r) {
        for (size_t s = 0; s < all.size(); ++s) {
          failures[t] += !all[s].save(stem + std::to_string(s) + "_" + std::to_string(r), nullptr);
          failures[t] += !all[s].save(dir.file(oldName(t, s)), nullptr);
        }
        for (int k = 0; k < kOpensPerRound; ++k) {
          AtomicFile f;
          if (!atomicOpen(f, stem + "abandoned")) {
            ++failures[t];
            continue;
          }
          struct stat st;
          wrongTemporaries[t] += fstat(fileno(f.file), &st) != 0 || (st.st_mode & 07777) != 0640;
          atomicAbort(f);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int after = processUmask();
  umask(previous);
  EXPECT_EQ(after, 027);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(wrongTemporaries[t], 0) << "thread " << t << ": new files whose mode is not 0666 less the umask 027";
  }
  int newFiles = 0, wrongNew = 0, wrongOld = 0;
  for (const std::string& name : listing(dir.path)) {
    struct stat st;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << name;
    const bool isNew = name.rfind("new_", 0) == 0 && name.find("abandoned") == std::string::npos;
    ASSERT_TRUE(isNew || name.rfind("old_", 0) == 0) << "a temporary is left: " << name;
    newFiles += isNew;
    wrongNew += isNew && (st.st_mode & 07777) != 0640;
    wrongOld += !isNew && (st.st_mode & 07777) != 0600;
  }
  EXPECT_EQ(newFiles, kThreads * kRounds * static_cast<int>(all.size()));
  EXPECT_EQ(wrongNew, 0) << "new files whose mode is not 0666 less the umask 027";
  EXPECT_EQ(wrongOld, 0) << "replaced files that lost their mode 0600";
}

}  // namespace
