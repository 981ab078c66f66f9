// trebmix against stub ffprobe and ffmpeg scripts placed first on PATH: the scripts record their
// argument vectors, the decoder stub sends zero frames of the probed size, the encoder stub writes what
// it receives into the file it is told and counts the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/child_process.h"
#include "kernel/file_replace.h"
#include "tests/common/as_user.h"
#include "tests/common/file_access.h"
#include "tests/common/file_calls.h"
#include "tests/common/folder_listing.h"
#include "tests/common/immutable.h"
#include "tests/common/reachable_copy.h"
#include "tests/common/read_file.h"
#include "tests/common/same_bytes.h"

namespace fs = std::filesystem;

namespace {

const char kProbeStub[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$STUB_LOG/probe.args"
printf '%s' "$STUB_PROBE_OUTPUT"
exit 0
)";

// Decoder when the first argument is -i, encoder otherwise (encoders are numbered in start order; the
// mode STUB_ENCODER applies to all of them, or only to number STUB_ENCODER_INDEX when that is set):
// - slow: starts reading late, so that frames wait in trebmix (its pipe holds less than one frame of 400x300);
// - quit: ends with code 1 before it reads anything or opens its file;
// - partial: writes the first 5000 bytes it receives into its file and ends with code 1 (a disk filling up);
// - hang: writes 5000 bytes, says "started" (and its process id) and waits (holding its file, not
//   trebmix's output) until it is killed;
// - late: says "started" and opens its file only once trebmix has removed it, or after 10 s (an encoder
//   that is slow to open its output when trebmix ends); it holds trebmix's output until then.
// Before that, STUB_ENCODER_SCRIPT is run by the same encoders ($out names the file it writes). Every
// encoder records the signals it ignores (the SigIgn line of its status). Every one of them refuses to run,
// with code 3, when it starts with SIGHUP, SIGINT, SIGQUIT or SIGTERM blocked (trebmix blocks them in its
// own threads and must start its children with the mask it was started with, in which none is blocked).
const char kFfmpegStub[] = R"(#!/bin/sh
blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)
if [ $((0x$blocked & 0x4007)) -ne 0 ]; then
  echo "ffmpeg stub: started with SIGHUP, SIGINT, SIGQUIT or SIGTERM blocked, SigBlk $blocked" >&2
  : > "$STUB_LOG/started.blocked"
  exit 3
fi
if [ "$1" = "-i" ]; then
  printf '%s\0' "$@" > "$STUB_LOG/decoder.args"
  if [ "$STUB_FRAMES" = "endless" ]; then cat /dev/zero; exit 0; fi
  head -c $((STUB_FRAMES * STUB_FRAME_BYTES)) /dev/zero
  exit "${STUB_DECODER_EXIT:-0}"
