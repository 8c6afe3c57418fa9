#include "hostaudit/open_libraries.h"

#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/c_compiler.h"
#include "tests/support/temp_dir.h"

namespace {

// The C library this test runs with, as the loader names it; empty when none is.
std::string running_libc() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const std::string_view name = info->dlpi_name;
        const std::string_view ending = "/libc.so.6";
        if (name.size() < ending.size() || name.substr(name.size() - ending.size()) != ending)
          return 0;
        *static_cast<std::string*>(data) = name;
        return 1;
      },
      &path);
  return path;
}

// The real library probe, the dynamic loader, for each way a needed name is looked for.
TEST(OpenLibrariesLoads, UsesTheDynamicLoader) {
  TempDir dir;
  // A file by the C library's name that does not load, and a folder without it.
  const std::string junk = dir.write("junk/libc.so.6", std::string(200, 'x'));
  std::filesystem::create_directories(dir.path() / "empty");
  const std::string junk_folder = dir.file("junk") + "/";
  const std::string empty_folder = dir.file("empty") + "/";
  const std::string libc = running_libc();
  ASSERT_FALSE(libc.empty());
  const std::string libc_folder = std::filesystem::path(libc).parent_path().string();
  // libvelmor-a.so.1 needs libvelmor-dep.so.1, which is then nowhere: in plain/
  // without a search path of its own, in own-runpath/ with a RUNPATH $ORIGIN,
  // in empty-runpath/ with an empty RUNPATH. In slash/ it needs the path of a
  // library without a SONAME instead, which is then gone too.
  dir.write("dep.c", "int dep(void) { return 0; }\n");
  dir.write("a.c", "int dep(void);\nint a(void) { return dep(); }\n");
  for (const char* folder : {"plain", "own-runpath", "empty-runpath", "slash"})
    std::filesystem::create_directories(dir.path() / folder);
  c_compile(
      {"-shared", "-fPIC", "-o", "libvelmor-dep.so.1", "dep.c", "-Wl,-soname,libvelmor-dep.so.1"},
      dir.path());
  c_compile({"-shared", "-fPIC", "-o", "plain/libvelmor-a.so.1", "a.c", "libvelmor-dep.so.1"},
            dir.path());
  c_compile({"-shared", "-fPIC", "-o", "own-runpath/libvelmor-a.so.1", "a.c", "libvelmor-dep.so.1",
             "-Wl,--enable-new-dtags,-rpath,$ORIGIN"},
            dir.path());
  c_compile({"-shared", "-fPIC", "-o", "empty-runpath/libvelmor-a.so.1", "a.c",
             "libvelmor-dep.so.1", "-Wl,--enable-new-dtags,-rpath="},
            dir.path());
  const std::string unnamed = dir.file("libvelmor-unnamed.so");
  c_compile({"-shared", "-fPIC", "-o", unnamed, "dep.c"}, dir.path());
  c_compile({"-shared", "-fPIC", "-o", "slash/libvelmor-a.so.1", "a.c", unnamed}, dir.path());
  std::filesystem::remove(dir.path() / "libvelmor-dep.so.1");
  std::filesystem::remove(unnamed);
  const std::string kGone =
      "libvelmor-dep.so.1: cannot open shared object file: No such file or directory";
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
    std::string missing_need = "";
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
      // The executable's RPATH folders could still provide it.
      {"in a folder, a need of its own missing",
       "libvelmor-a.so.1",
       {"RPATH", {dir.file("plain") + "/"}},
       "",
       false,
       true,
       "RPATH",
       "",
       kGone,
       "libvelmor-dep.so.1"},
      // A RUNPATH of the library's own, even an empty one, makes the loader
      // pass over every RPATH for its needs.
      {"the same with a RUNPATH of its own",
       "libvelmor-a.so.1",
       {"RPATH", {dir.file("own-runpath") + "/"}},
       "",
       false,
       true,
       "RPATH",
       "",
       kGone,
       ""},
      {"the same with an empty RUNPATH of its own",
       "libvelmor-a.so.1",
       {"RPATH", {dir.file("empty-runpath") + "/"}},
       "",
       false,
       true,
       "RPATH",
       "",
       kGone,
       ""},
      // The loader opens such a need as a path and searches no folder for it.
      {"in a folder, a need with a slash missing",
       "libvelmor-a.so.1",
       {"RPATH", {dir.file("slash") + "/"}},
       "",
       false,
       true,
       "RPATH",
       "",
       unnamed + ": cannot open shared object file: No such file or directory",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenLibraries libraries;
    const LibraryLoad load = libraries.load(c.name, c.folders, c.origin);
    EXPECT_EQ(load.loaded, c.loaded);
    EXPECT_EQ(load.found, c.found);
    EXPECT_EQ(std::string(found_through_name(load.through)), c.through);
    EXPECT_EQ(load.path, c.path);
    EXPECT_EQ(load.error, c.error);
    EXPECT_EQ(load.missing_need, c.missing_need);
  }
}

// The names the --json document gives, one for each place; none has no name.
TEST(OpenLibraries, EveryPlaceHasItsOwnName) {
  const struct {
    FoundThrough through;
    std::string name;
  } cases[] = {
      {FoundThrough::kNone, ""},       {FoundThrough::kRunpath, "RUNPATH"},
      {FoundThrough::kRpath, "RPATH"}, {FoundThrough::kSearch, "search"},
      {FoundThrough::kPath, "path"},
  };
  for (const auto& c : cases) EXPECT_EQ(found_through_name(c.through), c.name) << c.name;
}

}  // namespace
