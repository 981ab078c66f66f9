// The five writers of user files (Save Animation, Save Cameras, Export Animation, the seek table and
// trebmix) over files that are shared: in a team's setgid folder (root:studio 2775) between two
// members of studio, with a second hard link, with an attribute that cannot be set, with a copy in
// place that fails or is cut short by a crash, append-only or immutable, and files the saver may not
// write. Each row runs every writer as a member (unprivileged, in a forked child), and checks the
// outcome, the message, and afterwards the content (read back by the writer's own reader), owner,
// group, mode, access control list, attributes (getfacl and getfattr), inode, links and temporaries.
// A user's own file that a new file carries whole is replaced by a new file; a file the member may
// write but a new file could not carry is written in place, keeping all of it; one the member may not
// write is refused. The table printed is the one the README's save rules describe.
//
// The rows need root, which makes the members' files and then becomes each member.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/child_process.h"
#include "tests/common/as_user.h"
#include "tests/common/file_access.h"
#include "tests/common/folder_listing.h"
#include "tests/common/immutable.h"
#include "tests/common/reachable_copy.h"
#include "tests/common/read_file.h"
#include "tests/common/temp_dir.h"
#include "tests/saves/save_writers.h"

namespace fs = std::filesystem;

namespace {

// Two members of the group studio (each also in a group of their own) and a reader named in the
// files' access control lists. No account of the system has these ids.
struct Member {
  const char* name;
  uid_t user;
  gid_t group;
};
constexpr gid_t kStudio = 4610;
constexpr Member kFirst = {"first member", 4601, 4601};
constexpr Member kSecond = {"second member", 4602, 4602};
constexpr uid_t kReader = 4603;

// trebmix's decoder sends three frames of 40x30 (zero bytes); the encoder stores what it receives,
// after running STUB_ENCODER_SCRIPT ($out names its file).
const char kProbeStub[] =
    "#!/bin/sh\nprintf 'streams.stream.0.width=40\\nstreams.stream.0.height=30\\n"
    "streams.stream.0.r_frame_rate=\"25/1\"\\n'\n";
const char kFfmpegStub[] = R"(#!/bin/sh
if [ "$1" = "-i" ]; then head -c 5400 /dev/zero; exit 0; fi
: > "$STUB_LOG/encoder.started"
for a in "$@"; do out=${a#file:}; done
if [ -n "$STUB_ENCODER_SCRIPT" ]; then eval "$STUB_ENCODER_SCRIPT"; fi
exec cat > "$out"
)";

// A writer: its save (false with the message) and a check that a file holds its new content.
struct Writer {
  std::string name;
  std::string extension;  // of the files it writes
  std::function<bool(const std::string&, std::string*)> save;
  std::function<bool(const std::string&)> holdsNew;
};

// trebmix with the stubs, its program and the preloaded watch of file calls copied where every
// member reaches them, the inputs beside the stubs.
struct Trebmix {
  ReachableCopies copies{{TREBMIX_PATH, FILE_CALLS_PATH}};
  TempDir stubs{"trebmix_stubs_"};
  std::string expected;  // what a run writes into a new file

  Trebmix() {
    chmod(stubs.path.c_str(), 0755);
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"ffprobe", kProbeStub}, {"ffmpeg", kFfmpegStub}})
      chmod(stubs.write(name, text).c_str(), 0755);
    stubs.write("in.mp4", "not a video");
    stubs.write("c.txt", "fx=30\nfy=30\ncx=20\ncy=15\nk1=0.02\nk2=0\nk3=0\nk4=0\n");
    mkdir(stubs.file("log").c_str(), 0777);
    chmod(stubs.file("log").c_str(), 0777);
  }
  // Runs trebmix on the stub input into output; true on exit 0, with its error lines in *why.
  bool run(const std::string& output, std::string* why) const {
    setenv("PATH", (stubs.path + ":/usr/bin:/bin").c_str(), 1);
    setenv("STUB_LOG", stubs.file("log").c_str(), 1);
    std::string printed;
    const bool ok =
        runAndCollect({"env", "LD_PRELOAD=" + copies[1], "ASAN_OPTIONS=verify_asan_link_order=0", copies[0],
                       stubs.file("in.mp4"), stubs.file("c.txt"), output},
                      &printed);
    if (why) {
      why->clear();
      for (size_t at = printed.find("error: "); at != std::string::npos; at = printed.find("error: ", at + 1))
        *why += printed.substr(at, printed.find('\n', at) - at);
    }
    return ok;
  }
  bool encoderStarted() const { return fs::exists(stubs.file("log/encoder.started")); }
  void forgetEncoder() const { fs::remove(stubs.file("log/encoder.started")); }
};

