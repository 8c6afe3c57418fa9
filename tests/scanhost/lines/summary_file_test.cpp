// The summary document's file: written whole by a rename, and never through
// a link that someone planted under its name.
#include "scanhost/lines/summary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The names in the folder, to see that nothing of a write is left behind.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(ScanhostSummaryFile, WhatMayBecomeTheSummary) {
  const TempDir dir;
  const std::string file = dir.write("old.json", "old");
  const std::string victim = dir.write("victim", "keep");
  fs::create_symlink(victim, dir.file("link.json"));
  fs::create_directory(dir.file("folder"));
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {file, ""},                  // a regular file, to be replaced
      {dir.file("new.json"), ""},  // a name not taken yet
      {dir.file("link.json"), "is a symbolic link, which is not followed"},
      {dir.file("folder"), "is a folder"},
      {dir.file("fifo"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir.file("gone/s.json"), dir.file("gone") + ": No such file or directory"},
      {file + "/s.json", "Not a directory"},  // below a file
  };
  for (const auto& c : cases) EXPECT_EQ(summary_file_check(c.path), c.reason) << c.path;
}

// Root, or whoever owns a sticky folder such as /tmp, may rename over
// another user's file there: that file is refused before anything is written.
TEST(ScanhostSummaryFile, AnotherUsersFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const TempDir dir;
  const std::string theirs = dir.write("theirs.json", "keep");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(summary_file_check(theirs),
            "belongs to another user (uid 65534), whose file is not replaced");
  EXPECT_EQ(file_read(theirs), "keep");
}

TEST(ScanhostSummaryFile, ReplacesTheFileWholeAndLeavesNothingBehind) {
  const TempDir dir;
  const std::string file = dir.write("s.json", "old");
  EXPECT_EQ(summary_file_write(file, "{}\n"), "");
  EXPECT_EQ(file_read(file), "{}\n");
  EXPECT_EQ(entries(dir.path()), 1u);
  // A folder that is gone: nothing is made.
  EXPECT_EQ(summary_file_write(dir.file("gone/s.json"), "{}\n"), "No such file or directory");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A link planted at the name between the check and the write is replaced,
// and what it points to keeps its bytes.
TEST(ScanhostSummaryFile, ALinkPlantedAtTheNameIsReplacedNotFollowed) {
  const TempDir dir;
  const std::string victim = dir.write("victim", "keep");
  const std::string name = dir.file("s.json");
  fs::create_symlink(victim, name);
  EXPECT_EQ(summary_file_write(name, "{}\n"), "");
  EXPECT_EQ(file_read(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(file_read(name), "{}\n");
}

}  // namespace
