// What the summary tells beyond the lines, from planted records: the
// audit's table before the naming rule, the system family's own install
// command, and owners only of the bundles that need them.
#include "scanhost/lines/summary_fixes.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

Unloadable missing_library(const std::string& bundle, const std::string& library) {
  Unloadable item;
  item.uri = item.plugin_uri = "urn:" + library;
  item.bundle = bundle;
  item.missing = MissingPart{library, std::nullopt};
  return item;
}

TEST(ScanhostSummaryFixes, WhatToInstallByTheSystemsFamily) {
  const TempDir records;
  records.write("lists/deb_main_binary-amd64_Packages", "Package: libbs2b0\n\nPackage: libv4l2-0\n");
  records.write("debian", "ID=debian\nVERSION_ID=12\n");
  records.write("fedora", "ID=fedora\nVERSION_ID=39\n");
  const struct {
    const char* os_release;
    const char* library;
    InstallHint hint;
  } cases[] = {
      // the audit's table knows the name the rule would miss
      {"debian", "libv4l2.so.0", {"libv4l-0", false, "sudo apt install libv4l-0"}},
      {"debian", "libbs2b.so.0", {"libbs2b0", true, "sudo apt install libbs2b0"}},
      {"debian", "libnowhere.so.3", {"", false, ""}},
      // another family: its own column and command, and no Debian naming
      {"fedora", "libv4l2.so.0", {"libv4l", false, "sudo yum install libv4l"}},
      {"fedora", "libbs2b.so.0", {"", false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os_release) + " " + c.library);
    RunSummary summary;
    summary.unloadable.push_back(missing_library("/usr/lib/lv2/x.lv2", c.library));
    FixPlaces places;
    places.dpkg = records.file("no-dpkg");
    places.apt_lists = records.file("lists");
    places.os_release = records.file(c.os_release);
    places.root = records.path().string();
    summary_fixes_find(summary, {}, places);
    ASSERT_EQ(summary.install.count(c.library), 1u);
    const InstallHint& hint = summary.install.at(c.library);
    EXPECT_EQ(hint.package, c.hint.package);
    EXPECT_EQ(hint.likely, c.hint.likely);
    EXPECT_EQ(hint.command, c.hint.command);
    EXPECT_TRUE(summary.owners.empty());  // no dpkg records: nothing known
    EXPECT_FALSE(summary.glibc.empty());
  }
}

TEST(ScanhostSummaryFixes, OwnersOfTheBundlesThatCannotLoadAndOfThoseListed) {
  const TempDir records;
  records.write("dpkg/info/swh-lv2.list", "/usr/lib/lv2/mbeq-swh.lv2/manifest.ttl\n");
  records.write("dpkg/status", "Package: swh-lv2\nStatus: install ok installed\nVersion: 1.0\n");
  RunSummary summary;
  Unloadable item;
  item.uri = item.plugin_uri = "urn:mbeq";
  item.bundle = "/usr/lib/lv2/mbeq-swh.lv2";
  item.detail = "undefined symbol: fftwf_execute";
  summary.unloadable.push_back(item);
  FixPlaces places;
  places.dpkg = records.file("dpkg");
  places.apt_lists = records.file("lists");
  summary_fixes_find(summary, {"/home/u/.lv2/x.lv2"}, places);
  EXPECT_EQ(summary.owners.size(), 2u);
  EXPECT_EQ(summary.owners.at("/usr/lib/lv2/mbeq-swh.lv2").package, "swh-lv2");
  EXPECT_EQ(summary.owners.at("/usr/lib/lv2/mbeq-swh.lv2").version, "1.0");
  EXPECT_EQ(summary.owners.at("/home/u/.lv2/x.lv2").package, "");
  EXPECT_TRUE(summary.install.empty());  // nothing missing
}

}  // namespace