std::vector<Writer> writers(const Trebmix& trebmix) {
  const char* extensions[] = {".sta", ".pkrc", ".fbx", ".skt"};
  std::vector<Writer> all;
  size_t i = 0;
  for (const Save& s : saves()) all.push_back({s.name, extensions[i++], s.save, s.holdsNew});
  all.push_back({"trebmix", ".mp4", [&trebmix](const std::string& p, std::string* why) { return trebmix.run(p, why); },
                 [&trebmix](const std::string& p) { return readFile(p) == trebmix.expected; }});
  return all;
}

// Where a row saves: its folder, the file and the file's second name (when it has one).
struct Place {
  std::string folder, target, alias;
};

// Longer than any writer's new content, so that a copy in place must also cut the file short.
const std::string kOld = [] {
  std::string text;
  while (text.size() < 65536) text += "the old content of a member's file\n";
  return text;
}();

// Makes the file at target as owner of group, of mode, with an entry for the reader in its access
// control list and a user attribute.
bool makeSharedFile(const std::string& target, uid_t owner, gid_t group, mode_t mode) {
  { std::ofstream(target) << kOld; }
  return chown(target.c_str(), owner, group) == 0 && chmod(target.c_str(), mode) == 0 &&
         std::system(("setfacl -m u:" + std::to_string(kReader) + ":r " + shellQuote(target) +
                      " && setfattr -n user.note -v take1 " + shellQuote(target))
                         .c_str()) == 0;
}

// What a row does to the folder and the file, as root: the team's folder (root:studio 2775) or the
// saver's own folder (0755), the file's owner and mode, a second name, a flag.
struct Setup {
  bool team;     // the team's folder; otherwise the first member's own
  Member owner;  // of the file
  mode_t mode;
  bool alias;    // a second hard link beside it
  int flag = 0;  // FS_APPEND_FL or FS_IMMUTABLE_FL, or 0
};

bool make(const Setup& s, const Place& p) {
  if (mkdir(p.folder.c_str(), 0755) != 0) return false;
  if (s.team ? chown(p.folder.c_str(), 0, kStudio) != 0 || chmod(p.folder.c_str(), 02775) != 0
             : chown(p.folder.c_str(), kFirst.user, kFirst.group) != 0)
    return false;
  if (!makeSharedFile(p.target, s.owner.user, s.team ? kStudio : s.owner.group, s.mode)) return false;
  if (s.alias && link(p.target.c_str(), p.alias.c_str()) != 0) return false;
  return s.flag == 0 || setFileFlag(p.target, s.flag, true);
}

enum class Outcome {
  replaced,    // stored; a new file (a new inode) with the old one's owner, group, mode, list, attributes
  inPlace,     // stored; the same file (inode, links) with the new content
  copyFailed,  // not stored; the message names the temporary, which holds the new content
  killed,      // the writer died during the copy; the temporary holds the new content
  refused,     // not stored; nothing changed
};

struct Row {
  const char* name;
  Setup setup;
  Member saver;
  Outcome outcome;
  const char* reason = "";         // part of the message of a refusal or failed copy
  const char* callFault = "";      // FILE_CALLS_PWRITE: "fail" or "kill"
  const char* failAttribute = "";  // FILE_CALLS_FAIL_ATTRIBUTE
};

