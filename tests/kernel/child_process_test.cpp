#include "kernel/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

std::string readAll(ChildProcess& c) {
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = readFull(c.fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

TEST_F(ChildProcessTest, ReadsWholeBlocksFromAChildThatWritesInPieces) {
  ChildProcess c;
  ASSERT_TRUE(
      startChild({"sh", "-c", "printf abc; sleep 0.2; printf def; sleep 0.1; printf gh"}, PipeDirection::FromChild, c));
  char buffer[8];
  ASSERT_EQ(readFull(c.fd, buffer, 6), 6u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(readFull(c.fd, buffer, 8), 2u);  // short only at the end of the stream
  EXPECT_TRUE(exitedCleanly(finishChild(c)));
}

TEST_F(ChildProcessTest, ReaderChildGetsAnEmptyStandardInput) {
  ChildProcess c;
  ASSERT_TRUE(startChild({"sh", "-c", "cat; echo done"}, PipeDirection::FromChild, c));
  EXPECT_EQ(readAll(c), "done\n");
  EXPECT_TRUE(exitedCleanly(finishChild(c)));
}

TEST_F(ChildProcessTest, LaterChildrenDoNotHoldEarlierPipeEnds) {
  // If the sleeper inherited the writer's pipe end, cat would see no end of input until it exits.
  ChildProcess writer, sleeper;
  ASSERT_TRUE(startChild({"cat"}, PipeDirection::ToChild, writer));
  ASSERT_TRUE(startChild({"sleep", "5"}, PipeDirection::FromChild, sleeper));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(exitedCleanly(finishChild(writer)));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.5);
  kill(sleeper.pid, SIGKILL);
  finishChild(sleeper);
}

TEST_F(ChildProcessTest, ReportsStartFailuresAndExitStatus) {
  ChildProcess c;
  EXPECT_FALSE(startChild({"/nonexistent/trebmix-no-such-program"}, PipeDirection::FromChild, c));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(startChild({}, PipeDirection::FromChild, c));
  EXPECT_EQ(errno, EINVAL);
  ASSERT_TRUE(startChild({"sh", "-c", "exit 3"}, PipeDirection::FromChild, c));
  const int status = finishChild(c);
  EXPECT_FALSE(exitedCleanly(status));
  EXPECT_EQ(describeStatus(status), "exit code 3");
}

TEST_F(ChildProcessTest, WritingToAChildThatEndedFailsInsteadOfKilling) {
  ChildProcess c;
  ASSERT_TRUE(startChild({"true"}, PipeDirection::ToChild, c));
  std::vector<uint8_t> block(1 << 20, 7);
  bool ok = true;
  for (int i = 0; i < 8 && ok; ++i) ok = writeFull(c.fd, block.data(), block.size());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(exitedCleanly(finishChild(c)));
}

TEST_F(ChildProcessTest, RunAndCollectGathersTheOutputAndTellsTheExitStatus) {
  struct Case {
    const char* script;
    bool ok;
    std::string output;
  };
  const Case cases[] = {{"printf 'a\\nb'", true, "a\nb"},
                        {"printf x; exit 2", false, "x"},
                        {"cat; printf done", true, "done"},  // standard input is empty
                        {"head -c 200000 /dev/zero | tr '\\0' z", true, std::string(200000, 'z')}};  // many reads
  for (const Case& t : cases) {
    std::string out;
    EXPECT_EQ(runAndCollect({"sh", "-c", t.script}, &out), t.ok) << t.script;
    EXPECT_EQ(out, t.output) << t.script;
  }
  EXPECT_TRUE(runAndCollect({"true"}, nullptr));
  EXPECT_FALSE(runAndCollect({"/nonexistent/trebmix-no-such-program"}, nullptr));
}

// The signals blocked in a child, as the system reports them: the SigBlk line of its status (read by
// grep itself: a shell would clear its mask first).
uint64_t childBlockedSignals() {
  std::string text;
  if (!runAndCollect({"grep", "^SigBlk:", "/proc/self/status"}, &text)) return ~0ull;
  return std::strtoull(text.c_str() + text.find(':') + 1, nullptr, 16);
}

uint64_t bitsOf(std::initializer_list<int> signals) {
  uint64_t bits = 0;
  for (int s : signals) bits |= 1ull << (s - 1);
  return bits;
}

// A child starts with the mask of the thread that starts it, or the one set for children (which a
// process sets when it blocks signals only to wait for them on a thread of its own).
TEST_F(ChildProcessTest, ChildrenGetTheCallersMaskOrTheOneSetForThem) {
  const uint64_t given = childBlockedSignals();  // what this test program was started with
  ASSERT_NE(given, ~0ull);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  EXPECT_EQ(childBlockedSignals(), given | bitsOf({SIGUSR1, SIGTERM}));

  sigset_t forChildren;
  sigemptyset(&forChildren);
  sigaddset(&forChildren, SIGUSR2);
  setChildSignalMask(&forChildren);
  EXPECT_EQ(childBlockedSignals(), bitsOf({SIGUSR2}));
  setChildSignalMask(nullptr);
  EXPECT_EQ(childBlockedSignals(), given | bitsOf({SIGUSR1, SIGTERM}));

  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  EXPECT_EQ(childBlockedSignals(), given);
}

}  // namespace
