// Finding the bundles: the LV2 path's folders, the paths given, and the
// order they are scanned in.
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/find/bundle_discovery.h"
#include "tests/scanhost/bundle_make.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ScanhostDiscovery, Lv2PathFolders) {
  using V = std::vector<std::string>;
  EXPECT_EQ(
      lv2_path_folders(nullptr, "/home/u"),
      (V{"/home/u/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2"}));
  // An empty LV2_PATH counts as unset; empty entries are skipped; "~/" is HOME.
  EXPECT_EQ(lv2_path_folders("", "/h").size(), 4u);
  EXPECT_EQ(lv2_path_folders("~/x::/a:", "/h"), (V{"/h/x", "/a"}));
  EXPECT_EQ(lv2_path_folders("~/x:/a", nullptr), (V{"/a"}));
}

TEST(ScanhostDiscovery, LargestBundlesFirst) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, size_t>>{{"a.lv2", 10}, {"b.lv2", 5000}, {"c.lv2", 10}}) {
    bundle_make(dir + "/" + name);
    std::ofstream(dir + "/" + name + "/data.ttl") << std::string(bytes, '#');
  }
  EXPECT_EQ(bundles_largest_first({dir + "/a.lv2", dir + "/b.lv2", dir + "/c.lv2"}),
            (std::vector<std::string>{dir + "/b.lv2", dir + "/a.lv2", dir + "/c.lv2"}));
}

TEST(ScanhostDiscovery, RelativePathsBecomeAbsolute) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/a.lv2");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const BundleSearch found = bundles_find({"a.lv2", ".", "./a.lv2", "b.lv2"}, true);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(found.bundles, (std::vector<std::string>{dir + "/a.lv2"}));
  // Errors name the path as the user gave it.
  EXPECT_EQ(found.errors, (std::vector<std::string>{"scanhost: b.lv2: does not exist"}));
  // Its line names it as absolute as the bundles' lines are.
  EXPECT_EQ(found.not_found, (std::vector<std::string>{dir + "/b.lv2"}));
}

}  // namespace
