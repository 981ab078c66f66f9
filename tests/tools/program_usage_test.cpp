// Every benchmark and tool (the programs built under bench/ and tools/, and the scripts there) answers
// "--help" and "-h" with its usage, and refuses an option it does not know with its usage, never taking it
// for a number, a file or a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/run_program.h"
#include "tests/common/folder_listing.h"

namespace {

// The programs of the build (from the list CMake writes) and the executable scripts of the sources.
std::vector<std::string> programs() {
  std::vector<std::string> found;
  std::ifstream list(PROGRAM_LIST);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) found.push_back(line);
  for (const char* folder : {"bench", "tools"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(SOURCE_DIR) + "/" + folder)) {
      struct stat st {};
      if (e.path().extension() == ".sh" && stat(e.path().c_str(), &st) == 0 && (st.st_mode & S_IXUSR))
        found.push_back(e.path().string());
    }
  }
  return found;
}

TEST(ProgramUsage, HelpAndUnknownOptionsAreAnsweredWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    bool help;  // answered with the usage on standard output and code 0; else refused
  } cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--no-such-option"}, false},
      {{"-x"}, false},
  };
  const std::vector<std::string> list = programs();
  ASSERT_FALSE(list.empty()) << PROGRAM_LIST;
  const std::string folder = apptest::makeTempFolder("program_usage");
  ASSERT_FALSE(folder.empty());
  for (const std::string& program : list) {
    const std::string name = std::filesystem::path(program).filename().string();
    std::string helpText;
    for (const Case& c : cases) {
      std::string what = name;
      for (const std::string& a : c.args) what += " " + a;
      SCOPED_TRACE(what);
      // A program that took the option for something else would start its work: it is stopped after 60 s.
      const apptest::RunResult r = apptest::runIn(folder, "timeout -k 5 60", program, c.args);
      EXPECT_EQ(listing(folder), std::vector<std::string>{}) << "made in the working folder";
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
      if (c.help) {
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        if (helpText.empty()) helpText = r.out;
        EXPECT_EQ(r.out, helpText) << "-h and --help answer alike";
      } else {
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(name + ": unknown option " + c.args[0] + "\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: " + name), std::string::npos) << r.err;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
