// trebmix against stub ffprobe and ffmpeg scripts placed first on PATH: the scripts record their
// argument vectors, the decoder stub sends zero frames of the probed size, the encoder stub counts bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/child_process.h"
#include "tests/common/read_file.h"

namespace fs = std::filesystem;

namespace {

const char kProbeStub[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$STUB_LOG/probe.args"
printf '%s' "$STUB_PROBE_OUTPUT"
exit 0
)";

// Decoder when the first argument is -i, encoder otherwise (encoders are numbered in start order). A slow
// encoder starts reading late, so that frames wait in trebmix (its pipe holds less than one frame of 400x300).
const char kFfmpegStub[] = R"(#!/bin/sh
if [ "$1" = "-i" ]; then
  printf '%s\0' "$@" > "$STUB_LOG/decoder.args"
  if [ "$STUB_FRAMES" = "endless" ]; then cat /dev/zero; exit 0; fi
  head -c $((STUB_FRAMES * STUB_FRAME_BYTES)) /dev/zero
  exit "${STUB_DECODER_EXIT:-0}"
fi
n=$(ls "$STUB_LOG" | grep -c '^encoder\..*\.args$')
printf '%s\0' "$@" > "$STUB_LOG/encoder.$n.args"
if [ "$STUB_ENCODER" = "quit" ]; then exit 1; fi
if [ "$STUB_ENCODER" = "slow" ]; then sleep 0.5; fi
wc -c > "$STUB_LOG/encoder.$n.bytes"
exit "${STUB_ENCODER_EXIT:-0}"
)";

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
    setSource(40, 30, 10);
    for (const char* v : {"STUB_DECODER_EXIT", "STUB_ENCODER_EXIT", "STUB_ENCODER"}) unsetenv(v);
    oldDir = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(oldDir);
    setenv("PATH", oldPath.c_str(), 1);
    if (!HasFailure()) fs::remove_all(dir);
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

  // Runs trebmix with the arguments; kills it after 60 s so that a hang fails instead of blocking.
  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TREBMIX_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    RunResult r;
    if (!startChild(argv, PipeDirection::FromChild, child)) return r;
    std::thread watchdog([pid = child.pid, this] {
      for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
  // Frames the n-th encoder received, from its byte count and the size on its command line.
  double framesOf(int n) const {
    const std::vector<std::string> args = encoderArgsOf(n);
    int w = 0, h = 0;
    EXPECT_EQ(std::sscanf(args.at(7).c_str(), "%dx%d", &w, &h), 2);
    const double bytes = std::stod(readFile(dir / "log" / ("encoder." + std::to_string(n) + ".bytes")));
    return bytes / (w * h + 2 * (w / 2) * (h / 2));
  }

  fs::path dir, oldDir;
  std::string oldPath;
  std::atomic<bool> done{false};
};

int exitCode(const RunResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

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
    ASSERT_EQ(args.size(), 24u);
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
                                              "-pix_fmt",
                                              "yuvj420p",
                                              "-crf",
                                              "17",
                                              "-force_key_frames",
                                              "expr:eq(mod(n,10),0)",
                                              "file:./" + (n == 0 ? output : second)}));
  }
  EXPECT_EQ(framesOf(0), 4);
  EXPECT_EQ(framesOf(1), 6);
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
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
    std::ofstream(dir / name) << "x";
    const std::string output = "o" + name;
    const RunResult r = run({name, "c.txt", output});
    EXPECT_EQ(exitCode(r), 0) << name << "\n" << r.output;
    EXPECT_EQ(readArgs(dir / "log" / "probe.args").at(0), "file:./" + name);
    EXPECT_EQ(readArgs(dir / "log" / "decoder.args").at(1), "file:./" + name);
    ASSERT_EQ(encoderCount(), 1) << name;
    EXPECT_EQ(encoderArgsOf(0).back(), "file:./" + output);
  }
}

// An output that is an input or an earlier output is refused before anything starts or is written.
TEST_F(TrebmixStubTest, OutputsThatAreInputsOrEarlierOutputsAreRefused) {
  fs::create_symlink("in.mp4", dir / "link.mp4");
  fs::create_hard_link(dir / "in.mp4", dir / "hard.mp4");
  fs::create_directories(dir / "sub");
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
  };
  const std::string input = readFile(dir / "in.mp4");
  for (const Case& c : cases) {
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
    const RunResult r = run(c.args);
    const std::string what = c.args[2] + (c.args.size() > 4 ? " then " + c.args.back() : "");
    EXPECT_EQ(exitCode(r), 1) << what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << what << "\n" << r.output;
    EXPECT_FALSE(fs::exists(dir / "log" / "probe.args")) << what;
    EXPECT_FALSE(fs::exists(dir / "log" / "decoder.args")) << what;
    EXPECT_EQ(encoderCount(), 0) << what;
    EXPECT_EQ(readFile(dir / "in.mp4"), input) << what;
  }
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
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
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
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
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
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
  EXPECT_EQ(encoderArgsOf(0).back(), "file:./out.mp4");
  EXPECT_EQ(encoderArgsOf(1).back(), "file:./b.mp4");
  EXPECT_EQ(framesOf(0), 100);
  EXPECT_EQ(framesOf(1), 150);

  // After skipping, splits still count written frames; the last output takes the rest of the input.
  fs::remove_all(dir / "log");
  fs::create_directories(dir / "log");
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
      {"split encoder fails",
       {{"STUB_ENCODER_EXIT", "2"}},
       "",
       {"in.mp4", "c.txt", "out.mp4", "3", "b.mp4"},
       "error: the encoder of out.mp4 failed (exit code 2)\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
    setSource(40, 30, 10);
    for (const char* v : {"STUB_DECODER_EXIT", "STUB_ENCODER_EXIT", "STUB_ENCODER"}) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    if (!c.probe.empty()) setProbeOutput(c.probe);
    const RunResult r = run(c.args);
    EXPECT_EQ(exitCode(r), 1) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
  }
}

TEST_F(TrebmixStubTest, ReportsAMissingFfprobe) {
  fs::remove(dir / "bin" / "ffprobe");
  setenv("PATH", (dir / "bin").c_str(), 1);
  const RunResult r = run({"in.mp4", "c.txt", "out.mp4"});
  EXPECT_EQ(exitCode(r), 1);
  EXPECT_NE(r.output.find("error: failed to run ffprobe\n"), std::string::npos) << r.output;
}

}  // namespace
