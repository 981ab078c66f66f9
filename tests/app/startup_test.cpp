// Start-up of polvander as a process, before any window: the usage text, refused patterns,
// cameras that cannot be loaded, the frame count, and models and animations it cannot use. The
// runs have no display, so a start-up that wrongly went on to the window would fail visibly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/run_program.h"
#include "tests/common/as_user.h"
#include "tests/common/bounded_child.h"
#include "tests/common/reachable_copy.h"
#include "tests/common/unix_socket.h"

namespace {

using apptest::countOf;
using apptest::RunResult;

// Inputs made once with the ffmpeg program and shared by the test processes: MJPEG videos of
// 0, 3, 4, 5 and 6 frames (every packet a picture, so the frame counts are exact), a grey
// background image of their size and grey images of other sizes, and the sample body.
std::string sharedInputs() {
  static const std::string path = apptest::sharedFolder("app_startup_inputs_2", [](const std::string& dir) {
    for (int frames : {0, 3, 4, 5, 6}) {
      const std::string video = dir + "/f" + std::to_string(frames) + ".avi";
      if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v " +
                       std::to_string(frames) + " -c:v mjpeg " + apptest::quote(video))
                          .c_str()) != 0)
        return false;
    }
    if (std::system(
            (apptest::quote(MAKE_SAMPLE_BODY_PATH) + " " + apptest::quote(dir) + " body > /dev/null").c_str()) != 0)
      return false;
    if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=64x48 -frames:v 1 " +
                     apptest::quote(dir + "/bkg.png"))
                        .c_str()) != 0)
      return false;
    for (const char* size : {"32x24", "128x96", "64x1", "48x64", "65x48"}) {
      if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=" + std::string(size) +
                       ",format=rgb24 -frames:v 1 " + apptest::quote(dir + "/bkg_" + size + ".png"))
                          .c_str()) != 0)
        return false;
    }
    return true;
  });
  return path;
}

// A capture folder of small cameras, each a video, a grey background and a valid projection.
class StartupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs = sharedInputs();
    ASSERT_FALSE(inputs.empty()) << "cannot make the test videos with ffmpeg";
    dir = apptest::makeTempFolder("polvander_startup");
    ASSERT_FALSE(dir.empty());
    for (const char* sub : {"video", "bkg", "calib"}) std::filesystem::create_directory(dir + "/" + sub);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Camera number's files, its video of frames pictures (0, 3, 4, 5 or 6).
  void makeCamera(int number, int frames) {
    const std::string n = std::to_string(number);
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(inputs + "/f" + std::to_string(frames) + ".avi", dir + "/video/cam" + n + ".avi",
                               overwrite);
    std::filesystem::copy_file(inputs + "/bkg.png", dir + "/bkg/bkg" + n + ".png", overwrite);
    // K = [100 0 32; 0 100 24; 0 0 1], R = I, centre (0, 0, -3).
    writeText("calib/cam" + n + ".pkrc", "100 0 32 96\n0 100 24 72\n0 0 1 3\n");
  }

  void writeText(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }

  // The eight arguments for cameras first .. last of this folder.
  std::vector<std::string> arguments(int first, int last, const std::string& model = "body.skin",
                                     const std::string& anim = "anim.sta") const {
    return {
        dir, "calib/cam%d.pkrc", std::to_string(first), std::to_string(last), "video/cam%d.avi", "bkg/bkg%d.png", model,
        anim};
  }

  RunResult run(const std::vector<std::string>& args) {
    return apptest::runIn(dir, "env -u DISPLAY", POLVANDER_PATH, args);
  }

  std::string inputs, dir;
};

std::string usageText() {
  return std::string("usage:\n\t") + POLVANDER_PATH +
         " dataPath %s/cam%d.pkrc first last %s/cam%d.mp4 %s/bkg%d.png model.skin anim.sta\n";
}

