// Finding the scanner program: beside scanhost, in PATH, or as given.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/run/scanner_spawn.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ScannerSpawn, LocatesAScannerThatCanBeRun) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // bin/ holds scanhost and bundlescout side by side; path/ and other/ are
  // PATH folders.
  for (const char* folder : {"/bin", "/path", "/other", "/folder"}) {
    ::mkdir((dir + folder).c_str(), 0755);
  }
  file_write(dir + "/bin/bundlescout", "", true);
  file_write(dir + "/path/bundlescout", "", true);
  file_write(dir + "/path/mine", "", true);
  file_write(dir + "/other/plain", "", false);
  file_write(dir + "/other/mine", "", true);
  ::mkdir((dir + "/folder/mine").c_str(), 0755);
  const std::string self = dir + "/bin/scanhost";
  const std::string path = dir + "/path:" + dir + "/other";
  struct Case {
    std::string choice, self_exe, path_env;
    ScannerLocation expected;
  };
  const Case cases[] = {
      // The default: beside scanhost first, then in PATH.
      {"", self, path, {dir + "/bin/bundlescout", ""}},
      {"", "/nowhere/scanhost", path, {dir + "/path/bundlescout", ""}},
      {"", "/nowhere/scanhost", "/nowhere", {"", "scanner not found: bundlescout"}},
      // A name is searched in PATH only; a path is taken as it is.
      {"mine", self, path, {dir + "/path/mine", ""}},
      {"mine", self, dir + "/folder:" + dir + "/other", {dir + "/other/mine", ""}},
      {dir + "/other/mine", self, "", {dir + "/other/mine", ""}},
      // There, but it cannot be run.
      {dir + "/other/plain",
       self,
       "",
       {"", "scanner cannot be run: " + dir + "/other/plain: Permission denied"}},
      {dir + "/folder/mine",
       self,
       "",
       {"", "scanner cannot be run: " + dir + "/folder/mine: Is a directory"}},
      {"plain",
       self,
       path,
       {"", "scanner cannot be run: " + dir + "/other/plain: Permission denied"}},
      {dir + "/nothing", self, "", {"", "scanner not found: " + dir + "/nothing"}},
      // An empty PATH field is the working folder, path/ while the table runs.
      {"mine", self, "/nowhere::" + dir + "/other", {"./mine", ""}},
  };
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir((dir + "/path").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice + " | " + c.self_exe + " | " + c.path_env);
    const ScannerLocation found = scanner_locate(c.choice, c.self_exe, c.path_env.c_str());
    EXPECT_EQ(found.path, c.expected.path);
    EXPECT_EQ(found.error, c.expected.error);
  }
  ASSERT_EQ(::chdir(previous), 0);
}

}  // namespace

namespace {

TEST(ScannerSpawn, EnvironmentCarriesTheSpecificationBundles) {
  const char* const base[] = {"HOME=/h", "BUNDLESCOUT_SPECS=/old", "LANG=C",
                              "BUNDLESCOUT_SPECSX=kept", nullptr};
  struct Case {
    std::string specs;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The run's list replaces scanhost's own, wherever that stood.
      {"/a.lv2:/b.lv2",
       {"HOME=/h", "LANG=C", "BUNDLESCOUT_SPECSX=kept", "BUNDLESCOUT_SPECS=/a.lv2:/b.lv2"}},
      // No list: no variable, rather than one left from scanhost's own.
      {"", {"HOME=/h", "LANG=C", "BUNDLESCOUT_SPECSX=kept"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scanner_environment(base, {c.specs, false, "", "", std::nullopt}), c.expected)
        << c.specs;
}

// The host profile the run judges by replaces one inherited, and a run
// without one passes none on.
TEST(ScannerSpawn, TheRunsHostProfileReplacesAnInheritedOne) {
  const char* base[] = {"HOME=/h", "BUNDLESCOUT_HOST_PROFILE=/inherited.json", nullptr};
  using Env = std::vector<std::string>;
  EXPECT_EQ(scanner_environment(base, {"", false, "", "/p/jalv.json", std::nullopt}),
            (Env{"HOME=/h", "BUNDLESCOUT_HOST_PROFILE=/p/jalv.json"}));
  EXPECT_EQ(scanner_environment(base, {"", false, "", "", std::nullopt}), (Env{"HOME=/h"}));
}

// So does the host's library path, which its launcher sets; an empty one is
// one still, a path that names no folder.
TEST(ScannerSpawn, TheHostsLibraryPathReplacesAnInheritedOne) {
  const char* base[] = {"HOME=/h", "LD_LIBRARY_PATH=/mine",
                        "BUNDLESCOUT_HOST_LIBRARY_PATH=/inherited", nullptr};
  using Env = std::vector<std::string>;
  const struct {
    std::optional<std::string> path;
    Env expected;
  } cases[] = {
      {"/usr/lib/ardour7:/mine",
       {"HOME=/h", "LD_LIBRARY_PATH=/mine",
        "BUNDLESCOUT_HOST_LIBRARY_PATH=/usr/lib/ardour7:/mine"}},
      {"", {"HOME=/h", "LD_LIBRARY_PATH=/mine", "BUNDLESCOUT_HOST_LIBRARY_PATH="}},
      {std::nullopt, {"HOME=/h", "LD_LIBRARY_PATH=/mine"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scanner_environment(base, {"", false, "", "", c.path}), c.expected);
}

}  // namespace
