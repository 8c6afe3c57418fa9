#include "hostaudit/open_libraries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// The real library probe, the dynamic loader, for each way a needed name is looked for.
TEST(LibraryLoads, UsesTheDynamicLoader) {
  TempDir dir;
  // A file by the C library's name that does not load, and a folder without it.
  const std::string junk = dir.write("junk/libc.so.6", std::string(200, 'x'));
  std::filesystem::create_directories(dir.path() / "empty");
  const std::string junk_folder = dir.file("junk") + "/";
  const std::string empty_folder = dir.file("empty") + "/";
  std::string libc;
  {
    OpenLibraries first;
    libc = first.load("libc.so.6", {}, "").path;
  }
  ASSERT_EQ(std::filesystem::path(libc).filename(), "libc.so.6");
  const std::string libc_folder = std::filesystem::path(libc).parent_path().string();
  const struct {
    const char* what;
    std::string name;
    SearchFolders folders;
    std::string origin;
    bool loaded;
    bool found;
    std::string_view through;
    std::string path;
    std::string error;
  } cases[] = {
      {"by its plain name", "libc.so.6", {}, "", true, true, "search", libc, ""},
      {"nowhere",
       "libvelmor-nowhere.so.7",
       {},
       "",
       false,
       false,
       "",
       "",
       "libvelmor-nowhere.so.7: cannot open shared object file: No such file or directory"},
      {"a path that is not there",
       "/nonexistent/libc.so.6",
       {},
       "",
       false,
       false,
       "",
       "",
       "/nonexistent/libc.so.6: cannot open shared object file: No such file or directory"},
      {"a name with a slash is a path, $ORIGIN expanded",
       "$ORIGIN/libc.so.6",
       {},
       libc_folder,
       true,
       true,
       "path",
       libc,
       ""},
      {"a folder without it is passed over",
       "libc.so.6",
       {"RPATH", {empty_folder}},
       "",
       true,
       true,
       "search",
       libc,
       ""},
      {"a file that is there ends the search, though it does not load",
       "libc.so.6",
       {"RUNPATH", {empty_folder, junk_folder}},
       "",
       false,
       true,
       "RUNPATH",
       "",
       junk + ": invalid ELF header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenLibraries libraries;
    const LibraryLoad load = libraries.load(c.name, c.folders, c.origin);
    EXPECT_EQ(load.loaded, c.loaded);
    EXPECT_EQ(load.found, c.found);
    EXPECT_EQ(load.through, c.through);
    EXPECT_EQ(load.path, c.path);
    EXPECT_EQ(load.error, c.error);
  }
}

}  // namespace