TEST_F(StartupRun, SevenArgumentsPrintTheUsage) {
  std::vector<std::string> args = arguments(1, 1);
  args.pop_back();
  const RunResult r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, usageText());
}

// One line naming the refused argument and why, then the usage; nothing is loaded.
TEST_F(StartupRun, BadPatternsAndCountsPrintTheReasonAndTheUsage) {
  makeCamera(1, 3);
  struct Case {
    int argument;
    const char* value;
    std::string reason;  // the first line, without "refused " and the line end
  };
  const std::string conversion = ": it must hold exactly one integer conversion for the camera number";
  const Case cases[] = {
      // The usage text's own "%s" is a placeholder for a folder, not part of a pattern.
      {1, "%s/cam%d.pkrc", "argument 2 (calibration file pattern) \"%s/cam%d.pkrc\"" + conversion},
      {4, "video/cam%d_%d.avi", "argument 5 (video file pattern) \"video/cam%d_%d.avi\"" + conversion},
      {5, "bkg/bkg%n.png", "argument 6 (background image pattern) \"bkg/bkg%n.png\"" + conversion},
      {4, "video/cam.avi", "argument 5 (video file pattern) \"video/cam.avi\"" + conversion},
      // A width that no file name can have: the name cannot be made.
      {1, "calib/cam%20000000d.pkrc",
       "argument 2 (calibration file pattern) \"calib/cam%20000000d.pkrc\": it cannot be formatted into a file name "
       "of 1 to 4095 characters for camera 1"},
      {3, "0", "arguments 3 and 4 (first and last camera) \"1\" \"0\": the camera count must be 1 to 256"},
      {3, "100000", "arguments 3 and 4 (first and last camera) \"1\" \"100000\": the camera count must be 1 to 256"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = arguments(1, 1);
    args[c.argument] = c.value;
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 1) << c.value;
    const size_t end = r.out.find('\n');
    ASSERT_NE(end, std::string::npos) << c.value;
    const std::string first = r.out.substr(0, end + 1);
    EXPECT_EQ(first, "refused " + c.reason + "\n");
    EXPECT_EQ(r.out.substr(end + 1), usageText()) << c.value;
    EXPECT_EQ(r.out.find("frameCount"), std::string::npos) << c.value;
  }
}

