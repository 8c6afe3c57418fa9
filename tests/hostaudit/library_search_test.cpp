#include "hostaudit/library_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Prefixes = std::vector<std::string>;

TEST(LibrarySearchFolders, FromTheDynamicTable) {
  using Path = std::optional<std::string>;
  const struct {
    const char* what;
    Path runpath;
    Path rpath;
    std::string origin;
    std::string_view tag;
    Prefixes prefixes;
  } cases[] = {
      {"RUNPATH", "/opt/a:/opt/b", std::nullopt, "/app", "RUNPATH", {"/opt/a/", "/opt/b/"}},
      {"RPATH", std::nullopt, "/opt/a", "/app", "RPATH", {"/opt/a/"}},
      {"both: RPATH is ignored", "/opt/run", "/opt/rpath", "/app", "RUNPATH", {"/opt/run/"}},
      {"an empty RUNPATH still hides RPATH", "", "/opt/rpath", "/app", "", {}},
      {"neither", std::nullopt, std::nullopt, "/app", "", {}},
      {"$ORIGIN and ${ORIGIN}",
       "$ORIGIN/lib:${ORIGIN}/../lib:$ORIGIN",
       std::nullopt,
       "/app/bin",
       "RUNPATH",
       {"/app/bin/lib/", "/app/bin/../lib/", "/app/bin/"}},
      {"an executable in the root folder", "$ORIGIN/lib", std::nullopt, "/", "RUNPATH", {"//lib/"}},
      {"a longer name is no token; other tokens are left to dlopen",
       "$ORIGINAL/x:$ORIGIN_2:/opt/$LIB/${PLATFORM}",
       std::nullopt,
       "/app",
       "RUNPATH",
       {"$ORIGINAL/x/", "$ORIGIN_2/", "/opt/$LIB/${PLATFORM}/"}},
      {"empty entries are the current folder",
       ":/opt/a::",
       std::nullopt,
       "/app",
       "RUNPATH",
       {"./", "/opt/a/", "./", "./"}},
      {"trailing slashes trimmed, the root kept",
       "/opt/a///:/",
       std::nullopt,
       "/app",
       "RUNPATH",
       {"/opt/a/", "/"}},
      {"unknown origin drops the entries that use it",
       "$ORIGIN/lib:/opt/a",
       std::nullopt,
       "",
       "RUNPATH",
       {"/opt/a/"}},
      {"a folder that does not exist is kept: the loader looks there too",
       "/nonexistent-velmor",
       std::nullopt,
       "/app",
       "RUNPATH",
       {"/nonexistent-velmor/"}},
  };
  for (const auto& c : cases) {
    const SearchFolders folders = search_folders({{}, c.runpath, c.rpath}, c.origin);
    EXPECT_EQ(folders.tag, c.tag) << c.what;
    EXPECT_EQ(folders.prefixes, c.prefixes) << c.what;
  }
}

TEST(LibrarySearchExecutableOrigin, RealFolderWithLinksResolved) {
  TempDir dir;
  const std::filesystem::path top = std::filesystem::canonical(dir.path());
  dir.write("app/bin/host", "");
  std::filesystem::create_directories(top / "links");
  std::filesystem::create_symlink(top / "app/bin/host", top / "links/host");
  std::filesystem::create_directory_symlink(top / "app", top / "app-link");
  EXPECT_EQ(executable_origin((top / "app/bin/host").string()), (top / "app/bin").string());
  EXPECT_EQ(executable_origin((top / "links/host").string()), (top / "app/bin").string());
  EXPECT_EQ(executable_origin((top / "app-link/bin/host").string()), (top / "app/bin").string());
  EXPECT_EQ(executable_origin((top / "absent").string()), "");
}

}  // namespace
