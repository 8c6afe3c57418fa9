// Finding the LV2 path's bundles while taking their fingerprints must find
// what the plain search finds, and fingerprint each as a walk of its own does.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/cache/bundle_prints.h"
#include "scanhost/cache/fingerprint.h"
#include "scanhost/find/bundle_discovery.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ScanhostBundlePrints, FindsWhatTheSearchFindsAndFingerprintsEachBundleAsAWalkDoes) {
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
  FolderPrints prints;
  const BundleSearch printed = lv2_path_bundles(folders, bundle_look_printing(prints));
  EXPECT_EQ(plain.bundles, (std::vector<std::string>{
                               one + "/.hidden", one + "/a.lv2", one + "/deep.lv2", one + "/plain",
                               two + "/linked-manifest.lv2", two + "/o-link.lv2"}));
  EXPECT_EQ(printed.bundles, plain.bundles);
  ASSERT_EQ(printed.manifests.size(), plain.manifests.size());
  for (std::size_t i = 0; i < plain.bundles.size(); ++i) {
    SCOPED_TRACE(plain.bundles[i]);
    const ManifestSeen& a = plain.manifests[i];
    const ManifestSeen& b = printed.manifests[i];
    EXPECT_EQ(std::vector<std::int64_t>({a.size, a.mtime_ns, a.ctime_ns}),
              std::vector<std::int64_t>({b.size, b.mtime_ns, b.ctime_ns}));
    EXPECT_EQ(a.ino, b.ino);
    const auto print = prints.take(plain.bundles[i]);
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
    EXPECT_FALSE(prints.take(two + entry)) << entry;
  }
  EXPECT_NE(prints.first_taken(), 0);
}

}  // namespace
