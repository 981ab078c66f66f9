/*
 * Tests the save dialog's file helpers: splitting a filter string into glob patterns, matching
 * whole names against them, listing a folder, joining and trimming paths, checking whether a path
 * exists, and adding a default extension. filterPatterns is the common input: its result feeds
 * listFolder and withDefaultExtension, so those tests build their patterns through it. The folder
 * tests work in a fresh TempDir and check the helpers against real files, folders and links.
 */
#include "platform/gui/file_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/common/temp_dir.h"

TEST(FileFilter, PatternsOfAFilter) {
  using V = std::vector<std::string>;
  EXPECT_EQ(gui::filterPatterns("*.fbx"), V({"*.fbx"}));
  // A null filter, an empty one, or one whose parentheses hold nothing falls back to the single
  // pattern "*".
  EXPECT_EQ(gui::filterPatterns(nullptr), V({"*"}));
  EXPECT_EQ(gui::filterPatterns(""), V({"*"}));
  EXPECT_EQ(gui::filterPatterns("*.sta *.txt"), V({"*.sta", "*.txt"}));
  // Patterns inside parentheses are taken from there and split on ';' as well as on spaces; with
  // ";;" between filters, each filter's patterns follow in order.
  EXPECT_EQ(gui::filterPatterns("Animations (*.sta;*.txt)"), V({"*.sta", "*.txt"}));
  EXPECT_EQ(gui::filterPatterns("FBX (*.fbx);;All files (*)"), V({"*.fbx", "*"}));
  EXPECT_EQ(gui::filterPatterns("Nothing ()"), V({"*"}));
}

TEST(FileFilter, GlobMatchesWholeNames) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"anim.fbx", "*.fbx", true},
      {"anim.fbx.bak", "*.fbx", false},
      {"fbx", "*.fbx", false},
      {".fbx", "*.fbx", true},
      {"a.FBX", "*.fbx", false},
      {"cam1.pkrc", "cam?.pkrc", true},
      {"cam12.pkrc", "cam?.pkrc", false},
      {"x", "*", true},
      {"", "*", true},
      {"abcabd", "*abd", true},
      {"aaa", "a*a*a*a", false},
      {"ab", "a**b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gui::matchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(FileFilter, ListingShowsFoldersFirstThenMatchingFiles) {
  namespace fs = std::filesystem;
  const TempDir folder("gui_filter_");
  ASSERT_FALSE(folder.path.empty());
  const std::string& dir = folder.path;
  fs::create_directory(dir + "/zeta");
  fs::create_directory(dir + "/alpha.fbx");
  for (const char* f : {"b.fbx", "a.fbx", "notes.txt"}) std::ofstream(dir + "/" + f) << "x";
  // Folders come first, sorted by name, and are listed whatever the filter, so "zeta" appears.
  // Files follow only if they match, so notes.txt is dropped.
  const auto entries = gui::listFolder(dir, gui::filterPatterns("*.fbx"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "alpha.fbx");
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "zeta");
  EXPECT_EQ(entries[2].name, "a.fbx");
  EXPECT_FALSE(entries[2].isFolder);
  EXPECT_EQ(entries[3].name, "b.fbx");
  // A folder that cannot be read gives an empty list, not an error.
  EXPECT_TRUE(gui::listFolder(dir + "/missing", {"*"}).empty());
}

TEST(FileFilter, PathHelpers) {
  EXPECT_EQ(gui::joinPath("/a/b", "c.fbx"), "/a/b/c.fbx");
  EXPECT_EQ(gui::joinPath("/a/b/", "c.fbx"), "/a/b/c.fbx");
  // An absolute name replaces the folder instead of being appended to it.
  EXPECT_EQ(gui::joinPath("/a/b", "/abs/c.fbx"), "/abs/c.fbx");
  // A trailing slash is ignored, the root is its own parent, and a bare relative name has "." as
  // its parent.
  EXPECT_EQ(gui::parentFolder("/a/b"), "/a");
  EXPECT_EQ(gui::parentFolder("/a/b/"), "/a");
  EXPECT_EQ(gui::parentFolder("/a"), "/");
  EXPECT_EQ(gui::parentFolder("/"), "/");
  EXPECT_EQ(gui::parentFolder("rel"), ".");
}

// What the save dialog asks about: a name that stands for something, through links.
TEST(FileFilter, PathExistsForFilesFoldersAndLinksToThem) {
  TempDir dir("gui_path_exists_");
  ASSERT_FALSE(dir.path.empty());
  dir.write("old.fbx", "x");
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_symlink("old.fbx", dir.file("link.fbx"));
  std::filesystem::create_symlink("nothing.fbx", dir.file("dangling.fbx"));
  const struct {
    const char* name;
    bool exists;
  } cases[] = {{"old.fbx", true}, {"folder", true}, {"link.fbx", true}, {"dangling.fbx", false}, {"new.fbx", false},
               {"folder/new.fbx", false}, {"old.fbx/inside", false}};
  // Links are followed, so a dangling link counts as absent. A path that runs through a regular
  // file counts as absent too.
  for (const auto& c : cases) EXPECT_EQ(gui::pathExists(dir.file(c.name)), c.exists) << c.name;
}

TEST(FileFilter, SinglePatternExtensionIsAddedToANameWithout) {
  struct Case {
    const char* filter;
    const char* typed;
    const char* chosen;
  };
  // The extension is added only when the filter gives exactly one "*.ext" pattern without
  // wildcards and the last part of the typed name has no extension after a leading dot.
  const Case cases[] = {
      {"*.fbx", "demo_export", "demo_export.fbx"},
      {"*.fbx", "demo_export.fbx", "demo_export.fbx"},
      {"*.fbx", "take.2", "take.2"},                    // an extension of its own
      {"*.fbx", "out.d/demo", "out.d/demo.fbx"},        // a dot in a folder is no extension
      {"*.fbx", ".hidden", ".hidden.fbx"},              // nor a leading dot
      {"Animations (*.sta)", "track", "track.sta"},
      {"*.sta *.txt", "track", "track"},                // two patterns: no single extension
      {"*", "track", "track"},
      {nullptr, "track", "track"},
      {"*.f?x", "track", "track"},                      // a wildcard extension cannot be added
  };
  for (const Case& c : cases)
    EXPECT_EQ(gui::withDefaultExtension(c.typed, gui::filterPatterns(c.filter)), c.chosen) << c.filter << " " << c.typed;
}