TEST_F(StartupRun, MissingThirdVideoOfFiveIsNamed) {
  for (int n = 1; n <= 5; ++n) makeCamera(n, 3);
  std::filesystem::remove(dir + "/video/cam3.avi");
  const RunResult r = run(arguments(1, 5));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(countOf(r.out, "ERROR opening"), 1u) << r.out;
  EXPECT_NE(r.out.find("ERROR opening video/cam3.avi\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("frameCount"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
}

// One line naming the file of camera 2 that cannot be used, and code 1 before the frame count.
TEST_F(StartupRun, UnusableCameraFilesAreNamed) {
  struct Case {
    const char* why;
    const char* file;      // replaced or removed for camera 2
    const char* contents;  // null: removed, unless copied from the shared input `from`
    const char* from;
    const char* line;  // the one error line printed
  };
  const Case cases[] = {
      {"missing background", "bkg/bkg2.png", nullptr, nullptr, "ERROR opening bkg/bkg2.png\n"},
      {"background that is no image", "bkg/bkg2.png", "not an image", nullptr, "ERROR opening bkg/bkg2.png\n"},
      {"background of half the size", "bkg/bkg2.png", nullptr, "bkg_32x24.png",
       "ERROR background bkg/bkg2.png is 32x24, its video video/cam2.avi is 64x48\n"},
      {"background of twice the size", "bkg/bkg2.png", nullptr, "bkg_128x96.png",
       "ERROR background bkg/bkg2.png is 128x96, its video video/cam2.avi is 64x48\n"},
      {"background of one row", "bkg/bkg2.png", nullptr, "bkg_64x1.png",
       "ERROR background bkg/bkg2.png is 64x1, its video video/cam2.avi is 64x48\n"},
      {"background turned on its side (as many pixels)", "bkg/bkg2.png", nullptr, "bkg_48x64.png",
       "ERROR background bkg/bkg2.png is 48x64, its video video/cam2.avi is 64x48\n"},
      {"background one column wider", "bkg/bkg2.png", nullptr, "bkg_65x48.png",
       "ERROR background bkg/bkg2.png is 65x48, its video video/cam2.avi is 64x48\n"},
      {"video that is no video", "video/cam2.avi", "not a video", nullptr, "ERROR opening video/cam2.avi\n"},
      {"missing calibration", "calib/cam2.pkrc", nullptr, nullptr, "ERROR opening calib/cam2.pkrc\n"},
      {"calibration that is no matrix", "calib/cam2.pkrc", "1 2 3 four", nullptr, "ERROR opening calib/cam2.pkrc\n"},
      {"singular projection", "calib/cam2.pkrc", "0 0 0 1\n0 0 0 2\n0 0 0 3\n", nullptr,
       "ERROR opening calib/cam2.pkrc\n"},
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 3; ++n) makeCamera(n, 3);
    if (c.contents) {
      writeText(c.file, c.contents);
    } else if (c.from) {
      std::filesystem::copy_file(inputs + "/" + c.from, dir + "/" + c.file,
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      std::filesystem::remove(dir + "/" + c.file);
    }
    const RunResult r = run(arguments(1, 3));
    EXPECT_EQ(r.code, 1) << c.why;
    EXPECT_EQ(countOf(r.out, "ERROR"), 1u) << c.why << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.why << "\n" << r.out;
    EXPECT_EQ(r.out.find("frameCount"), std::string::npos) << c.why << "\n" << r.out;
  }
}

TEST_F(StartupRun, VideoWithoutFramesEndsBeforeTheWindow) {
  makeCamera(1, 3);
  makeCamera(2, 0);
  makeCamera(3, 3);
  const RunResult r = run(arguments(1, 3));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("ERROR opening video/cam2.avi\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
}

TEST_F(StartupRun, FrameCountIsTheShortestVideo) {
  makeCamera(1, 5);
  makeCamera(2, 4);
  makeCamera(3, 6);
  const RunResult r = run(arguments(1, 3, "missing.skin"));
  EXPECT_NE(r.out.find("frameCount = 4\n"), std::string::npos) << r.out;
  // No model: a message and code 1 before the window.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("ERROR loading the model missing.skin\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
}

TEST_F(StartupRun, InvalidModelEndsBeforeTheWindow) {
  makeCamera(1, 3);
  struct Case {
    const char* why;
    const char* text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"no joints", "body.obj\n0\n"},
      {"missing mesh", "nothing.obj\n24\n"},
  };
  for (const Case& c : cases) {
    writeText("bad.skin", c.text);
    const RunResult r = run(arguments(1, 1, "bad.skin"));
    EXPECT_EQ(r.code, 1) << c.why;
    EXPECT_NE(r.out.find("ERROR loading the model bad.skin\n"), std::string::npos) << c.why << "\n" << r.out;
    EXPECT_EQ(r.err.find("display"), std::string::npos) << c.why << "\n" << r.err;
  }
}

TEST_F(StartupRun, AnimationOfAnotherJointCountEndsBeforeTheWindow) {
  makeCamera(1, 3);
  for (const char* file : {"body.skin", "body.obj"}) std::filesystem::copy_file(inputs + "/" + file, dir + "/" + file);
  std::string anim = "2\n23\n1.0\n";
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3 + 3 * 23; ++k) anim += "0 ";
    anim += "\n";
  }
  writeText("anim.sta", anim);
  const RunResult r = run(arguments(1, 1));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("blobModel.build: "), std::string::npos) << "refused after the blob model's build:\n" << r.out;
  EXPECT_NE(r.out.find("ERROR anim.sta holds 23 joints, the model has 24\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir + "/anim.sta"), anim);
}

// Only an animation file that does not exist starts from rest poses (and one whose content is damaged,
// with its message); one that exists but cannot be opened or read ends start-up with its name and the
// reason, before the window, and stays as it was. The user rows run polvander as another user, to whom
// the capture folder belongs.
TEST_F(StartupRun, AnimationThatCannotBeReadEndsStartUp) {
  makeCamera(1, 3);
  for (const char* file : {"body.skin", "body.obj"}) std::filesystem::copy_file(inputs + "/" + file, dir + "/" + file);
  const std::string user = std::to_string(kOtherUser), group = std::to_string(kOtherGroup);
  struct Case {
    const char* name;
    std::string setup;  // shell commands run in the capture folder
    bool asUser;
    bool window;          // start-up went on to the window (which fails without a display)
    std::string printed;  // a line of the output
  };
  // One frame of 3 + 72 numbers would fit, but the file ends after two of them.
  const std::string damaged = "1\\n24\\n1.0\\n0 0" + std::string(160, ' ');
  const Case cases[] = {
      {"no such file", "", false, true, "blobModel.build: "},
      {"a dangling link", "ln -s missing.sta anim.sta", false, true, "blobModel.build: "},
      {"a damaged file", "printf '" + damaged + "' > anim.sta", false, true, "anim.sta: frame 0 is incomplete\n"},
      {"a write-only file of the user's own", "printf '" + damaged + "' > anim.sta && chmod 200 anim.sta", true, false,
       "ERROR opening anim.sta: Permission denied\n"},
      {"root's file of mode 0640", "printf '" + damaged + "' > anim.sta && chown 0:0 anim.sta && chmod 640 anim.sta",
       true, false, "ERROR opening anim.sta: Permission denied\n"},
      {"a file in a folder the user may not search",
       "mkdir locked && printf '" + damaged +
           "' > locked/anim.sta && chown 0:0 locked && chmod 700 locked && "
           "ln -s locked/anim.sta anim.sta",
       true, false, "ERROR opening anim.sta: Permission denied\n"},
      // Reading the process's own memory at offset 0 fails: a file that gives an input/output error.
      {"a file that cannot be read", "ln -s /proc/self/mem anim.sta", false, false,
       "ERROR opening anim.sta: Input/output error\n"},
      {"a folder", "mkdir anim.sta", false, false,
       "anim.sta is a directory, not a regular file\nERROR opening anim.sta\n"},
  };
  const std::string pristine = dir + "_pristine";
  std::filesystem::remove_all(pristine);
  ASSERT_TRUE(apptest::copyFolder(dir, pristine));
  const ReachableCopies program({POLVANDER_PATH});  // the other user may not enter the build tree
  ASSERT_FALSE(program[0].empty());
  for (const Case& c : cases) {
    if (c.asUser && geteuid() != 0) {
      std::printf("%s: not run, only root may start a program as another user\n", c.name);
      continue;
    }
    std::filesystem::remove_all(dir);
    ASSERT_EQ(std::system(("cp -a " + apptest::quote(pristine) + " " + apptest::quote(dir)).c_str()), 0) << c.name;
    if (c.asUser) {
      ASSERT_EQ(std::system(("chown -R " + user + ":" + group + " " + apptest::quote(dir)).c_str()), 0) << c.name;
    }
    if (!c.setup.empty()) {
      ASSERT_EQ(std::system(("cd " + apptest::quote(dir) + " && " + c.setup).c_str()), 0) << c.name;
    }
    // The content of a file at the name is the same afterwards (the memory file is not read by the test).
    std::error_code error;
    const bool compared =
        c.setup.find("/proc/") == std::string::npos && std::filesystem::is_regular_file(dir + "/anim.sta", error);
    const std::string before = compared ? readFile(dir + "/anim.sta") : "";
    const std::string asUser = "setpriv --reuid=" + user + " --regid=" + group + " --clear-groups -- ";
    const RunResult r = apptest::runIn(dir, "timeout -s KILL 120 " + (c.asUser ? asUser : "") + "env -u DISPLAY",
                                       c.asUser ? program[0] : POLVANDER_PATH, arguments(1, 1));
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err.find("display") != std::string::npos, c.window) << c.name << "\n" << r.out << r.err;
    // A refused start-up ends before the blob model's long build.
    EXPECT_EQ(r.out.find("blobModel.build: ") != std::string::npos, c.window) << c.name << "\n" << r.out;
    if (compared) {
      EXPECT_EQ(readFile(dir + "/anim.sta"), before) << c.name;
    }
  }
  std::filesystem::remove_all(pristine);
}