std::vector<Row> rows() {
  return {
      {"own file in the team folder", {true, kFirst, 0664, false}, kFirst, Outcome::replaced},
      {"the other member's file in the team folder", {true, kFirst, 0664, false}, kSecond, Outcome::inPlace},
      {"the other member's file with a second link", {true, kFirst, 0664, true}, kSecond, Outcome::inPlace},
      {"own file with a second link in an own folder", {false, kFirst, 0644, true}, kFirst, Outcome::inPlace},
      {"own file, user attributes cannot be set", {false, kFirst, 0640, false}, kFirst, Outcome::inPlace, "", "",
       "user."},
      {"the other member's file, the copy fails", {true, kFirst, 0664, false}, kSecond, Outcome::copyFailed,
       "No space left on device", "fail"},
      {"the other member's file, a crash during the copy", {true, kFirst, 0664, true}, kSecond, Outcome::killed, "",
       "kill"},
      {"own append-only file", {false, kFirst, 0644, false, FS_APPEND_FL}, kFirst, Outcome::refused,
       "Operation not permitted"},
      {"own immutable file", {false, kFirst, 0644, false, FS_IMMUTABLE_FL}, kFirst, Outcome::refused,
       "Operation not permitted"},
      {"the other member's file of mode 0644", {true, kFirst, 0644, false}, kSecond, Outcome::refused,
       "Permission denied"},
  };
}

// Runs the save as member (in studio), the message coming back through a pipe. 0: stored, 1: not
// stored, -1: the child did not end normally (killed).
int saveAs(const Writer& w, const Member& member, const std::string& target, std::string& why) {
  int reason[2];
  if (pipe(reason) != 0) return -1;
  const int result = runAsUser(member.user, member.group, {member.group, kStudio}, [&] {
    close(reason[0]);
    std::string text;
    const bool ok = w.save(target, &text);
    if (write(reason[1], text.data(), text.size()) < 0) return 2;
    return ok ? 0 : 1;
  });
  close(reason[1]);
  why.clear();
  char buffer[4096];
  for (ssize_t n; (n = read(reason[0], buffer, sizeof buffer)) > 0;) why.append(buffer, static_cast<size_t>(n));
  close(reason[0]);
  return result;
}

// What a file is, compared before and after.
struct FileState {
  bool exists = false;
  struct stat st {};
  std::string content, acl, attributes;
};

FileState stateOf(const std::string& path) {
  FileState s;
  s.exists = lstat(path.c_str(), &s.st) == 0;
  if (!s.exists) return s;
  s.content = readFile(path);
  s.acl = aclOf(path);
  s.attributes = attributesOf(path);
  return s;
}

// Whether the file at path holds the writer's new content, read under a name of the writer's
// extension (Assimp picks its reader by the name).
bool holdsNewContent(const Writer& w, const std::string& path, const TempDir& scratch) {
  const std::string copy = scratch.file("check" + w.extension);
  std::error_code error;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
  const bool holds = !error && w.holdsNew(copy);
  fs::remove(copy, error);
  return holds;
}

std::string shortMode(const struct stat& st) {
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

class SharedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make the members' files and become the members";
    if (!haveAccessTools()) GTEST_SKIP() << "the acl and attr tools are not installed";
    ASSERT_FALSE(trebmix.copies[0].empty());
    ASSERT_TRUE(trebmix.run(scratch.file("reference.mp4"), nullptr));
    trebmix.expected = readFile(scratch.file("reference.mp4"));
    ASSERT_FALSE(trebmix.expected.empty());
    ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  }
  void TearDown() override {
    unsetenv("FILE_CALLS_PWRITE");
    unsetenv("FILE_CALLS_FAIL_ATTRIBUTE");
    unsetenv("STUB_ENCODER_SCRIPT");
  }

  Trebmix trebmix;
  TempDir folder{"shared_files_"};  // every row's folder is made in it
  TempDir scratch{"shared_files_check_"};
};