fi
n=$(ls "$STUB_LOG" | grep -c '^encoder\..*\.args$')
printf '%s\0' "$@" > "$STUB_LOG/encoder.$n.args"
grep '^SigIgn:' /proc/$$/status > "$STUB_LOG/encoder.$n.signals"
for a in "$@"; do out=${a#file:}; done
mode=$STUB_ENCODER
script=$STUB_ENCODER_SCRIPT
if [ -n "$STUB_ENCODER_INDEX" ] && [ "$n" != "$STUB_ENCODER_INDEX" ]; then mode=; script=; fi
if [ -n "$script" ]; then eval "$script"; fi
if [ "$mode" = "quit" ]; then exit 1; fi
if [ "$mode" = "slow" ]; then sleep 0.5; fi
if [ "$mode" = "partial" ]; then head -c 5000 > "$out"; exit 1; fi
if [ "$mode" = "hang" ]; then
  exec 3> "$out"
  head -c 5000 >&3
  echo $$ > "$STUB_LOG/encoder.$n.pid"
  : > "$STUB_LOG/encoder.$n.started"
  exec sleep 60 > /dev/null
fi
if [ "$mode" = "late" ]; then
  : > "$STUB_LOG/encoder.$n.started"
  i=0
  while [ -e "$out" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  head -c 5000 > "$out"
  exit 1
fi
# The shell opens the file itself, as ffmpeg is one process: once trebmix has killed it, no child of
# it can make the file anew.
exec 3> "$out"
tee /dev/fd/3 | wc -c > "$STUB_LOG/encoder.$n.bytes"
exit "${STUB_ENCODER_EXIT:-0}"
)";

// The variables that change a stub's behaviour (cleared before each run of a table).
const char* const kStubSettings[] = {"STUB_DECODER_EXIT", "STUB_ENCODER_EXIT", "STUB_ENCODER", "STUB_ENCODER_INDEX",
                                     "STUB_ENCODER_SCRIPT"};

struct RunResult {
  int status = -1;
  std::string output;
};

std::vector<std::string> readArgs(const fs::path& p) {
  std::vector<std::string> args;
  const std::string text = readFile(p);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

class TrebmixStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir = fs::temp_directory_path() / ("trebmix_stub_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "log");
    writeExecutable(dir / "bin" / "ffprobe", kProbeStub);
    writeExecutable(dir / "bin" / "ffmpeg", kFfmpegStub);
    std::ofstream(dir / "in.mp4") << "not a video";
    std::ofstream(dir / "c.txt") << "fx=30\nfy=30\ncx=20\ncy=15\nk1=0.02\nk2=0\nk3=0\nk4=0\n";
    oldPath = std::getenv("PATH");
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    setenv("STUB_LOG", (dir / "log").c_str(), 1);
    resetStubs();
    oldDir = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    expectNoBlockedStart();
    fs::current_path(oldDir);
    setenv("PATH", oldPath.c_str(), 1);
    if (!HasFailure()) fs::remove_all(dir);
  }

  // Before each run of a table: an empty log, the source of 10 frames of 40x30, the stubs' defaults.
  void resetStubs() {
    expectNoBlockedStart();
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
    setSource(40, 30, 10);
    for (const char* v : kStubSettings) unsetenv(v);
  }

  // No stub of the runs since the last reset started with an ending signal blocked.
  void expectNoBlockedStart() {
    EXPECT_FALSE(fs::exists(dir / "log" / "started.blocked")) << "an ffmpeg started with SIGHUP, SIGINT, SIGQUIT or "
                                                                  "SIGTERM blocked";
  }

  static void writeExecutable(const fs::path& p, const char* text) {
    std::ofstream(p) << text;
    chmod(p.c_str(), 0755);
  }

  // The probe answers width x height at 25/1; the decoder sends that many frames (or "endless").
  void setSource(int w, int h, int frames, const std::string& framesText = "") {
    setProbeOutput("streams.stream.0.width=" + std::to_string(w) + "\nstreams.stream.0.height=" + std::to_string(h) +
                   "\nstreams.stream.0.r_frame_rate=\"25/1\"\n");
    const int bytes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    setenv("STUB_FRAME_BYTES", std::to_string(bytes).c_str(), 1);
    setenv("STUB_FRAMES", framesText.empty() ? std::to_string(frames).c_str() : framesText.c_str(), 1);
  }
  void setProbeOutput(const std::string& text) { setenv("STUB_PROBE_OUTPUT", text.c_str(), 1); }

  // Runs trebmix with the arguments; kills it after 60 s so that a hang fails instead of blocking. With a
  // signal, sends it to trebmix once the stub has made the file named by startedMarker (in the log folder).
  // Returns when trebmix has ended and every stub has closed its output (the pipe's other holders).
  RunResult run(const std::vector<std::string>& args, int signal = 0, const std::string& startedMarker = "") {
    std::vector<std::string> argv = runner;
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    RunResult r;
    if (!startChild(argv, PipeDirection::FromChild, child)) return r;
    std::thread watchdog([pid = child.pid, signal, marker = dir / "log" / startedMarker, this] {
      bool signalled = signal == 0;
      for (int i = 0; i < 6000 && !done; ++i) {
        if (!signalled && fs::exists(marker)) {
          kill(signalGroup ? -pid : pid, signal);
          signalled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!done) kill(pid, SIGKILL);
    });
    char buffer[4096];
    size_t n;
    while ((n = readFull(child.fd, buffer, sizeof buffer)) > 0) r.output.append(buffer, n);
    r.status = finishChild(child);
    done = true;
    watchdog.join();
    done = false;
    return r;
  }

  int encoderCount() const {
    int n = 0;
    while (fs::exists(dir / "log" / ("encoder." + std::to_string(n) + ".args"))) ++n;
    return n;
  }
  std::vector<std::string> encoderArgsOf(int n) const {
    return readArgs(dir / "log" / ("encoder." + std::to_string(n) + ".args"));
  }
  // The bytes of one raw frame for the n-th encoder, from the size on its command line.
  double frameBytesOf(int n) const {
    const std::vector<std::string> args = encoderArgsOf(n);
    int w = 0, h = 0;
    EXPECT_EQ(std::sscanf(args.at(7).c_str(), "%dx%d", &w, &h), 2);
    return w * h + 2 * (w / 2) * (h / 2);
  }
  // Frames the n-th encoder received, from its byte count.
  double framesOf(int n) const {
    const double bytes = std::stod(readFile(dir / "log" / ("encoder." + std::to_string(n) + ".bytes")));
    return bytes / frameBytesOf(n);
  }
  // Frames in a file that the n-th encoder wrote (the stub stores the raw frames it gets).
  double framesIn(const fs::path& file, int n) const {
    return fs::is_regular_file(file) ? fs::file_size(file) / frameBytesOf(n) : -1;
  }

  fs::path dir, oldDir;
  std::string oldPath;
  std::vector<std::string> runner;  // the command that runs trebmix (none: run it directly)
  std::string program = TREBMIX_PATH;  // the trebmix that runs
  std::atomic<bool> done{false};
  bool signalGroup = false;  // run's signal goes to trebmix's process group (trebmix must lead one)
};

int exitCode(const RunResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

// Whether an encoder's last argument is a temporary file beside output, as ffmpeg must get it: the file
// protocol, output's folder, "." and its name, ".tmp", eight letters or digits, then output's extension.
bool namesATemporaryOf(const std::string& argument, const std::string& output) {
  const size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  const std::string name = output.substr(folder.size());
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  const std::string start = (output[0] == '/' ? "file:" : "file:./") + folder + "." + name + ".tmp";
  if (argument.size() != start.size() + 8 + extension.size() || argument.compare(0, start.size(), start) != 0 ||
      argument.compare(start.size() + 8, std::string::npos, extension) != 0)
    return false;
  for (size_t i = start.size(); i < start.size() + 8; ++i)
    if (!std::isalnum(static_cast<unsigned char>(argument[i]))) return false;
  return true;
}

// The names in a folder, sorted, without "bin" and "log" (the stubs' own).
std::vector<std::string> userFiles(const fs::path& folder) { return listing(folder, {"bin", "log"}); }

// The type and permission bits of what stands at path (not following a link): "regular 640", "FIFO",
// "link", "missing" ...
std::string kindAndMode(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  if (S_ISREG(st.st_mode)) return std::string("regular ") + mode;
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISCHR(st.st_mode)) return "device";
  return "other";
}

TEST_F(TrebmixStubTest, HostileFileNamesArriveIntact) {
  const std::string input = "-i x;'q\" $(touch pwned1) `touch pwned2`.mp4";
  const std::string coefs = "c $HOME;.txt";
  const std::string output = "-y o'ut\" | touch pwned3 &.mp4";
  const std::string second = "$(touch pwned4) b.mp4";
  std::ofstream(dir / input) << "x";
  fs::copy_file(dir / "c.txt", dir / coefs);
  const RunResult r = run({input, coefs, output, "4", second});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  EXPECT_EQ(
      r.output.rfind(
          "input =[" + input + "]\ncoefs =[" + coefs + "]\noutput=[" + output + "]\nskip  =[0]\ncrop  =[100]\n\n", 0),
      0u)
      << r.output;
  EXPECT_EQ(readArgs(dir / "log" / "probe.args"),
            (std::vector<std::string>{"file:./" + input, "-v", "0", "-select_streams", "v", "-print_format", "flat",
                                      "-show_entries", "stream=width,height,r_frame_rate"}));
  EXPECT_EQ(readArgs(dir / "log" / "decoder.args"),
            (std::vector<std::string>{"-i", "file:./" + input, "-pix_fmt", "yuvj420p", "-f", "rawvideo", "-"}));
  ASSERT_EQ(encoderCount(), 2);
  for (int n = 0; n < 2; ++n) {
    const std::vector<std::string> args = encoderArgsOf(n);
    ASSERT_EQ(args.size(), 25u);
    const std::string size = args[7];
    EXPECT_EQ(args, (std::vector<std::string>{"-r",
                                              "25/1",
                                              "-f",
                                              "rawvideo",
                                              "-pix_fmt",
                                              "yuvj420p",
                                              "-s",
                                              size,
                                              "-i",
                                              "-",
                                              "-threads",
                                              "0",
                                              "-preset",
                                              "ultrafast",
                                              "-tune",
                                              "fastdecode",
                                              "-y",
                                              "-xerror",
                                              "-pix_fmt",
                                              "yuvj420p",
                                              "-crf",
                                              "17",
                                              "-force_key_frames",
                                              "expr:eq(mod(n,10),0)",
                                              args.back()}));
    EXPECT_TRUE(namesATemporaryOf(args.back(), n == 0 ? output : second)) << args.back();
  }
  EXPECT_EQ(framesOf(0), 4);
  EXPECT_EQ(framesOf(1), 6);
  EXPECT_EQ(framesIn(dir / output, 0), 4);
  EXPECT_EQ(framesIn(dir / second, 1), 6);
  for (const char* p : {"pwned1", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(fs::exists(dir / p)) << p;
}

// Names that ffmpeg would read as protocols or options reach the probe, the decoder and the
// encoder through the file protocol.
TEST_F(TrebmixStubTest, ProtocolLikeNamesReachFfmpegAsFiles) {
  const char* const names[] = {"subfile,,start,0,end,99999999,,:in.mp4",
                               "concat:in.mp4|in.mp4",
                               "pipe:0",
                               "file:x.mp4",
                               "http:x.mp4",
                               "a,b:c.mp4",
                               "-i.mp4"};
  for (const std::string name : names) {
    resetStubs();
    std::ofstream(dir / name) << "x";
    const std::string output = "o" + name;
    const RunResult r = run({name, "c.txt", output});
    EXPECT_EQ(exitCode(r), 0) << name << "\n" << r.output;
    EXPECT_EQ(readArgs(dir / "log" / "probe.args").at(0), "file:./" + name);
    EXPECT_EQ(readArgs(dir / "log" / "decoder.args").at(1), "file:./" + name);
    ASSERT_EQ(encoderCount(), 1) << name;
    EXPECT_TRUE(namesATemporaryOf(encoderArgsOf(0).back(), output)) << encoderArgsOf(0).back();
    EXPECT_EQ(framesIn(dir / output, 0), 10) << name;
  }
}

// An output that is an input or an earlier output is refused before anything starts or is written.
TEST_F(TrebmixStubTest, OutputsThatAreInputsOrEarlierOutputsAreRefused) {
  fs::create_symlink("in.mp4", dir / "link.mp4");
  fs::create_hard_link(dir / "in.mp4", dir / "hard.mp4");
  fs::create_directories(dir / "sub");
  // Links that name files still to be made, and a link in a folder that names a file beside its own folder.
  fs::create_symlink("new.mp4", dir / "dangling.mp4");
  fs::create_symlink("dangling.mp4", dir / "dangling2.mp4");
  fs::create_symlink("../c.txt", dir / "sub" / "up.txt");
  const std::string absoluteInput = (dir / "in.mp4").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"in.mp4", "c.txt", "in.mp4"}, "error: the output file in.mp4 is the input video in.mp4\n"},
      {{"in.mp4", "c.txt", "./in.mp4"}, "error: the output file ./in.mp4 is the input video in.mp4\n"},
      {{"in.mp4", "c.txt", "sub/../in.mp4"}, "is the input video"},
      {{"in.mp4", "c.txt", absoluteInput}, "is the input video"},
      {{"in.mp4", "c.txt", "link.mp4"}, "error: the output file link.mp4 is the input video in.mp4\n"},
      {{"in.mp4", "c.txt", "hard.mp4"}, "error: the output file hard.mp4 is the input video in.mp4\n"},
      {{"link.mp4", "c.txt", "in.mp4"}, "is the input video link.mp4"},
      {{"in.mp4", "c.txt", "c.txt"}, "error: the output file c.txt is the distortion coefficients file c.txt\n"},
      {{"in.mp4", "c.txt", "out.mp4", "3", "in.mp4"}, "error: the output file in.mp4 is the input video in.mp4\n"},
      {{"in.mp4", "c.txt", "out.mp4", "3", "./out.mp4"},
       "error: the output file ./out.mp4 is the earlier output file out.mp4\n"},
      {{"in.mp4", "c.txt", "out.mp4", "3", "b.mp4", "6", "sub/../b.mp4"}, "is the earlier output file b.mp4"},
      {{"in.mp4", "c.txt", "sub/up.txt"},
       "error: the output file sub/up.txt is the distortion coefficients file c.txt\n"},
      {{"in.mp4", "c.txt", "new.mp4", "3", "dangling.mp4"},
       "error: the output file dangling.mp4 is the earlier output file new.mp4\n"},
      {{"in.mp4", "c.txt", "dangling.mp4", "3", "dangling2.mp4"},
       "error: the output file dangling2.mp4 is the earlier output file dangling.mp4\n"},
  };
  const std::vector<std::string> before = userFiles(dir);
  const std::string input = readFile(dir / "in.mp4");
  for (const Case& c : cases) {
    resetStubs();
    const RunResult r = run(c.args);
    const std::string what = c.args[2] + (c.args.size() > 4 ? " then " + c.args.back() : "");
    EXPECT_EQ(exitCode(r), 1) << what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << what << "\n" << r.output;
    EXPECT_FALSE(fs::exists(dir / "log" / "probe.args")) << what;
    EXPECT_FALSE(fs::exists(dir / "log" / "decoder.args")) << what;
    EXPECT_EQ(encoderCount(), 0) << what;
    EXPECT_TRUE(fileHolds(dir / "in.mp4", input)) << what;
    EXPECT_EQ(userFiles(dir), before) << what;  // nothing made, no temporary left
  }
  // A different file of a similar name is no clash.
  const RunResult r = run({"in.mp4", "c.txt", "in.mp4.out.mp4", "3", "sub/in.mp4"});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  EXPECT_EQ(encoderCount(), 2);
}

// A FIFO would block the probe and the decoder (or the coefficient reader) for ever; a folder or a
// device is no video either. Each is refused at once (the run's watchdog turns a hang into a failure).
TEST_F(TrebmixStubTest, InputsThatAreNoRegularFilesAreRefused) {
  ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.mp4");
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"fifo.mp4", "c.txt", "out.mp4"}, "error: the input video file fifo.mp4 is a FIFO, not a regular file\n"},
      {{"folder.mp4", "c.txt", "out.mp4"},
       "error: the input video file folder.mp4 is a directory, not a regular file\n"},
      {{"/dev/zero", "c.txt", "out.mp4"}, "error: the input video file /dev/zero is a device, not a regular file\n"},
      {{"in.mp4", "fifo.txt", "out.mp4"},
       "error: the distortion coefficients file fifo.txt is a FIFO, not a regular file\n"},
      {{"in.mp4", "zero.txt", "out.mp4"},
       "error: the distortion coefficients file zero.txt is a device, not a regular file\n"},
  };
  for (const Case& c : cases) {
    resetStubs();
    const RunResult r = run(c.args);
    EXPECT_EQ(exitCode(r), 1) << c.args[0] << " " << c.args[1] << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(encoderCount(), 0);
  }
}