// Inputs of every reader replaced by what is no regular file, or by a file whose counts it cannot
// back. Each start must end (bounded: a hang is killed) with a message and a defined code, within an
// address space 512 MiB above what a normal start of this capture needs (checked by the control row).
TEST_F(StartupRun, HostileFileKindsAndForgedCountsEndCleanly) {
  for (const char* file : {"body.skin", "body.obj"}) std::filesystem::copy_file(inputs + "/" + file, dir + "/" + file);
  makeCamera(1, 3);
  ASSERT_NE(run(arguments(1, 1)).out.find("rebuilding seek table"), std::string::npos);  // writes the table
  const std::string storedTable = readFile(dir + "/video/cam1.avi.skt");
  const std::string fingerprintLine = storedTable.substr(0, 33);
  // The video's own table without its entry for picture 0 (an MJPEG video: every picture a key frame).
  std::string withoutPicture0;
  {
    std::istringstream in(storedTable.substr(33));
    int frames = 0, entries = 0, completed = 0;
    in >> frames >> entries >> completed;
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    withoutPicture0 = std::to_string(frames) + " " + std::to_string(entries - 1) + " " + std::to_string(completed) +
                      "\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string pristine = dir + "_pristine";
  std::filesystem::remove_all(pristine);
  ASSERT_TRUE(apptest::copyFolder(dir, pristine));

  const long long baseLimit = 512LL << 20;  // a normal start of this capture reserves about 250 MiB
  const long long hugeLimit = baseLimit + (512LL << 20);
  struct Case {
    const char* why;
    std::string setup;  // shell commands run in the capture folder
    std::string model;
    long long limit;  // address-space limit in bytes; 0 for none
    int code;
    std::vector<std::string> printed;  // parts of the output, in any order
    bool window;                       // start-up went on to the window (which fails without a display)
    std::string socketAt = "";         // a UNIX socket is left at this name after the setup
  };
  const std::string modelError = "ERROR loading the model body.skin\n";
  // A link to a zero device (made by the command) and the name the link leads to. As root it is a
  // device node of the test's own, so that a save that replaced devices could not harm the system's.
  const std::pair<std::string, std::string> zeroDevice =
      geteuid() == 0 ? std::make_pair(std::string("mknod zero c 1 5 && ln -s ../zero video/cam1.avi.skt"),
                                      std::string("video/../zero"))
                     : std::make_pair(std::string("ln -s /dev/zero video/cam1.avi.skt"), std::string("/dev/zero"));
  const std::vector<Case> cases = {
      {"control", "", "body.skin", baseLimit, 1, {"frameCount = 3\n", "blobModel.build: "}, true},
      {"OBJ is a directory",
       "rm body.obj && mkdir body.obj",
       "body.skin",
       0,
       1,
       {"body.obj is a directory, not a regular file\n", modelError},
       false},
      {"mesh name /dev/zero",
       "sed -i '1s|.*|/dev/zero|' body.skin",
       "body.skin",
       hugeLimit,
       1,
       {"/dev/zero is a device, not a regular file\n", modelError},
       false},
      {"OBJ naming /dev/zero as its material file",
       "sed -i '1i mtllib /dev/zero' body.obj",
       "body.skin",
       hugeLimit,
       1,
       {"Material file [ /dev/zero ] is a device, not a regular file", modelError},
       false},
      // Counts that no body mesh has, refused before the loader grows them a hundredfold: each
      // start stays within the normal start's space plus 4 times the files.
      {"material file of 10^6 newmtl lines (15 MB)",
       "awk 'BEGIN { for (i = 0; i < 1000000; ++i) print \"newmtl m\" i }' > many.mtl && "
       "sed -i '1i mtllib many.mtl' body.obj",
       "body.skin",
       baseLimit + 4 * (16LL << 20),
       1,
       {"Material file [ many.mtl ]: more than 4096 materials", modelError},
       false},
      {"OBJ with 10^7 more faces (80 MB)",
       "awk 'BEGIN { for (i = 0; i < 10000000; ++i) print \"f 1 2 3\" }' >> body.obj",
       "body.skin",
       baseLimit + 4 * (81LL << 20),
       1,
       {"triangles for 7260 vertices, more than the 4 per vertex of a body mesh\n", modelError},
       false},
      {"OBJ with a face of 300 corners",
       "awk 'BEGIN { printf \"f\"; for (i = 1; i <= 300; ++i) printf \" %d\", i; print \"\" }' >> body.obj",
       "body.skin",
       baseLimit,
       1,
       {"corners, more than the 256 a face of this mesh may have\n", modelError},
       false},
      {"model file a link to /dev/zero",
       "ln -s /dev/zero zero.skin",
       "zero.skin",
       hugeLimit,
       1,
       {"zero.skin is a device, not a regular file\n", "ERROR loading the model zero.skin\n"},
       false},
      {"model file a FIFO",
       "mkfifo fifo.skin",
       "fifo.skin",
       0,
       1,
       {"fifo.skin is a FIFO, not a regular file\n", "ERROR loading the model fifo.skin\n"},
       false},
      {"OBJ a FIFO",
       "rm body.obj && mkfifo body.obj",
       "body.skin",
       0,
       1,
       {"body.obj is a FIFO, not a regular file\n", modelError},
       false},
      {"calibration a FIFO",
       "rm calib/cam1.pkrc && mkfifo calib/cam1.pkrc",
       "body.skin",
       0,
       1,
       {"calib/cam1.pkrc is a FIFO, not a regular file\n", "ERROR opening calib/cam1.pkrc\n"},
       false},
      {"calibration a link loop",
       "rm calib/cam1.pkrc && ln -s cam1.pkrc calib/cam1.pkrc",
       "body.skin",
       0,
       1,
       {"ERROR opening calib/cam1.pkrc\n"},
       false},
      {"background a FIFO",
       "rm bkg/bkg1.png && mkfifo bkg/bkg1.png",
       "body.skin",
       0,
       1,
       {"bkg/bkg1.png is a FIFO, not a regular file\n", "ERROR opening bkg/bkg1.png\n"},
       false},
      {"video a FIFO",
       "rm video/cam1.avi && mkfifo video/cam1.avi",
       "body.skin",
       0,
       1,
       {"video/cam1.avi: a FIFO, not a regular file\n", "ERROR opening video/cam1.avi\n"},
       false},
      {"seek table a FIFO",
       "rm video/cam1.avi.skt && mkfifo video/cam1.avi.skt",
       "missing.skin",
       0,
       1,
       {"video/cam1.avi.skt is a FIFO, not a regular file\n", "rebuilding seek table\n", "frameCount = 3\n",
        "video/cam1.avi.skt was not stored!\nvideo/cam1.avi.skt is a FIFO, not a regular file\n"},
       false},
      {"seek table a link to a zero device",
       "rm video/cam1.avi.skt && " + zeroDevice.first,
       "missing.skin",
       hugeLimit,
       1,
       {"video/cam1.avi.skt is a device, not a regular file\n", "frameCount = 3\n",
        "video/cam1.avi.skt was not stored!\n" + zeroDevice.second + " is a device, not a regular file\n"},
       false},
      {"animation a FIFO",
       "mkfifo anim.sta",
       "body.skin",
       0,
       1,
       {"anim.sta is a FIFO, not a regular file\n", "ERROR opening anim.sta\n"},
       false},
      {"background a UNIX socket",
       "rm bkg/bkg1.png",
       "body.skin",
       0,
       1,
       {"bkg/bkg1.png is a socket, not a regular file\n", "ERROR opening bkg/bkg1.png\n"},
       false,
       "bkg/bkg1.png"},
      {"OBJ a UNIX socket",
       "rm body.obj",
       "body.skin",
       0,
       1,
       {"body.obj is a socket, not a regular file\n", modelError},
       false,
       "body.obj"},
      {"seek table a UNIX socket",
       "rm video/cam1.avi.skt",
       "missing.skin",
       0,
       1,
       {"video/cam1.avi.skt is a socket, not a regular file\n", "rebuilding seek table\n", "frameCount = 3\n"},
       false,
       "video/cam1.avi.skt"},
      {"seek table of 2000000000 frames",
       "printf '" + fingerprintLine.substr(0, 32) + "\\n2000000000 1 1\\n0 0 1536\\n' > video/cam1.avi.skt",
       "body.skin",
       hugeLimit,
       1,
       {"rebuilding seek table\n", "frameCount = 3\n"},
       true},
      {"seek table without the entry of picture 0",
       "printf '%s' '" + fingerprintLine + withoutPicture0 + "' > video/cam1.avi.skt",
       "body.skin",
       baseLimit,
       1,
       {"stored seek table does not belong to the video: its first entry is not the video's picture 0\n",
        "rebuilding seek table\n", "frameCount = 3\n"},
       true},
      {"seek table: its fingerprint, then 600 MB of zeros",
       "head -c 33 video/cam1.avi.skt > t && mv t video/cam1.avi.skt && truncate -s 600M video/cam1.avi.skt",
       "body.skin",
       hugeLimit,
       1,
       {"rebuilding seek table\n", "frameCount = 3\n"},
       true},
      {"animation of 10^9 frames in a sparse 160 GB file",
       "printf '1000000000\\n24\\n1.0\\n' > anim.sta && truncate -s 160G anim.sta",
       "body.skin",
       hugeLimit,
       1,
       {"anim.sta: frame 0 is incomplete\n"},
       true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    ASSERT_EQ(std::system(("cp -a " + apptest::quote(pristine) + " " + apptest::quote(dir)).c_str()), 0) << c.why;
    if (!c.setup.empty()) {
      ASSERT_EQ(std::system(("cd " + apptest::quote(dir) + " && " + c.setup).c_str()), 0) << c.why;
    }
    if (!c.socketAt.empty()) {
      ASSERT_TRUE(makeSocketFile(dir + "/" + c.socketAt)) << c.why;
    }
    std::string prefix = "timeout -s KILL 120 env -u DISPLAY";
    if (c.limit > 0 && boundedchild::addressSpaceLimitWorks())
      prefix = "ulimit -v " + std::to_string(c.limit / 1024) + " && " + prefix;
    const RunResult r = apptest::runIn(dir, prefix, POLVANDER_PATH, arguments(1, 1, c.model));
    EXPECT_EQ(r.code, c.code) << c.why << "\n" << r.out << r.err;
    for (const std::string& part : c.printed) EXPECT_NE(r.out.find(part), std::string::npos) << c.why << "\n" << r.out;
    EXPECT_EQ(r.err.find("display") != std::string::npos, c.window) << c.why << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << c.why << "\n" << r.err;
  }
  std::filesystem::remove_all(pristine);
}

}  // namespace