TEST_F(SharedFiles, EveryWriterReplacesWritesInPlaceOrRefusesByOneRule) {
  std::printf("%-11s | %-49s | %-11s | %-68s | %-3s | %-15s | %-3s | %-3s | %-5s | %-5s | %s\n", "writer", "case",
              "outcome", "message", "new", "owner:group mode", "ACL", "att", "inode", "links", "temporaries");
  int rowNumber = 0;
  for (const Row& row : rows()) {
    for (const Writer& w : writers(trebmix)) {
      SCOPED_TRACE(w.name + ", " + row.name);
      const std::string base = folder.file("row" + std::to_string(rowNumber++));
      const Place p{base, base + "/take1" + w.extension, base + "/alias" + w.extension};
      ASSERT_TRUE(make(row.setup, p)) << "cannot make the row's files";
      // The size of the new content, as the writer gives a new file (a copy in place cuts the longer old
      // content short).
      const std::string reference = scratch.file("reference" + w.extension);
      ASSERT_TRUE(w.save(reference, nullptr));
      const uintmax_t newSize = fs::file_size(reference);
      const FileState before = stateOf(p.target);
      const std::vector<std::string> namesBefore = listing(p.folder);
      if (*row.callFault) setenv("FILE_CALLS_PWRITE", row.callFault, 1);
      if (*row.failAttribute) setenv("FILE_CALLS_FAIL_ATTRIBUTE", row.failAttribute, 1);
      trebmix.forgetEncoder();
      std::string why;
      const int result = saveAs(w, row.saver, p.target, why);
      unsetenv("FILE_CALLS_PWRITE");
      unsetenv("FILE_CALLS_FAIL_ATTRIBUTE");
      if (row.setup.flag) setFileFlag(p.target, row.setup.flag, false);
      const FileState after = stateOf(p.target);
      std::vector<std::string> temporaries;
      for (const std::string& name : listing(p.folder))
        if (std::find(namesBefore.begin(), namesBefore.end(), name) == namesBefore.end()) temporaries.push_back(name);

      const bool stored = row.outcome == Outcome::replaced || row.outcome == Outcome::inPlace;
      const bool changed = row.outcome != Outcome::refused;
      EXPECT_EQ(result, row.outcome == Outcome::killed ? (w.name == "trebmix" ? 1 : -1) : stored ? 0 : 1) << why;
      EXPECT_EQ(why.empty(), stored || row.outcome == Outcome::killed) << why;
      if (*row.reason) {
        EXPECT_NE(why.find(row.reason), std::string::npos) << why;
      }
      ASSERT_TRUE(after.exists);
      const bool holdsNew = holdsNewContent(w, p.target, scratch);
      // Who owns the file and who may read or write it stay as they were, in every case.
      EXPECT_EQ(shortMode(after.st), shortMode(before.st));
      EXPECT_EQ(after.acl, before.acl);
      EXPECT_EQ(after.attributes, before.attributes);
      EXPECT_EQ(after.st.st_nlink, before.st.st_nlink);
      if (stored) {
        EXPECT_TRUE(holdsNew);
        EXPECT_EQ(static_cast<uintmax_t>(after.st.st_size), newSize);
      }
      // A refusal comes before anything is written, with the system's reason.
      if (row.outcome == Outcome::refused) {
        EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
      }
      if (!changed) {
        EXPECT_EQ(after.content, before.content);
      }
      // A new file only where the file was replaced; the second name shows what the file holds.
      EXPECT_EQ(after.st.st_ino != before.st.st_ino, row.outcome == Outcome::replaced);
      if (row.setup.alias) {
        EXPECT_EQ(readFile(p.alias), after.content);
      }
      if (row.outcome == Outcome::refused) {
        EXPECT_FALSE(w.name == "trebmix" && trebmix.encoderStarted());
      }
      // A temporary is left only by a copy that failed or was cut short: it holds the new content, the
      // saver's own and private, and a later save of the file removes it.
      const bool leavesTemporary = row.outcome == Outcome::copyFailed || row.outcome == Outcome::killed;
      ASSERT_EQ(temporaries.size(), leavesTemporary ? 1u : 0u);
      if (leavesTemporary) {
        const std::string temporary = p.folder + "/" + temporaries[0];
        EXPECT_TRUE(holdsNewContent(w, temporary, scratch));
        struct stat st;
        ASSERT_EQ(stat(temporary.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.saver.user);
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
        if (row.outcome == Outcome::copyFailed) {
          EXPECT_NE(why.find(temporary), std::string::npos) << why;
        }
        std::string again;
        EXPECT_EQ(saveAs(w, row.saver, p.target, again), 0) << again;
        EXPECT_TRUE(holdsNewContent(w, p.target, scratch));
        EXPECT_EQ(listing(p.folder), namesBefore);
      }
      std::string message = why;
      size_t at;
      while ((at = message.find(folder.path + "/")) != std::string::npos) message.erase(at, folder.path.size() + 1);
      std::printf("%-11s | %-49s | %-11s | %-68s | %-3s | %-15s | %-3s | %-3s | %-5s | %5d | %s\n", w.name.c_str(),
                  row.name, result == 0 ? (after.st.st_ino == before.st.st_ino ? "in place" : "replaced")
                            : result < 0 || (w.name == "trebmix" && why.empty()) ? "died"
                                                                                 : "not stored",
                  message.c_str(), holdsNew ? "yes" : "no", shortMode(after.st).c_str(),
                  after.acl == before.acl ? "=" : "NEW", after.attributes == before.attributes ? "=" : "NEW",
                  after.st.st_ino == before.st.st_ino ? "same" : "new", static_cast<int>(after.st.st_nlink),
                  temporaries.empty() ? "none" : (temporaries[0] + (leavesTemporary ? ", removed by the next save" : "")).c_str());
    }
  }
}

// trebmix carries over what its output holds when the run puts it in place: rights its owner changed
// while the encoder ran (mode, an access control list entry, an attribute) stay, and an output made
// read-only meanwhile is not written. Run by the first member on a file of their own.
TEST_F(SharedFiles, TrebmixCarriesOverTheRightsTheOutputHoldsAtTheEnd) {
  struct Case {
    const char* name;
    const char* script;  // run by the encoder on the output ($target), as the member
    bool stored;
    std::function<bool(const FileState&)> kept;  // what the output shows of the change afterwards
  };
  const Case cases[] = {
      {"chmod 600", "chmod 600 \"$target\"", true,
       [](const FileState& s) { return (s.st.st_mode & 07777) == 0600; }},
      {"an access control list entry", "setfacl -m u:4604:rw \"$target\"", true,
       [](const FileState& s) { return s.acl.find("user:4604:rw-") != std::string::npos; }},
      {"a new attribute", "setfattr -n user.added -v later \"$target\"", true,
       [](const FileState& s) { return s.attributes.find("user.added=") != std::string::npos; }},
      {"chmod 444", "chmod 444 \"$target\"", false,
       [](const FileState& s) { return (s.st.st_mode & 07777) == 0444 && s.content == kOld; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = folder.file("during_" + std::to_string(&c - cases));
    const Place p{base, base + "/take1.mp4", ""};
    ASSERT_TRUE(make({false, kFirst, 0664, false}, p));
    setenv("target", p.target.c_str(), 1);
    setenv("STUB_ENCODER_SCRIPT", c.script, 1);
    trebmix.forgetEncoder();
    std::string why;
    const int result = saveAs(writers(trebmix).back(), kFirst, p.target, why);
    unsetenv("STUB_ENCODER_SCRIPT");
    EXPECT_TRUE(trebmix.encoderStarted());
    const FileState after = stateOf(p.target);
    EXPECT_TRUE(c.kept(after));
    if (c.stored) {
      EXPECT_EQ(result, 0) << why;
      EXPECT_EQ(after.content, trebmix.expected);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(why, "error: the output file " + p.target + " cannot be written (Permission denied); it was not replaced");
    }
    EXPECT_EQ(listing(p.folder), std::vector<std::string>{"take1.mp4"});
    std::printf("%-30s %s, afterwards %s%s, ACL %s, attributes %s\n", c.name, result == 0 ? "exit 0" : why.c_str(),
                shortMode(after.st).c_str(), after.content == trebmix.expected ? " new content" : " old content",
                c.kept(after) ? "as set during the run" : "NOT as set during the run",
                after.attributes.find("user.added") != std::string::npos ? "with user.added" : "without user.added");
  }
}

}  // namespace
