// Bundle fingerprints: every change under the folder is seen, links are
// followed once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/find/fingerprint.h"
#include "tests/scanhost/bundle_make.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(Fingerprint, EveryChangeUnderTheFolderIsSeen) {
  struct Case {
    const char* why;
    std::function<void(const std::string& bundle)> change;
    bool differs;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"a byte more", [](const std::string& b) { file_write(b + "/a.ttl", "a!"); }, true},
      {"same size, other bytes",
       [](const std::string& b) {
         // Only the change time tells; kernels before 6.13 stamp it from a
         // clock that ticks every few milliseconds.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         struct stat st;
         ::stat((b + "/a.ttl").c_str(), &st);
         file_write(b + "/a.ttl", "b");
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (b + "/a.ttl").c_str(), times, 0);
       },
       true},
      {"a file added in a subfolder", [](const std::string& b) { file_write(b + "/sub/n", ""); },
       true},
      {"a file removed", [](const std::string& b) { fs::remove(b + "/sub/c.ttl"); }, true},
      {"a file renamed",
       [](const std::string& b) { fs::rename(b + "/sub/c.ttl", b + "/sub/d.ttl"); }, true},
      {"an empty folder added", [](const std::string& b) { fs::create_directory(b + "/e"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir;
    const std::string bundle = dir.file("x.lv2");
    bundle_make(bundle);
    file_write(bundle + "/a.ttl", "a");
    dir.write("x.lv2/sub/c.ttl", "c");
    const Fingerprint before = fingerprint_folder(bundle);
    ASSERT_TRUE(before.complete);
    c.change(bundle);
    const Fingerprint after = fingerprint_folder(bundle);
    ASSERT_TRUE(after.complete);
    EXPECT_EQ(before.value != after.value, c.differs);
  }
}

TEST(Fingerprint, LinksAreFollowedOnceAndNamedByTheirTarget) {
  const TempDir dir;
  const std::string bundle = dir.file("x.lv2");
  bundle_make(bundle);
  // A loop back to the bundle, and a link that leads nowhere.
  ASSERT_EQ(::symlink(".", (bundle + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("missing.ttl", (bundle + "/dangling.ttl").c_str()), 0);
  const Fingerprint print = fingerprint_folder(bundle);
  ASSERT_TRUE(print.complete);
  EXPECT_EQ(fingerprint_names(print.value), (std::vector<std::string>{"dangling.ttl ->", "loop/", "manifest.ttl"}));
  // The dangling link's target appears: a change.
  file_write(bundle + "/missing.ttl", "");
  EXPECT_NE(fingerprint_folder(bundle).value, print.value);

  // A link to the bundle has the bundle's fingerprint.
  ASSERT_EQ(::symlink(bundle.c_str(), dir.file("alias.lv2").c_str()), 0);
  EXPECT_EQ(fingerprint_folder(dir.file("alias.lv2")).value, fingerprint_folder(bundle).value);
  EXPECT_FALSE(fingerprint_folder(dir.file("none.lv2")).complete);
}

TEST(Fingerprint, AFolderBeyondTheDepthLimitLeavesItIncomplete) {
  struct Case {
    int depth;  // folders between the bundle and its deepest file
    bool complete;
  };
  const Case cases[] = {
      {32, true},
      // A file there could change and the fingerprint would not tell.
      {33, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const TempDir dir;
    const std::string bundle = dir.file("x.lv2");
    bundle_make(bundle);
    std::string deep = bundle;
    for (int i = 0; i < c.depth; ++i) deep += "/d";
    dir.write(deep.substr(dir.path().string().size() + 1) + "/deep.ttl", "");
    EXPECT_EQ(fingerprint_folder(bundle).complete, c.complete);
  }
}

}  // namespace
