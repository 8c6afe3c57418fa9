// Finding the bundles: the LV2 path's folders and their bundles as lilv finds
// them, the paths given, and the order they are scanned in.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/find/bundle_discovery.h"
#include "tests/scanhost/bundle_make.h"
#include "tests/support/env_changes.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(BundleDiscovery, Lv2PathFolders) {
  using V = std::vector<std::string>;
  EXPECT_EQ(
      lv2_path_folders(nullptr, "/home/u"),
      (V{"/home/u/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2"}));
  // An LV2_PATH set but empty names no folder, as lilv reads it; empty
  // entries are skipped; "~/" is HOME.
  EXPECT_EQ(lv2_path_folders("", "/h"), V{});
  EXPECT_EQ(lv2_path_folders("~/x::/a:", "/h"), (V{"/h/x", "/a"}));
  EXPECT_EQ(lv2_path_folders("~/x:/a", nullptr), (V{"/a"}));
}

TEST(BundleDiscovery, Lv2PathEntriesExpandAsLilvExpandsThem) {
  using V = std::vector<std::string>;
  const ScopedEnv set("SCANHOST_TEST_DIR", "/set");
  const ScopedEnv unset("SCANHOST_TEST_UNSET", std::nullopt);
  const struct {
    const char* lv2_path;
    V folders;
  } cases[] = {
      // "~" before "/" or at the end, anywhere in the entry; not before a name.
      {"/a/~/b:~:~user/x", {"/a//h/b", "/h", "~user/x"}},
      // A variable of upper-case letters, digits and "_", ending at any other
      // character; one that is unset stays as written.
      {"$SCANHOST_TEST_DIR/lv2:$SCANHOST_TEST_DIR.x", {"/set/lv2", "/set.x"}},
      {"$SCANHOST_TEST_UNSET/lv2:$scanhost_test_dir",
       {"$SCANHOST_TEST_UNSET/lv2", "$scanhost_test_dir"}},
      // A "$" without a name is kept.
      {"/a$:/b/$/c", {"/a$", "/b/$/c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lv2_path_folders(c.lv2_path, "/h"), c.folders) << c.lv2_path;
  }
}

TEST(BundleDiscovery, BundlesOfAFolderWhateverTheirNames) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  const std::string lv2 = dir + "/lv2";
  ::mkdir(lv2.c_str(), 0755);
  // The folder of the LV2 path holds a manifest of its own: lilv does not
  // take it for a bundle, it only looks at its entries.
  std::ofstream(lv2 + "/manifest.ttl") << "";
  for (const char* name : {"plainname", "other.LV2", "ok.lv2", ".hidden", "elsewhere"}) {
    bundle_make(lv2 + "/" + name);
  }
  // Not bundles: a folder without manifest, a file, a manifest that is a folder.
  ::mkdir((lv2 + "/empty.lv2").c_str(), 0755);
  std::ofstream(lv2 + "/file.lv2") << "";
  ::mkdir((lv2 + "/odd").c_str(), 0755);
  ::mkdir((lv2 + "/odd/manifest.ttl").c_str(), 0755);
  // A link to a bundle outside, and one to a bundle already listed.
  bundle_make(dir + "/outside");
  ASSERT_EQ(::symlink((dir + "/outside").c_str(), (lv2 + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((lv2 + "/ok.lv2").c_str(), (lv2 + "/zz-again").c_str()), 0);

  const std::vector<std::string> expected = {lv2 + "/.hidden",   lv2 + "/elsewhere",
                                             lv2 + "/linked",    lv2 + "/ok.lv2",
                                             lv2 + "/other.LV2", lv2 + "/plainname"};
  EXPECT_EQ(lv2_path_bundles({lv2, dir + "/missing"}).bundles, expected);
  // Given on the command line, the folder is a bundle of its own.
  EXPECT_EQ(bundles_find({lv2}, true).bundles, std::vector<std::string>{lv2});
  ASSERT_EQ(::unlink((lv2 + "/manifest.ttl").c_str()), 0);
  const BundleSearch given = bundles_find({lv2}, true);
  EXPECT_EQ(given.bundles, expected);
  EXPECT_EQ(given.errors, std::vector<std::string>{});
}

TEST(BundleDiscovery, LargestBundlesFirst) {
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

TEST(BundleDiscovery, RelativePathsBecomeAbsolute) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/a.lv2");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const BundleSearch found = bundles_find({"a.lv2", ".", "./a.lv2", "b.lv2"}, true);
  // One path that gives nothing, given again and spelt other ways: the
  // working folder through a link to it, "." pieces, doubled and trailing
  // slashes.
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/here").c_str()), 0);
  const BundleSearch missing = bundles_find(
      {"b.lv2", "./b.lv2", dir + "/b.lv2", "b.lv2", dir + "/here/./b.lv2/", dir + "//b.lv2",
       "c.lv2/x", "./c.lv2/x", "a.lv2/manifest.ttl", "./a.lv2/manifest.ttl"},
      true);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(found.bundles, (std::vector<std::string>{dir + "/a.lv2"}));
  // Errors name the path as the user gave it.
  EXPECT_EQ(found.errors, (std::vector<std::string>{"scanhost: b.lv2: does not exist"}));
  // Its line names it as absolute as the bundles' lines are.
  EXPECT_EQ(found.not_found, (std::vector<std::string>{dir + "/b.lv2"}));
  // Once each, under the first spelling.
  EXPECT_EQ(missing.errors,
            (std::vector<std::string>{"scanhost: b.lv2: does not exist",
                                      "scanhost: c.lv2/x: does not exist",
                                      "scanhost: a.lv2/manifest.ttl: not a folder"}));
  EXPECT_EQ(missing.not_found, (std::vector<std::string>{dir + "/b.lv2", dir + "/c.lv2/x"}));
}

// Finding the LV2 path's bundles while taking their fingerprints must find
// what the plain search finds, and fingerprint each as a walk of its own does.
TEST(BundleDiscovery, FindingWithFingerprintsFindsWhatTheSearchFindsAndFingerprintsAsAWalkDoes) {
  const TempDir dir;
  const std::string one = dir.file("one"), two = dir.file("two");
  // A bundle with a folder inside it.
  dir.write("one/a.lv2/manifest.ttl", "a");
  dir.write("one/a.lv2/a.ttl", "aa");
  dir.write("one/a.lv2/gui/ui.ttl", "ui");
  // Any name, a hidden one too.
  dir.write("one/.hidden/manifest.ttl", "h");
  dir.write("one/plain/manifest.ttl", "p");
  // Links to a bundle: in the same folder, from the next folder, and to one
  // outside the LV2 path.
  ASSERT_EQ(::symlink("a.lv2", dir.file("one/b-link.lv2").c_str()), 0);
  dir.write("two/readme.txt", "not a bundle");
  ASSERT_EQ(::symlink((one + "/a.lv2").c_str(), dir.file("two/again.lv2").c_str()), 0);
  dir.write("outside/o.lv2/manifest.ttl", "o");
  ASSERT_EQ(::symlink(dir.file("outside/o.lv2").c_str(), dir.file("two/o-link.lv2").c_str()), 0);
  // Not bundles: a link that leads nowhere, a folder without a manifest,
  // manifests that are a FIFO, a folder and a link that leads nowhere.
  ASSERT_EQ(::symlink("nowhere", dir.file("two/dangling.lv2").c_str()), 0);
  dir.write("two/empty.lv2/other.ttl", "");
  dir.write("two/fifo.lv2/x.ttl", "");
  ASSERT_EQ(::mkfifo(dir.file("two/fifo.lv2/manifest.ttl").c_str(), 0600), 0);
  dir.write("two/folder-manifest.lv2/manifest.ttl/inside", "");
  dir.write("two/lost-manifest.lv2/x.ttl", "");
  ASSERT_EQ(::symlink("gone.ttl", dir.file("two/lost-manifest.lv2/manifest.ttl").c_str()), 0);
  // A bundle whose walk stops before its manifest: too deep a folder.
  std::string deep = "one/deep.lv2/a";
  for (int level = 0; level < 33; ++level) deep += "/a";
  dir.write(deep + "/x.ttl", "");
  dir.write("one/deep.lv2/manifest.ttl", "d");
  // A manifest that is a link to a regular file is one.
  dir.write("two/linked-manifest.lv2/real.ttl", "r");
  ASSERT_EQ(::symlink("real.ttl", dir.file("two/linked-manifest.lv2/manifest.ttl").c_str()), 0);

  const std::vector<std::string> folders = {one, two, dir.file("missing")};
  const BundleSearch plain = lv2_path_bundles(folders);
  FolderFingerprints fingerprints;
  const BundleSearch fingerprinted =
      lv2_path_bundles(folders, bundle_look_fingerprinting(fingerprints));
  EXPECT_EQ(plain.bundles, (std::vector<std::string>{
                               one + "/.hidden", one + "/a.lv2", one + "/deep.lv2", one + "/plain",
                               two + "/linked-manifest.lv2", two + "/o-link.lv2"}));
  EXPECT_EQ(fingerprinted.bundles, plain.bundles);
  ASSERT_EQ(fingerprinted.manifests.size(), plain.manifests.size());
  for (std::size_t i = 0; i < plain.bundles.size(); ++i) {
    SCOPED_TRACE(plain.bundles[i]);
    const ManifestSeen& a = plain.manifests[i];
    const ManifestSeen& b = fingerprinted.manifests[i];
    EXPECT_EQ(std::vector<std::int64_t>({a.size, a.mtime_ns, a.ctime_ns}),
              std::vector<std::int64_t>({b.size, b.mtime_ns, b.ctime_ns}));
    EXPECT_EQ(a.ino, b.ino);
    const auto print = fingerprints.take(plain.bundles[i]);
    const Fingerprint walked = fingerprint_folder(plain.bundles[i]);
    if (!walked.complete) {
      // Nothing to take over: the plan walks it again.
      EXPECT_FALSE(print && print->complete);
      continue;
    }
    ASSERT_TRUE(print);
    EXPECT_TRUE(print->complete);
    EXPECT_EQ(print->value, walked.value);
    EXPECT_EQ(print->newest, walked.newest);
  }
  // What is no bundle has no fingerprint kept.
  for (const char* entry : {"/fifo.lv2", "/empty.lv2", "/readme.txt", "/lost-manifest.lv2"}) {
    EXPECT_FALSE(fingerprints.take(two + entry)) << entry;
  }
  EXPECT_NE(fingerprints.first_taken(), 0);
}

}  // namespace