TEST_F(TrebmixStubTest, SkipDropsLeadingFramesAlsoAtOddSizes) {
  struct Case {
    int w, h, frames, skip;
    double written;
  };
  const Case cases[] = {
      {40, 30, 10, 3, 7}, {41, 31, 30, 0, 30}, {41, 30, 70, 2, 68}, {40, 30, 5, 5, 0}, {40, 30, 5, 9, 0}};
  for (const Case& c : cases) {
    resetStubs();
    setSource(c.w, c.h, c.frames);
    const RunResult r = run({"in.mp4", "c.txt", "-skip", std::to_string(c.skip), "out.mp4"});
    EXPECT_EQ(exitCode(r), 0) << r.output;
    ASSERT_EQ(encoderCount(), 1);
    EXPECT_EQ(framesOf(0), c.written) << c.w << "x" << c.h << " skip " << c.skip;
  }
}

TEST_F(TrebmixStubTest, SplitsCountWrittenFrames) {
  setSource(40, 30, 300);
  RunResult r = run({"in.mp4", "c.txt", "out.mp4", "100", "b.mp4", "250"});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  ASSERT_EQ(encoderCount(), 2);
  EXPECT_TRUE(namesATemporaryOf(encoderArgsOf(0).back(), "out.mp4")) << encoderArgsOf(0).back();
  EXPECT_TRUE(namesATemporaryOf(encoderArgsOf(1).back(), "b.mp4")) << encoderArgsOf(1).back();
  EXPECT_EQ(framesOf(0), 100);
  EXPECT_EQ(framesOf(1), 150);

  // After skipping, splits still count written frames; the last output takes the rest of the input.
  resetStubs();
  setSource(40, 30, 300);
  r = run({"-skip", "20", "in.mp4", "c.txt", "out.mp4", "100", "b.mp4", "250", "c.mp4"});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  ASSERT_EQ(encoderCount(), 3);
  EXPECT_EQ(framesOf(0), 100);
  EXPECT_EQ(framesOf(1), 150);
  EXPECT_EQ(framesOf(2), 30);
}

// Frames still in flight toward an encoder when a split comes go to that encoder, in full, before it is closed.
TEST_F(TrebmixStubTest, SplitsWaitForASlowEncoder) {
  setenv("STUB_ENCODER", "slow", 1);
  setSource(400, 300, 12);
  const RunResult r = run({"in.mp4", "c.txt", "out.mp4", "4", "b.mp4", "9", "c.mp4"});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  ASSERT_EQ(encoderCount(), 3);
  EXPECT_EQ(framesOf(0), 4);
  EXPECT_EQ(framesOf(1), 5);
  EXPECT_EQ(framesOf(2), 3);
}

