// The host of --host NAME|EXE, found by the profiles of a folder: by name, by
// the program's path, and through a launcher that stands for it.
#include "scanhost/host_find.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

// A profile whose program is under `root`: paths `paths`, launcher
// root/bin/NAME, library folder root/lib.
std::string profile_of(const std::string& name, const std::string& root,
                       const std::vector<std::string>& paths) {
  const json empty = json::array();
  return json{{"name", name},
              {"version", "1"},
              {"read_from", "a test"},
              {"program",
               {{"names", {name}},
                {"paths", paths},
                {"launchers", {root + "/bin/" + name}},
                {"library_path", {root + "/lib"}}}},
              {"instantiate",
               {{"features_passed", empty},
                {"features_accepted", empty},
                {"features_refused", empty},
                {"options_passed", empty},
                {"checks_required_options", false},
                {"port_classes", {"x:AudioPort"}}}},
              {"ui",
               {{"widget", ""},
                {"native", empty},
                {"through_suil", false},
                {"features_passed", empty},
                {"checks_required_features", false}}},
              {"words",
               {{"feature", "f"},
                {"optional_feature", ""},
                {"option", ""},
                {"port_flow", "p"},
                {"port_type", "t"},
                {"ui_feature", ""}}}}
      .dump();
}

TEST(HostFind, ByNameByPathAndThroughItsLauncher) {
  TempDir dir;
  const std::string root = dir.path().string();
  const std::string profiles = dir.file("profiles");
  const std::string found_profile =
      dir.write("profiles/found.json",
                profile_of("found", root, {root + "/lib/found-[0-9]*", root + "/lib/found-old"}));
  dir.write("profiles/gone.json", profile_of("gone", root, {root + "/none/gone-*"}));
  dir.write("profiles/broken.json", "{");  // recognises nothing
  const std::string program = dir.write("lib/found-7.3", "\177ELF");
  dir.write("lib/found-old", "\177ELF");  // the second pattern: the first pattern's match wins
  std::filesystem::create_directories(dir.file("lib/found-8.dir"));
  dir.write("lib/found-8.dir/x", "");  // a folder that matches is no program
  const std::string launcher = dir.write("bin/found", "#!/bin/sh\nexec /elsewhere \"$@\"\n");
  std::filesystem::create_symlink(launcher, dir.file("bin/found-link"));
  const std::string gone_launcher = dir.write("bin/gone", "#!/bin/sh\n");
  const std::string other = dir.write("bin/other", "#!/bin/sh\n");
  const std::vector<std::string> folders{root + "/lib"};
  const struct {
    const char* name;
    std::string given;
    std::string program;
    std::string profile;
    std::vector<std::string> library_path;
  } found[] = {
      {"its name", "found", program, found_profile, folders},
      {"its program", program, program, found_profile, folders},
      {"its launcher", launcher, program, found_profile, folders},
      {"a link to its launcher", dir.file("bin/found-link"), program, found_profile, folders},
      {"a program of no profile", other, other, "", {}},
      {"a word no profile names",
       "nothing-named",
       std::filesystem::current_path().string() + "/nothing-named",
       "",
       {}},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.name);
    std::string error = "left";
    const auto host = host_find(c.given, profiles, error);
    ASSERT_TRUE(host) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(host->program, c.program);
    EXPECT_EQ(host->profile, c.profile);
    EXPECT_EQ(host->title, c.profile.empty() ? "" : "found 1");
    EXPECT_EQ(host->library_path, c.library_path);
  }
  const struct {
    const char* name;
    std::string given;
    std::string error;
  } refused[] = {
      {"the name of a host not installed", "gone",
       "not installed here (gone 1's profile looks for " + root + "/none/gone-*)"},
      {"the launcher of a host not installed", gone_launcher,
       "the launcher of gone 1, whose program (" + root + "/none/gone-*) is not installed"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(host_find(c.given, profiles, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(HostFind, TheLibraryPathIsTheLaunchersFoldersBeforeTheInheritedOne) {
  const struct {
    std::vector<std::string> folders;
    std::optional<std::string> inherited;
    std::optional<std::string> expected;
  } cases[] = {
      {{"/usr/lib/ardour7"}, std::nullopt, "/usr/lib/ardour7"},
      {{"/usr/lib/ardour7"}, "", "/usr/lib/ardour7"},
      {{"/a", "/b"}, "/mine", "/a:/b:/mine"},
      {{}, "/mine", "/mine"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_library_path(c.folders, c.inherited), c.expected);
  EXPECT_EQ(host_profiles_dir("/usr/bin/scanhost"), "/usr/share/velmor-tools/hosts");
}

}  // namespace
