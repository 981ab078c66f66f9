// The shared pieces of replacing a file: the owner and mode a replacing file gets for every kind of
// writer, or its refusal (as root the rows run as other users too), the names and modes of new
// temporaries, and which names the clean-up of stale temporaries removes.
#include "kernel/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/as_user.h"
#include "tests/common/folder_listing.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"

namespace {

// A file replaced by a writer of the given ids: the owner, group and mode the replacing file gets, or
// what of them it cannot get.
struct OwnerCase {
  const char* name;
  uid_t owner;  // the replaced file's
  gid_t group;
  mode_t mode;
  uid_t writer;  // the writing process's
  gid_t writerGroup;
  std::vector<gid_t> writerGroups;  // its supplementary groups
  const char* refused;              // what cannot be kept; "" when all is
};

TEST(GiveAccess, AFileGetsExactlyTheOwnerGroupAndModeOrIsRefused) {
  const uid_t me = geteuid();
  const gid_t myGroup = getegid();
  std::vector<OwnerCase> cases = {
      {"a file of the writer's own", me, myGroup, 0640, me, myGroup, {}, ""},
  };
  if (me == 0) {
    const std::vector<OwnerCase> asRoot = {
        {"root keeps another user's file as it was", kOtherUser, kOtherGroup, 06770, 0, 0, {}, ""},
        {"the owner, in the file's group", kOtherUser, kOtherGroup, 02750, kOtherUser, kThirdGroup, {kOtherGroup}, ""},
        // The file would stay in the writer's group, or become the writer's: who may read it would change.
        {"the owner, not in the file's group",
         kOtherUser,
         kOtherGroup,
         02764,
         kOtherUser,
         kThirdGroup,
         {},
         "the owner and group"},
        {"another user, not in the file's group",
         kOtherGroup,
         kOtherGroup,
         04775,
         kOtherUser,
         kThirdGroup,
         {},
         "the owner and group"},
        {"another user, in the file's group",
         kOtherGroup,
         kOtherGroup,
         06670,
         kOtherUser,
         kThirdGroup,
         {kOtherGroup},
         "the owner and group"},
        {"a root-owned file that anyone may write", 0, 0, 0666, kOtherUser, kOtherGroup, {}, "the owner and group"},
    };
    cases.insert(cases.end(), asRoot.begin(), asRoot.end());
  } else {
    std::printf("not root: the rows of other users and groups do not run\n");
  }
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("give_access_");
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    const std::string old = dir.write("old", "old"), replacing = dir.file("new");
    ASSERT_EQ(chown(old.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(old.c_str(), c.mode), 0);
    struct stat oldStatus;
    ASSERT_EQ(stat(old.c_str(), &oldStatus), 0);
    FileAccess access;
    AccessProblem problem;
    ASSERT_TRUE(readAccess(old, oldStatus, access, problem)) << problem.what;
    const int result = runAsUser(c.writer, c.writerGroup, c.writerGroups, [&] {
      const int fd = open(replacing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return 1;
      AccessProblem p;
      const bool given = giveAccess(fd, access, p);
      if (close(fd) != 0) return 2;
      if (given) return 0;
      // The refusal names what was not kept, with the system's reason.
      return p.what == c.refused && p.error == EPERM ? 3 : 4;
    });
    struct stat st;
    ASSERT_EQ(stat(replacing.c_str(), &st), 0);
    if (*c.refused) {
      EXPECT_EQ(result, 3);
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_gid, c.group);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
  }
}

// Temporary names as the README shows them and as earlier versions made them: a killed save or run of
// those leaves names that the clean-up must still know. Each name below was made by the earlier code.
TEST(TemporariesOf, NamesLikeThoseOfEarlierVersionsAndFitAFolderEntry) {
  struct Case {
    const char* target;
    TemporaryStyle style;
    TemporaryName expected;
    const char* madeEarlier;  // a temporary of the target that the earlier code made; "" for none
  };
  const std::string longName(250, 'n');
  const Case cases[] = {
      {"anim.sta", TemporaryStyle::visible, {"", "anim.sta.tmp", ""}, "anim.sta.tmp9XSCHOvd"},
      {"data/cam1.pkrc", TemporaryStyle::visible, {"data/", "cam1.pkrc.tmp", ""}, "cam1.pkrc.tmpRBU2QUjF"},
      {"/v/out.mp4", TemporaryStyle::hiddenWithExtension, {"/v/", ".out.mp4.tmp", ".mp4"}, ".out.mp4.tmpY5CqFE3q.mp4"},
      {"noext", TemporaryStyle::hiddenWithExtension, {"", ".noext.tmp", ""}, ""},
      {"frame%03d.mp4",
       TemporaryStyle::hiddenWithExtension,
       {"", ".frame_03d.mp4.tmp", ".mp4"},
       ".frame_03d.mp4.tmpFCEQoBtp.mp4"},
      {"a%b.sta", TemporaryStyle::visible, {"", "a%b.sta.tmp", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TemporaryName got = temporariesOf(c.target, c.style);
    EXPECT_EQ(got.folder, c.expected.folder);
    EXPECT_EQ(got.before, c.expected.before);
    EXPECT_EQ(got.after, c.expected.after);
    if (!*c.madeEarlier) continue;
    EXPECT_TRUE(isTemporaryName(got, c.madeEarlier));
    // One letter changed is no temporary of the target.
    std::string forged = c.madeEarlier;
    forged[got.before.size()] = forged[got.before.size()] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(isTemporaryName(got, forged));
  }
  // Names of a long file are shortened so that the temporary's own name fits the 255 bytes of an entry.
  for (const TemporaryStyle style : {TemporaryStyle::visible, TemporaryStyle::hiddenWithExtension}) {
    const TemporaryName got = temporariesOf("d/" + longName + ".mp4", style);
    EXPECT_EQ(got.before.size() + kTemporaryLetters + got.after.size(), 255u);
  }
}

TEST(CreateTemporary, PrivateWhenItReplacesAFileOtherwiseTheModeOfANewFile) {
  TempDir dir("create_temporary_");
  const TemporaryName pattern{dir.path + "/", "t.sta.tmp", ".x"};
  const mode_t previous = umask(027);
  for (const bool replacing : {true, false}) {
    Temporary t;
    ASSERT_TRUE(createTemporary(pattern, replacing, t));
    struct stat st;
    ASSERT_EQ(fstat(t.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, replacing ? 0600u : 0640u);
    EXPECT_EQ(t.path.rfind(pattern.folder, 0), 0u);
    EXPECT_TRUE(isTemporaryName(pattern, nameOf(t.path))) << t.path;
    const std::string path = t.path;
    removeTemporary(t);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
  umask(previous);
  EXPECT_TRUE(listing(dir.path).empty());
}

TEST(RemoveStaleTemporaries, RemovesOnlyUnlockedRegularFilesOfThePattern) {
  TempDir dir("stale_temporaries_");
  const std::string folder = dir.path + "/";
  const TemporaryName pattern{folder, "t.sta.tmp", ""};
  dir.write("t.sta", "the file");
  dir.write("elsewhere", "a file a link leads to");

  // Names of the pattern with valid check letters, for things that are not ordinary temporaries.
  auto freshName = [&] {
    Temporary t;
    EXPECT_TRUE(createTemporary(pattern, false, t));
    const std::string name = nameOf(t.path);
    removeTemporary(t);
    return name;
  };
  std::vector<std::pair<std::string, bool>> entries;  // name, removed

  // A killed writer's temporary: its lock went with the process.
  Temporary killed;
  ASSERT_TRUE(createTemporary(pattern, false, killed));
  closeTemporary(killed);
  entries.push_back({nameOf(killed.path), true});

  // A temporary that this process still writes.
  Temporary live;
  ASSERT_TRUE(createTemporary(pattern, false, live));
  entries.push_back({nameOf(live.path), false});

  // One that another process still writes.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ready[0]);
    close(go[1]);
    Temporary t;
    const bool made = createTemporary(pattern, false, t);
    const std::string name = made ? nameOf(t.path) : "";
    if (write(ready[1], name.data(), name.size()) < 0) _exit(1);
    close(ready[1]);
    char c;
    if (read(go[0], &c, 1) < 0) _exit(1);
    removeTemporary(t);
    _exit(made ? 0 : 1);
  }
  close(ready[1]);
  close(go[0]);
  char buffer[512];
  const ssize_t n = read(ready[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  close(ready[0]);
  entries.push_back({std::string(buffer, static_cast<size_t>(n)), false});

  const std::string link = freshName(), folderName = freshName(), fifo = freshName();
  ASSERT_EQ(symlink("elsewhere", (folder + link).c_str()), 0);
  ASSERT_EQ(mkdir((folder + folderName).c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((folder + fifo).c_str(), 0600), 0);
  entries.push_back({link, false});
  entries.push_back({folderName, false});
  entries.push_back({fifo, false});

  // Files of a user's own that look like temporaries, and another file's unlocked temporary.
  for (const std::string name : {"t.sta.tmpbackup", "t.sta.tmpbackup42", "t.sta.tmp", "t.sta.tmpABCDEFGHI"}) {
    ASSERT_FALSE(isTemporaryName(pattern, name)) << name;
    dir.write(name, "a user's file");
    entries.push_back({name, false});
  }
  Temporary other;
  ASSERT_TRUE(createTemporary(TemporaryName{folder, "u.sta.tmp", ""}, false, other));
  closeTemporary(other);
  entries.push_back({nameOf(other.path), false});

  removeStaleTemporaries(pattern);
  const std::vector<std::string> left = listing(dir.path);
  for (const auto& [name, removed] : entries) {
    const bool there = std::find(left.begin(), left.end(), name) != left.end();
    EXPECT_NE(there, removed) << name;
  }
  EXPECT_EQ(readFile(dir.file("elsewhere")), "a file a link leads to");
  EXPECT_EQ(readFile(dir.file("t.sta")), "the file");

  // The live ones are still their writers' own: this process's may still be renamed, the other's removed.
  EXPECT_EQ(rename(live.path.c_str(), dir.file("t.sta").c_str()), 0);
  live.path.clear();
  closeTemporary(live);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