TEST_F(TrebmixStubTest, FinalSplitStopsAnEndlessDecoderAsANormalEnd) {
  setSource(40, 30, 0, "endless");
  const RunResult r = run({"in.mp4", "c.txt", "-skip", "2", "out.mp4", "7"});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  ASSERT_EQ(encoderCount(), 1);
  EXPECT_EQ(framesOf(0), 7);
}

TEST_F(TrebmixStubTest, FailuresEndWithAnErrorAndCodeOne) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string probe;  // replaces the probe output when not empty
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing input",
       {},
       "",
       {"nope.mp4", "c.txt", "out.mp4"},
       "error: failed to open the input video file nope.mp4\n"},
      {"missing coefs",
       {},
       "",
       {"in.mp4", "nope.txt", "out.mp4"},
       "error: failed to open distortion coefficients file nope.txt\n"},
      {"incomplete coefs",
       {},
       "",
       {"in.mp4", "in.mp4", "out.mp4"},
       "error: failed to parse distortion coefficients from in.mp4\n"},
      {"garbage probe", {}, "width=40\n", {"in.mp4", "c.txt", "out.mp4"}, "error: failed to parse ffprobe output\n"},
      {"hostile rate",
       {},
       "streams.stream.0.width=40\nstreams.stream.0.height=30\nstreams.stream.0.r_frame_rate=\"25/1 -y /etc/x\"\n",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: bad frame rate '25/1 -y /etc/x' from ffprobe\n"},
      {"wrapping width",
       {},
       "streams.stream.0.width=4294967616\nstreams.stream.0.height=30\nstreams.stream.0.r_frame_rate=\"25/1\"\n",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: failed to parse ffprobe output\n"},
      {"empty size",
       {},
       "streams.stream.0.width=0\nstreams.stream.0.height=30\nstreams.stream.0.r_frame_rate=\"25/1\"\n",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: bad video size 0x30 from ffprobe\n"},
      {"1x1 video",
       {},
       "streams.stream.0.width=1\nstreams.stream.0.height=1\nstreams.stream.0.r_frame_rate=\"25/1\"\n",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: bad video size 1x1 for undistortion\n"},
      {"encoder fails",
       {{"STUB_ENCODER_EXIT", "1"}},
       "",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: the encoder of out.mp4 failed (exit code 1)\n"},
      // More frames than the encoder pipe holds (up to 1 MiB), so a write must meet the closed pipe.
      {"encoder quits",
       {{"STUB_ENCODER", "quit"}, {"STUB_FRAMES", "2000"}},
       "",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: failed to write to the output video stream out.mp4\n"},
      {"decoder fails",
       {{"STUB_DECODER_EXIT", "1"}},
       "",
       {"in.mp4", "c.txt", "out.mp4"},
       "error: decoding in.mp4 failed (exit code 1)\n"},
      {"missing output folder",
       {},
       "",
       {"in.mp4", "c.txt", "out.mp4", "3", "nowhere/b.mp4"},
       "error: failed to create a temporary file beside the output file nowhere/b.mp4 (No such file or directory)\n"},
      {"split encoder fails",
       {{"STUB_ENCODER_EXIT", "2"}},
       "",
       {"in.mp4", "c.txt", "out.mp4", "3", "b.mp4"},
       "error: the encoder of out.mp4 failed (exit code 2)\n"},
  };
  for (const Case& c : cases) {
    resetStubs();
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    if (!c.probe.empty()) setProbeOutput(c.probe);
    const RunResult r = run(c.args);
    EXPECT_EQ(exitCode(r), 1) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
  }
}

// Writes an earlier file of an output's name with the given mode.
void writeEarlier(const fs::path& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::trunc) << content;
  chmod(path.c_str(), mode);
}

// A run that fails leaves every earlier file of its outputs' names as it was (content and mode) and no
// temporary, whichever encoder fails and however far it got, also one whose earlier splits were fine.
TEST_F(TrebmixStubTest, FailedRunsLeaveEarlierOutputsAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<std::string> single = {"in.mp4", "c.txt", "out.mp4"};
  const std::vector<std::string> splits = {"in.mp4", "c.txt", "out.mp4", "3", "b.mp4", "6", "c.mp4"};
  const std::vector<Case> cases = {
      {"encoder fails mid-file",
       {{"STUB_ENCODER", "partial"}},
       single,
       "error: the encoder of out.mp4 failed (exit code 1)\n"},
      {"encoder fails after its last frame",
       {{"STUB_ENCODER_EXIT", "2"}},
       single,
       "error: the encoder of out.mp4 failed (exit code 2)\n"},
      {"encoder quits unread",
       {{"STUB_ENCODER", "quit"}, {"STUB_FRAMES", "2000"}},
       single,
       "error: failed to write to the output video stream out.mp4\n"},
      {"decoder fails", {{"STUB_DECODER_EXIT", "1"}}, single, "error: decoding in.mp4 failed (exit code 1)\n"},
      {"first of three encoders fails",
       {{"STUB_ENCODER", "partial"}, {"STUB_ENCODER_INDEX", "0"}},
       splits,
       "error: the encoder of out.mp4 failed (exit code 1)\n"},
      {"second of three encoders fails",
       {{"STUB_ENCODER", "partial"}, {"STUB_ENCODER_INDEX", "1"}},
       splits,
       "error: the encoder of b.mp4 failed (exit code 1)\n"},
      {"last of three encoders fails",
       {{"STUB_ENCODER", "partial"}, {"STUB_ENCODER_INDEX", "2"}},
       splits,
       "error: the encoder of c.mp4 failed (exit code 1)\n"},
      {"decoder fails after two splits",
       {{"STUB_DECODER_EXIT", "1"}},
       splits,
       "error: decoding in.mp4 failed (exit code 1)\n"},
  };
  for (const Case& c : cases) {
    resetStubs();
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    writeEarlier(dir / "out.mp4", "earlier out", 0640);
    writeEarlier(dir / "b.mp4", "earlier b", 0600);
    const std::vector<std::string> before = userFiles(dir);
    const RunResult r = run(c.args);
    EXPECT_EQ(exitCode(r), 1) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_GE(encoderCount(), 1) << c.name;
    EXPECT_TRUE(fileHolds(dir / "out.mp4", "earlier out")) << c.name;
    EXPECT_TRUE(fileHolds(dir / "b.mp4", "earlier b")) << c.name;
    EXPECT_EQ(kindAndMode(dir / "out.mp4"), "regular 640") << c.name;
    EXPECT_EQ(kindAndMode(dir / "b.mp4"), "regular 600") << c.name;
    EXPECT_EQ(userFiles(dir), before) << c.name;  // no c.mp4, no temporary
  }
}

// A run that succeeds puts exactly its outputs in place, each holding the frames its encoder got: a new
// file with the mode 0666 & ~umask, a replaced one with the mode it had. An output whose split the input
// never reaches keeps its earlier file; a skip past the end writes an empty output; long names and names
// with '%' work as before.
TEST_F(TrebmixStubTest, GoodRunsPutExactlyTheirOutputsInPlace) {
  const mode_t oldMask = umask(027);
  const std::string longName = std::string(250, 'n') + ".mp4";
  struct Expect {
    std::string file;
    double frames;  // -1: the earlier content
    std::string mode;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, mode_t>> earlier;  // files there before the run
    std::vector<Expect> expect;                           // every file there after it (besides the inputs)
  };
  const Case cases[] = {
      {"new output", {"in.mp4", "c.txt", "out.mp4"}, {}, {{"out.mp4", 10, "regular 640"}}},
      {"replaced 0600", {"in.mp4", "c.txt", "out.mp4"}, {{"out.mp4", 0600}}, {{"out.mp4", 10, "regular 600"}}},
      {"splits",
       {"in.mp4", "c.txt", "out.mp4", "3", "b.mp4", "7", "c.mp4"},
       {{"b.mp4", 0604}},
       {{"out.mp4", 3, "regular 640"}, {"b.mp4", 4, "regular 604"}, {"c.mp4", 3, "regular 640"}}},
      {"final split", {"in.mp4", "c.txt", "out.mp4", "4"}, {}, {{"out.mp4", 4, "regular 640"}}},
      {"split never reached",
       {"in.mp4", "c.txt", "out.mp4", "20", "b.mp4"},
       {{"b.mp4", 0600}},
       {{"out.mp4", 10, "regular 640"}, {"b.mp4", -1, "regular 600"}}},
      {"skip past the end",
       {"in.mp4", "c.txt", "-skip", "10", "out.mp4"},
       {{"out.mp4", 0600}},
       {{"out.mp4", 0, "regular 600"}}},
      {"long name", {"in.mp4", "c.txt", longName}, {}, {{longName, 10, "regular 640"}}},
      {"name with %", {"in.mp4", "c.txt", "frame%03d.mp4"}, {}, {{"frame%03d.mp4", 10, "regular 640"}}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : userFiles(dir))
      if (name != "in.mp4" && name != "c.txt") fs::remove(dir / name);
    resetStubs();
    for (const auto& [file, mode] : c.earlier) writeEarlier(dir / file, "earlier", mode);
    const RunResult r = run(c.args);
    EXPECT_EQ(exitCode(r), 0) << c.name << "\n" << r.output;
    std::vector<std::string> expectedNames = {"c.txt", "in.mp4"};
    for (const Expect& e : c.expect) {
      expectedNames.push_back(e.file);
      EXPECT_EQ(kindAndMode(dir / e.file), e.mode) << c.name << ": " << e.file;
      if (e.frames < 0) {
        EXPECT_TRUE(fileHolds(dir / e.file, "earlier")) << c.name << ": " << e.file;
      } else {
        EXPECT_EQ(framesIn(dir / e.file, static_cast<int>(&e - c.expect.data())), e.frames) << c.name << ": " << e.file;
      }
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(userFiles(dir), expectedNames) << c.name;
  }
  umask(oldMask);
}

// An output that is a symbolic link (or a chain of them, relative or absolute) replaces the file the link
// names, through a temporary beside that file; the link stays as it was. A dangling link makes the file
// it names.
TEST_F(TrebmixStubTest, SymbolicLinkOutputsReplaceTheFilesTheyName) {
  const mode_t oldMask = umask(022);
  fs::create_directories(dir / "other");
  const std::string absolute = (dir / "other" / "real.mp4").string();
  fs::create_symlink("other/real.mp4", dir / "out.mp4");
  fs::create_symlink("out.mp4", dir / "chain.mp4");
  fs::create_symlink(absolute, dir / "abs.mp4");
  fs::create_symlink("real.mp4", dir / "other" / "rel.mp4");
  fs::create_symlink("other/rel.mp4", dir / "via.mp4");
  fs::create_symlink("other/new.mp4", dir / "dangling.mp4");
  struct Case {
    std::string output;
    std::string target;  // as trebmix names the file the link leads to
    bool exists;
  };
  const Case cases[] = {{"out.mp4", "other/real.mp4", true},
                        {"chain.mp4", "other/real.mp4", true},
                        {"abs.mp4", absolute, true},
                        {"via.mp4", "other/real.mp4", true},
                        {"dangling.mp4", "other/new.mp4", false}};
  for (const Case& c : cases) {
    resetStubs();
    fs::remove(dir / "other" / "new.mp4");
    writeEarlier(dir / "other" / "real.mp4", "earlier", 0640);
    const std::vector<std::string> links = {"out.mp4", "chain.mp4", "abs.mp4", "via.mp4", "dangling.mp4"};
    std::vector<std::string> linkTexts;
    for (const std::string& l : links) linkTexts.push_back(fs::read_symlink(dir / l).string());
    const std::vector<std::string> before = userFiles(dir), otherBefore = userFiles(dir / "other");

    const RunResult r = run({"in.mp4", "c.txt", c.output});
    EXPECT_EQ(exitCode(r), 0) << c.output << "\n" << r.output;
    ASSERT_EQ(encoderCount(), 1);
    EXPECT_TRUE(namesATemporaryOf(encoderArgsOf(0).back(), c.target)) << c.output << ": " << encoderArgsOf(0).back();
    for (size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(kindAndMode(dir / links[i]), "link") << c.output << ": " << links[i];
      EXPECT_EQ(fs::read_symlink(dir / links[i]).string(), linkTexts[i]) << c.output << ": " << links[i];
    }
    EXPECT_EQ(framesIn(dir / c.target, 0), 10) << c.output;
    EXPECT_EQ(kindAndMode(dir / c.target), c.exists ? "regular 640" : "regular 644") << c.output;
    std::vector<std::string> otherAfter = otherBefore;
    if (!c.exists) otherAfter.push_back("new.mp4");
    std::sort(otherAfter.begin(), otherAfter.end());
    EXPECT_EQ(userFiles(dir), before) << c.output;
    EXPECT_EQ(userFiles(dir / "other"), otherAfter) << c.output;
  }
  umask(oldMask);
}

// What stands at an output's name and is no regular file (also through a link) is never replaced: the
// run is refused before the probe starts, and nothing in the folder changes.
TEST_F(TrebmixStubTest, OutputsThatAreNoRegularFilesAreRefused) {
  ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.mp4");
  fs::create_symlink("fifo.mp4", dir / "tofifo.mp4");
  fs::create_symlink("folder.mp4", dir / "tofolder.mp4");
  fs::create_symlink("loop2.mp4", dir / "loop1.mp4");
  fs::create_symlink("loop1.mp4", dir / "loop2.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"in.mp4", "c.txt", "fifo.mp4"}, "error: the output file fifo.mp4 is a FIFO, not a regular file\n"},
      {{"in.mp4", "c.txt", "folder.mp4"}, "error: the output file folder.mp4 is a directory, not a regular file\n"},
      {{"in.mp4", "c.txt", "tofifo.mp4"}, "error: the output file tofifo.mp4 is a FIFO, not a regular file\n"},
      {{"in.mp4", "c.txt", "tofolder.mp4"}, "error: the output file tofolder.mp4 is a directory, not a regular file\n"},
      {{"in.mp4", "c.txt", "loop1.mp4"},
       "error: the output file loop1.mp4 cannot be written (Too many levels of symbolic links)\n"},
      {{"in.mp4", "c.txt", "new/"}, "error: the output file new/ names a folder, not a file\n"},
      {{"in.mp4", "c.txt", "out.mp4", "3", "fifo.mp4"},
       "error: the output file fifo.mp4 is a FIFO, not a regular file\n"},
  };
  // A device node can be made only by root (mknod); /dev/null itself stands for one otherwise.
  if (mknod((dir / "null.mp4").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back(
        {{"in.mp4", "c.txt", "null.mp4"}, "error: the output file null.mp4 is a device, not a regular file\n"});
  } else {
    std::printf("mknod is not allowed here (%s): the device row uses /dev/null\n", std::strerror(errno));
  }
  cases.push_back(
      {{"in.mp4", "c.txt", "/dev/null"}, "error: the output file /dev/null is a device, not a regular file\n"});
  const std::vector<std::string> before = userFiles(dir);
  std::vector<std::string> kinds;
  for (const std::string& name : before) kinds.push_back(kindAndMode(dir / name));
  for (const Case& c : cases) {
    resetStubs();
    const RunResult r = run(c.args);
    EXPECT_EQ(exitCode(r), 1) << c.args.back() << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "log" / "probe.args")) << c.args.back();
    EXPECT_EQ(encoderCount(), 0) << c.args.back();
    EXPECT_EQ(userFiles(dir), before) << c.args.back();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(kindAndMode(dir / before[i]), kinds[i]) << before[i];
  }
  EXPECT_EQ(kindAndMode("/dev/null"), "device");
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end trebmix by that signal, as before, after it removed every
// temporary of the run: the one an encoder is writing, one that an encoder opens only later, and an
// earlier split's that was complete. Earlier files of the outputs' names stay as they were.
TEST_F(TrebmixStubTest, EndingSignalsRemoveTheTemporaries) {
  struct rlimit oldCore;
  getrlimit(RLIMIT_CORE, &oldCore);
  const struct rlimit noCore = {0, oldCore.rlim_max};
  setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would leave a core file
  struct Case {
    const char* mode;
    const char* index;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"hang", "0", {"in.mp4", "c.txt", "out.mp4"}},
                        {"late", "0", {"in.mp4", "c.txt", "out.mp4"}},
                        {"hang", "1", {"in.mp4", "c.txt", "out.mp4", "3", "b.mp4"}}};
  for (const Case& c : cases) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      const std::string what = std::string(c.mode) + " encoder " + c.index + ", signal " + std::to_string(signal);
      resetStubs();
      setSource(40, 30, 0, "endless");
      setenv("STUB_ENCODER", c.mode, 1);
      setenv("STUB_ENCODER_INDEX", c.index, 1);
      writeEarlier(dir / "out.mp4", "earlier out", 0640);
      const std::vector<std::string> before = userFiles(dir);
      const RunResult r = run(c.args, signal, std::string("encoder.") + c.index + ".started");
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == signal)
          << what << ": " << describeStatus(r.status) << "\n"
          << r.output;
      EXPECT_TRUE(fileHolds(dir / "out.mp4", "earlier out")) << what;
      EXPECT_EQ(kindAndMode(dir / "out.mp4"), "regular 640") << what;
      EXPECT_EQ(userFiles(dir), before) << what;  // no b.mp4, no temporary
    }
  }
  setrlimit(RLIMIT_CORE, &oldCore);
}

