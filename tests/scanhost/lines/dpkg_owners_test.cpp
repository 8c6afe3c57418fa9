// Which package installed a bundle, from a planted dpkg folder and from the
// machine's own.
#include "scanhost/lines/dpkg_owners.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

constexpr char kStatus[] =
    "Package: swh-lv2\n"
    "Status: install ok installed\n"
    "Architecture: amd64\n"
    "Version: 1.0.16-3\n"
    "\n"
    "Package: libfoo\n"
    "Status: deinstall ok config-files\n"
    "Version: 2.0-1\n"
    "\n"
    "Package: libbar\n"
    "Status: install ok half-installed\n"
    "Version: 3.0-1\n"
    "\n"
    "Package: libbaz\n"
    "Architecture: amd64\n"
    "Status: install ok installed\n"
    "Version: 4.0-1\n"
    "\n"
    "Package: libbaz\n"
    "Architecture: i386\n"
    "Status: install ok installed\n"
    "Version: 4.0-2";  // the last stanza, without a line feed

TEST(DpkgOwners, TheVersionOfEachInstalledPackage) {
  EXPECT_EQ(dpkg_versions(kStatus, {"swh-lv2", "libfoo", "libbar", "libbaz", "absent"}),
            (std::map<std::string, std::string>{{"swh-lv2", "1.0.16-3"}, {"libbaz", "4.0-1"}}));
}

TEST(DpkgOwners, APackageOwnsTheBundleWhoseManifestItLists) {
  const TempDir dpkg;
  const TempDir bundles;
  const std::string real = bundles.file("real.lv2"), link = bundles.file("link.lv2");
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, link);
  dpkg.write("status", kStatus);
  dpkg.write("info/swh-lv2.list",
             "/.\n/usr/lib/lv2\n/usr/lib/lv2/mbeq-swh.lv2\n/usr/lib/lv2/mbeq-swh.lv2/manifest.ttl\n"
             "/usr/lib/lv2/mbeq-swh.lv2/plugin-linux.so");
  // A package that lists the bundle's folder only owns nothing.
  dpkg.write("info/lv2-folders.list", "/usr/lib/lv2\n/usr/lib/lv2/mbeq-swh.lv2\n/opt/hand.lv2\n");
  dpkg.write("info/libbaz:amd64.list", real + "/manifest.ttl\n");
  dpkg.write("info/libbaz:amd64.md5sums", "/opt/hand.lv2/manifest.ttl\n");  // not a list
  const auto owners = dpkg_owners(
      dpkg.path().string(), {"/usr/lib/lv2/mbeq-swh.lv2", "/opt/hand.lv2", link, "/usr/lib/lv2"});
  const struct {
    std::string bundle, package, version;
  } cases[] = {
      {"/usr/lib/lv2/mbeq-swh.lv2", "swh-lv2", "1.0.16-3"},
      {"/opt/hand.lv2", "", ""},
      // through its real path; the architecture is not part of the name
      {link, "libbaz", "4.0-1"},
      {"/usr/lib/lv2", "", ""},
  };
  EXPECT_EQ(owners.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    ASSERT_EQ(owners.count(c.bundle), 1u);
    EXPECT_EQ(owners.at(c.bundle).package, c.package);
    EXPECT_EQ(owners.at(c.bundle).version, c.version);
  }
}

// Without dpkg's records nothing is known, and nothing is said to be
// installed by hand.
TEST(DpkgOwners, NoRecordsTellNothing) {
  const TempDir empty;
  EXPECT_TRUE(dpkg_owners(empty.path().string(), {"/opt/hand.lv2"}).empty());
  empty.write("info/readme.txt", "");
  EXPECT_TRUE(dpkg_owners(empty.path().string(), {"/opt/hand.lv2"}).empty());
  EXPECT_TRUE(dpkg_owners(empty.file("absent"), {"/opt/hand.lv2"}).empty());
}

// The machine's own records name the package of an installed bundle, at
// the version that dpkg-query gives.
TEST(DpkgOwners, TheInstalledSwhBundleIsSwhLv2s) {
  FILE* query = ::popen("dpkg-query -W -f '${Version}' swh-lv2", "r");
  ASSERT_NE(query, nullptr);
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, query);
  ASSERT_EQ(::pclose(query), 0) << "swh-lv2 is installed by the test packages";
  const auto owners =
      dpkg_owners(kDpkgFolder, {"/usr/lib/lv2/mbeq-swh.lv2", "/tmp/not-installed.lv2"});
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners.at("/usr/lib/lv2/mbeq-swh.lv2").package, "swh-lv2");
  EXPECT_EQ(owners.at("/usr/lib/lv2/mbeq-swh.lv2").version, std::string(buffer, n));
  EXPECT_EQ(owners.at("/tmp/not-installed.lv2").package, "");
}

}  // namespace