// A run that an ending signal ends says so by its end alone: it prints nothing that reads as another failure,
// also when the same signal ended its encoder and decoder first (a signal to the process group, as a
// terminal sends it) and when the watching thread is slow to run, so that those ends reach the frame loop
// before the signal is taken. No child ever starts with the ending signals blocked (see the stub).
TEST_F(TrebmixStubTest, AnEndingSignalIsTheRunsOnlyReport) {
  struct Case {
    const char* what;
    bool toGroup;
    bool slowWatch;
  };
  const Case cases[] = {
      {"to trebmix", false, false},
      {"to trebmix, the watch slow to run", false, true},
      {"to the process group", true, false},
      {"to the process group, the watch slow to run", true, true},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGHUP, SIGTERM}) {
      const std::string what = std::string(c.what) + ", signal " + std::to_string(signal);
      resetStubs();
      setSource(40, 30, 0, "endless");
      setenv("STUB_ENCODER_SCRIPT", ": > \"$STUB_LOG/encoder.$n.started\"", 1);
      writeEarlier(dir / "out.mp4", "earlier out", 0640);
      const std::vector<std::string> before = userFiles(dir);
      runner = {"setsid"};  // trebmix leads a process group of its own, with its children
      if (c.slowWatch)
        runner.insert(runner.end(), {"env", "LD_PRELOAD=" FILE_CALLS_PATH, "FILE_CALLS_SLOW_THREAD_POLL=500",
                                     "ASAN_OPTIONS=verify_asan_link_order=0"});
      signalGroup = c.toGroup;
      const RunResult r = run({"in.mp4", "c.txt", "out.mp4"}, signal, "encoder.0.started");
      signalGroup = false;
      runner.clear();
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == signal)
          << what << ": " << describeStatus(r.status) << "\n"
          << r.output;
      EXPECT_EQ(r.output.find("error"), std::string::npos) << what << ":\n" << r.output;
      EXPECT_TRUE(fileHolds(dir / "out.mp4", "earlier out")) << what;
      EXPECT_EQ(userFiles(dir), before) << what;
    }
  }
}

// An existing output that this user may not write is refused before anything starts, as the encoder,
// which wrote it in place before, could not write it either. Root may write a read-only file (and does,
// keeping its mode), but not an immutable one; as root the read-only row also runs as another user. A
// file that the user may write but whose owner a new file could not keep (root's file of mode 0666) is
// written in place: it stays root's, of mode 0666.
TEST_F(TrebmixStubTest, OutputsThisUserMayNotWriteAreRefused) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    bool asOtherUser;
    bool immutable;
    bool refused;
    std::string message;
    mode_t mode = 0444;
    bool rootsFile = false;   // out.mp4 stays root's when another user runs trebmix
    bool beforeProbe = true;  // refused before ffprobe runs
  };
  std::vector<Case> cases = {
      {"read-only file", false, false, !root, "error: the output file out.mp4 cannot be written (Permission denied)\n"}};
  if (root) {
    cases.push_back({"read-only file of another user", true, false, true,
                     "error: the output file out.mp4 cannot be written (Permission denied)\n"});
    cases.push_back({"immutable file", false, true, true,
                     "error: the output file out.mp4 cannot be written (Operation not permitted)\n"});
    cases.push_back({"root's file of mode 0644, run by another user", true, false, true,
                     "error: the output file out.mp4 cannot be written (Permission denied)\n", 0644, true});
    cases.push_back({"root's file of mode 0666, run by another user", true, false, false, "", 0666, true});
  }
  const std::string user = std::to_string(kOtherUser), group = std::to_string(kOtherGroup);
  const ReachableCopies copy({TREBMIX_PATH});  // the other user may not enter the build tree
  ASSERT_FALSE(copy[0].empty());
  program = copy[0];
  for (const Case& c : cases) {
    resetStubs();
    writeEarlier(dir / "out.mp4", "earlier", c.mode);
    if (c.asOtherUser) {
      std::vector<fs::path> owned = {dir, dir / "log"};
      if (!c.rootsFile) owned.push_back(dir / "out.mp4");
      for (const fs::path& p : owned) ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherGroup), 0);
      runner = {"setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", "--"};
    }
    if (c.immutable && !setImmutable(dir / "out.mp4", true)) {
      std::printf("%s: not run, this file system has no immutable attribute\n", c.name);
      continue;
    }
    const std::vector<std::string> before = userFiles(dir);
    const RunResult r = run({"in.mp4", "c.txt", "out.mp4"});
    if (c.immutable) setImmutable(dir / "out.mp4", false);
    runner.clear();
    struct stat st;
    ASSERT_EQ(stat((dir / "out.mp4").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.rootsFile ? 0u : c.asOtherUser ? kOtherUser : geteuid()) << c.name;
    for (const fs::path& p : {dir, dir / "log", dir / "out.mp4"}) chown(p.c_str(), geteuid(), getegid());
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    if (c.refused) {
      EXPECT_EQ(exitCode(r), 1) << c.name << "\n" << r.output;
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
      EXPECT_EQ(fs::exists(dir / "log" / "probe.args"), !c.beforeProbe) << c.name;
      EXPECT_EQ(encoderCount(), 0) << c.name;
      EXPECT_TRUE(fileHolds(dir / "out.mp4", "earlier")) << c.name;
      EXPECT_EQ(userFiles(dir), before) << c.name;
    } else {
      EXPECT_EQ(exitCode(r), 0) << c.name << "\n" << r.output;
      EXPECT_EQ(framesIn(dir / "out.mp4", 0), 10) << c.name;
    }
  }
}

// A run that succeeds keeps who may read and write each file it replaces: its mode, access control list
// and extended attributes (read back by getfacl and getfattr), and it syncs the folder after the rename
// (trebmix's calls are logged by the preloaded tests/common/file_calls.cpp, which also fails the setting
// of attributes where a row asks). Where an attribute cannot be carried over by a new file, the run
// writes the file in place: the same file, which keeps all of them.
TEST_F(TrebmixStubTest, RunsKeepTheAccessOfWhatTheyReplaceAndSyncTheFolder) {
  if (!haveAccessTools()) GTEST_SKIP() << "the acl and attr tools are not installed";
  const std::string listed = "u:" + std::to_string(kOtherUser) + ":rw";
  struct Case {
    const char* name;
    std::string setup;    // shell commands run in the folder after out.mp4 was written ("" for none)
    bool earlier;         // out.mp4 is there before the run (mode 0640)
    const char* failing;  // attributes of this prefix cannot be set; "" for none
    bool inPlace = false;  // the file is written in place (no rename)
  };
  const Case cases[] = {
      {"new output", "", false, ""},
      {"a file with an access control list and a user attribute",
       "setfacl -m " + listed + " out.mp4 && setfattr -n user.note -v keep out.mp4", true, ""},
      {"the same, where access control lists cannot be set",
       "setfacl -m " + listed + " out.mp4 && setfattr -n user.note -v keep out.mp4", true, "system.posix_acl_access",
       true},
      {"the same, where user attributes cannot be set", "setfattr -n user.note -v keep out.mp4", true, "user.", true},
      {"a file without a list in a folder with a default list", "setfacl -d -m " + listed + "x .", true, ""},
  };
  const std::string log = (dir / "log" / "calls.log").string();
  for (const Case& c : cases) {
    resetStubs();
    fs::remove(dir / "out.mp4");
    if (c.earlier) writeEarlier(dir / "out.mp4", "earlier", 0640);
    if (!c.setup.empty()) {
      ASSERT_EQ(std::system(("cd " + shellQuote(dir.string()) + " && " + c.setup).c_str()), 0) << c.name;
    }
    const std::string aclBefore = aclOf((dir / "out.mp4").string());
    const std::string attributesBefore = attributesOf((dir / "out.mp4").string());
    const std::string modeBefore = kindAndMode(dir / "out.mp4");
    struct stat statusBefore {};
    stat((dir / "out.mp4").c_str(), &statusBefore);
    const std::vector<std::string> before = userFiles(dir);
    runner = {"env", "LD_PRELOAD=" FILE_CALLS_PATH, "FILE_CALLS_LOG=" + log,
              std::string("FILE_CALLS_FAIL_ATTRIBUTE=") + c.failing, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = run({"in.mp4", "c.txt", "out.mp4"});
    runner.clear();
    EXPECT_EQ(exitCode(r), 0) << c.name << "\n" << r.output;
    EXPECT_EQ(framesIn(dir / "out.mp4", 0), 10) << c.name;
    struct stat statusAfter {};
    stat((dir / "out.mp4").c_str(), &statusAfter);
    if (c.inPlace) {
      EXPECT_EQ(statusAfter.st_ino, statusBefore.st_ino) << c.name;
    } else {
      EXPECT_TRUE(syncedAfterRenameInto(log, dir.string())) << c.name << "\n" << readFile(log);
    }
    if (c.earlier) {
      EXPECT_EQ(kindAndMode(dir / "out.mp4"), modeBefore) << c.name;
      EXPECT_EQ(aclOf((dir / "out.mp4").string()), aclBefore) << c.name;
      EXPECT_EQ(attributesOf((dir / "out.mp4").string()), attributesBefore) << c.name;
    }
    std::vector<std::string> expected = before;
    if (!c.earlier) expected.push_back("out.mp4");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(userFiles(dir), expected) << c.name;  // no temporary
    std::system(("setfacl -b -k " + shellQuote(dir.string())).c_str());
  }
}

// A signal that the user had trebmix ignore (nohup, trap '' HUP) stays ignored, by trebmix and by its
// encoder: the run goes on to its normal end. At its default action the same signal ends the run and
// replaces nothing, also when the encoder ends and the run reaches its renames before the watching
// thread gets to run.
TEST_F(TrebmixStubTest, SignalsTheUserIgnoresStayIgnored) {
  struct Case {
    const char* what;
    bool ignored;
    bool slowWatch;
  };
  const Case cases[] = {
      {"SIGHUP ignored", true, false},
      {"SIGHUP at its default", false, false},
      {"SIGHUP at its default, the watch slow to run", false, true},
  };
  for (const Case& c : cases) {
    resetStubs();
    setenv("STUB_ENCODER_SCRIPT", "kill -HUP $PPID", 1);
    writeEarlier(dir / "out.mp4", "earlier out", 0640);
    const std::vector<std::string> before = userFiles(dir);
    struct sigaction action {}, previous;
    action.sa_handler = c.ignored ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(sigaction(SIGHUP, &action, &previous), 0);
    if (c.slowWatch)
      runner = {"env", "LD_PRELOAD=" FILE_CALLS_PATH, "FILE_CALLS_SLOW_THREAD_POLL=500",
                "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = run({"in.mp4", "c.txt", "out.mp4"});
    runner.clear();
    sigaction(SIGHUP, &previous, nullptr);
    if (c.ignored) {
      EXPECT_EQ(exitCode(r), 0) << c.what << ": " << describeStatus(r.status) << "\n" << r.output;
      EXPECT_EQ(framesIn(dir / "out.mp4", 0), 10) << c.what;
      const std::string line = readFile(dir / "log" / "encoder.0.signals");
      const uint64_t ignoredBits = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 16);
      EXPECT_NE(ignoredBits & (1ull << (SIGHUP - 1)), 0u) << c.what << ": the encoder does not ignore SIGHUP: " << line;
    } else {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGHUP) << c.what << ": " << describeStatus(r.status);
      EXPECT_TRUE(fileHolds(dir / "out.mp4", "earlier out")) << c.what;
      EXPECT_EQ(userFiles(dir), before) << c.what;
    }
  }
}

// Whatever shows before the renames (a name that became a folder, a temporary that was replaced during
// the run) keeps every earlier output, also those whose own temporaries were fine; only a rename that
// fails can leave outputs replaced, and its message names them.
TEST_F(TrebmixStubTest, AFailingCommitReplacesNothingBeforeTheRenames) {
  const std::vector<std::string> splits = {"in.mp4", "c.txt", "out.mp4", "3", "b.mp4", "6", "c.mp4"};
  struct Case {
    const char* name;
    const char* script;  // what the last encoder does while it runs
    std::string message;
  };
  const Case cases[] = {
      {"the last output's name became a folder", "mkdir c.mp4",
       "error: the output file c.mp4 is no longer a regular file; it was not replaced\n"},
      {"the last output's temporary was replaced", "rm -f \"$out\"; : > \"$out\"",
       " of c.mp4 was moved or replaced during the run\n"},
  };
  for (const Case& c : cases) {
    resetStubs();
    setenv("STUB_ENCODER_SCRIPT", c.script, 1);
    setenv("STUB_ENCODER_INDEX", "2", 1);
    fs::remove_all(dir / "c.mp4");
    writeEarlier(dir / "out.mp4", "earlier out", 0640);
    writeEarlier(dir / "b.mp4", "earlier b", 0600);
    const std::vector<std::string> before = userFiles(dir);
    const RunResult r = run(splits);
    EXPECT_EQ(exitCode(r), 1) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_EQ(encoderCount(), 3) << c.name;
    EXPECT_TRUE(fileHolds(dir / "out.mp4", "earlier out")) << c.name;
    EXPECT_TRUE(fileHolds(dir / "b.mp4", "earlier b")) << c.name;
    std::vector<std::string> after = userFiles(dir);
    after.erase(std::remove(after.begin(), after.end(), "c.mp4"), after.end());
    EXPECT_EQ(after, before) << c.name;  // no temporary
  }
  fs::remove_all(dir / "c.mp4");

  // A rename that fails: b.mp4 is a mount point (a file mounted over it), which no rename replaces.
  resetStubs();
  writeEarlier(dir / "out.mp4", "earlier out", 0640);
  writeEarlier(dir / "b.mp4", "earlier b", 0600);
  writeEarlier(dir / "mounted", "mounted over b", 0600);
  if (mount((dir / "mounted").c_str(), (dir / "b.mp4").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::printf("the failing rename is not run here (a bind mount needs root: %s)\n", std::strerror(errno));
    return;
  }
  const std::vector<std::string> before = userFiles(dir);
  const RunResult r = run(splits);
  const std::string mountedContent = readFile(dir / "b.mp4");
  umount2((dir / "b.mp4").c_str(), MNT_DETACH);
  EXPECT_EQ(exitCode(r), 1) << r.output;
  EXPECT_NE(r.output.find("error: failed to put the output file b.mp4 in place (Device or resource busy); already put "
                          "in place: out.mp4\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(framesIn(dir / "out.mp4", 0), 3);
  EXPECT_TRUE(sameBytes(mountedContent, "mounted over b"));
  EXPECT_TRUE(fileHolds(dir / "b.mp4", "earlier b"));
  EXPECT_EQ(userFiles(dir), before);  // no temporary, no c.mp4
}

// A run killed by SIGKILL leaves its temporary; the next run with the same output that succeeds
// removes it. A temporary that another run still writes stays, and so does a file of a user's own that
// is named like a temporary.
TEST_F(TrebmixStubTest, ASuccessfulRunRemovesStaleTemporariesOfItsOutput) {
  setenv("STUB_ENCODER", "hang", 1);
  const RunResult killed = run({"in.mp4", "c.txt", "out.mp4"}, SIGKILL, "encoder.0.started");
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << describeStatus(killed.status);
  kill(std::stoi(readFile(dir / "log" / "encoder.0.pid")), SIGKILL);
  std::vector<std::string> stale = userFiles(dir);
  stale.erase(std::remove_if(stale.begin(), stale.end(), [](const std::string& n) { return n == "c.txt" || n == "in.mp4"; }),
              stale.end());
  ASSERT_EQ(stale.size(), 1u);
  const TemporaryName pattern{"", ".out.mp4.tmp", ".mp4"};
  EXPECT_TRUE(isTemporaryName(pattern, stale[0])) << stale[0];

  // Another run that is still writing out.mp4's temporary.
  resetStubs();
  setenv("STUB_ENCODER", "hang", 1);
  ChildProcess other;
  ASSERT_TRUE(startChild({TREBMIX_PATH, "in.mp4", "c.txt", "out.mp4"}, PipeDirection::FromChild, other));
  for (int i = 0; i < 3000 && !fs::exists(dir / "log" / "encoder.0.started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir / "log" / "encoder.0.started"));
  const std::string live = encoderArgsOf(0).back().substr(std::string("file:./").size());
  unsetenv("STUB_ENCODER");
  const std::string mine = ".out.mp4.tmpbackup42.mp4";
  ASSERT_FALSE(isTemporaryName(pattern, mine));
  writeEarlier(dir / mine, "a user's file", 0644);

  const RunResult r = run({"in.mp4", "c.txt", "out.mp4"});
  EXPECT_EQ(exitCode(r), 0) << r.output;
  EXPECT_EQ(framesIn(dir / "out.mp4", 1), 10);
  std::vector<std::string> expected = {"c.txt", "in.mp4", live, mine, "out.mp4"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(userFiles(dir), expected);

  // The other run, ended, removes its own.
  kill(other.pid, SIGTERM);
  char buffer[4096];
  while (readFull(other.fd, buffer, sizeof buffer) > 0) {
  }
  const int status = finishChild(other);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << describeStatus(status);
  expected.erase(std::find(expected.begin(), expected.end(), live));
  EXPECT_EQ(userFiles(dir), expected);
}

// A message line reaches a pipe when it is printed, while the run goes on: here the encoder of an
// endless source closes its input at once and then holds trebmix, which waits for its end after
// saying that the write failed.
TEST_F(TrebmixStubTest, MessageLinesReachAPipeWhileTheRunGoesOn) {
  setSource(40, 30, 0, "endless");
  setenv("STUB_ENCODER_SCRIPT", "exec 0<&-; echo $$ > \"$STUB_LOG/held.pid\"; exec sleep 3600 > /dev/null", 1);
  ChildProcess child;
  ASSERT_TRUE(startChild({TREBMIX_PATH, "in.mp4", "c.txt", "out.mp4"}, PipeDirection::FromChild, child));
  const std::string line = "error: failed to write to the output video stream out.mp4\n";
  std::string output;
  char c = 0;
  // A minute without a byte means the line is held back.
  pollfd p{child.fd, POLLIN, 0};
  while (output.find(line) == std::string::npos && poll(&p, 1, 60000) > 0 && read(child.fd, &c, 1) == 1) output += c;
  EXPECT_NE(output.find(line), std::string::npos) << output;
  EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "trebmix ended before its line was read";
  for (int i = 0; i < 3000 && !fs::exists(dir / "log" / "held.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir / "log" / "held.pid"));
  kill(std::stoi(readFile(dir / "log" / "held.pid")), SIGKILL);
  char buffer[4096];
  size_t n;
  while ((n = readFull(child.fd, buffer, sizeof buffer)) > 0) output.append(buffer, n);
  const int status = finishChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describeStatus(status) << output;
  EXPECT_EQ(userFiles(dir), (std::vector<std::string>{"c.txt", "in.mp4"}));
}

TEST_F(TrebmixStubTest, ReportsAMissingFfprobe) {
  fs::remove(dir / "bin" / "ffprobe");
  setenv("PATH", (dir / "bin").c_str(), 1);
  const RunResult r = run({"in.mp4", "c.txt", "out.mp4"});
  EXPECT_EQ(exitCode(r), 1);
  EXPECT_NE(r.output.find("error: failed to run ffprobe\n"), std::string::npos) << r.output;
}

}  // namespace
