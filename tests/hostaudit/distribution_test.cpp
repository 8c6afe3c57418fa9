#include "hostaudit/distribution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using Family = DistroFamily;

// Runs parser and family rules together, so a wrong result in the Rules table can come from either
// step; TakesValuesAsWritten checks the parser alone and helps tell them apart.
DistroFamily family_of(const std::string& text) {
  std::istringstream in(text);
  return family_from_os_release(os_release_parse(in));
}

TEST(DistributionParseOsRelease, TakesValuesAsWritten) {
  const struct {
    const char* what;
    std::string text;
    OsRelease expected;
  } cases[] = {
      {"double quotes removed wherever they stand",
       "ID=\"debian\"\nID_LIKE=\"ubu\"ntu\"\nVERSION_ID=\"13\"\n",
       {"debian", "ubuntu", "13"}},
      {"single quotes, blanks and backslashes kept",
       "ID='arch'\nID_LIKE= a\\ b \n",
       {"'arch'", " a\\ b ", ""}},
      {"carriage return kept", "ID=debian\r\nVERSION_ID=13\r\n", {"debian\r", "", "13\r"}},
      {"later line replaces earlier", "ID=fedora\nID=debian\nID=\n", {"", "", ""}},
      {"keys matched exactly", " ID=debian\nid=debian\nID =debian\nVERSION_ID_X=1\n", {"", "", ""}},
      {"ID_LIKE and VERSION_ID not taken for ID",
       "ID_LIKE=arch\nVERSION_ID=7\n",
       {"", "arch", "7"}},
      {"last line without a line feed", "NAME=x\nID=alpine", {"alpine", "", ""}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    const OsRelease got = os_release_parse(in);
    EXPECT_EQ(got.id, c.expected.id) << c.what;
    EXPECT_EQ(got.id_like, c.expected.id_like) << c.what;
    EXPECT_EQ(got.version_id, c.expected.version_id) << c.what;
  }
}

TEST(DistributionFamilyFromOsRelease, Rules) {
  const struct {
    const char* text;
    DistroFamily expected;
  } cases[] = {
      // Release rule: thresholds compared in single precision.
      {"ID=ubuntu\nVERSION_ID=\"24.04\"\n", Family::kDebianNewer},
      {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", Family::kDebianOlder},
      {"ID=ubuntu\nVERSION_ID=24.03999999\n", Family::kDebianNewer},  // rounds to the float 24.04
      {"ID=ubuntu\nVERSION_ID=24.0399\n", Family::kDebianOlder},
      {"ID=ubuntu\nVERSION_ID=  24.10 LTS\n",
       Family::kDebianNewer},  // leading blanks, longest numeric prefix
      {"ID=pop\nVERSION_ID=22.04\n", Family::kDebianOlder},
      {"ID=pop\nVERSION_ID=24.04\n", Family::kDebianNewer},
      {"ID=linuxmint\nVERSION_ID=22\n", Family::kDebianNewer},
      {"ID=linuxmint\nVERSION_ID=21.99999999\n", Family::kDebianNewer},  // rounds to the float 22
      {"ID=linuxmint\nVERSION_ID=22.1 xia\n", Family::kDebianNewer},
      {"ID=linuxmint\nVERSION_ID=21.3\n", Family::kDebianOlder},
      {"ID=debian\nVERSION_ID=\"13\"\n", Family::kDebianNewer},
      {"ID=debian\nVERSION_ID=\"12\"\n", Family::kDebianOlder},
      {"ID=debian\n", Family::kDebianOlder},  // testing without VERSION_ID
      {"ID=debian\nVERSION_ID=trixie\n", Family::kDebianNewer},
      {"ID=debian\nVERSION_ID=sid\n", Family::kDebianNewer},
      {"ID=debian\nVERSION_ID=bookworm\n", Family::kDebianOlder},
      {"ID=debian\nVERSION_ID=trixie \n", Family::kDebianOlder},  // not exactly trixie
      {"ID=debian\nVERSION_ID=1e999\n", Family::kDebianOlder},    // out of range is no number
      {"ID=ubuntu-core\nVERSION_ID=24\n",
       Family::kDebianOlder},  // begins with ubuntu, is not ubuntu
      {"ID=debian\r\nVERSION_ID=13\r\n", Family::kDebianOlder},  // the carriage return stays in ID
      {"ID=elementary\nID_LIKE=ubuntu\nVERSION_ID=99\n", Family::kDebianOlder},
      {"ID=kali\nID_LIKE=debian\nVERSION_ID=sid\n", Family::kDebianNewer},
      // ID rules, in order.
      {"ID=fedora\nID_LIKE=arch\n", Family::kFedora},
      {"ID=arch\n", Family::kArch},
      {"ID=manjaro-arm\n", Family::kArch},
      {"ID=cachyos\n", Family::kArch},
      {"ID=nixos\n", Family::kNix},
      {"ID=opensuse-tumbleweed\n", Family::kSuse},
      {"ID=sles\n", Family::kSuse},
      {"ID=rhel\n", Family::kFedora},
      {"ID=centos\n", Family::kFedora},
      {"ID=rocky\n", Family::kFedora},
      {"ID=almalinux\n", Family::kFedora},
      {"ID=gentoo\n", Family::kGentoo},
      {"ID=alpine", Family::kAlpine},
      {"ID=\"void\"\n", Family::kVoid},
      {"ID=Debian\n", Family::kNone},               // letter case counts
      {"ID='debian'\n", Family::kNone},             // single quotes stay
      {" ID=debian\n", Family::kNone},              // blank before the key
      {"ID=fedora\nID=gentoo\n", Family::kGentoo},  // the later line wins
      // ID_LIKE rules, in order.
      {"ID=someos\nID_LIKE=\"rhel centos fedora\"\n", Family::kFedora},
      {"ID=someos\nID_LIKE=archlinux\n", Family::kArch},
      {"ID=someos\nID_LIKE=\"opensuse suse\"\n", Family::kSuse},
      {"ID=someos\nID_LIKE=\"suse arch\"\n", Family::kSuse},
      {"ID=someos\nID_LIKE=\"arch fedora\"\n", Family::kArch},
      {"ID=someos\nID_LIKE=\"fedora debian\"\n", Family::kDebianOlder},
      {"ID=someos\nID_LIKE=gentoo\n", Family::kNone},
      {"", Family::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(family_of(c.text), c.expected) << c.text;
}

namespace fs = std::filesystem;
constexpr fs::perms kExecutable = fs::perms::owner_all;
// Grants no execute bit to owner, group or others, because root passes an execute check as soon as
// any one of them is set.
constexpr fs::perms kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

TEST(DistributionDetect, PackageManagersWithoutOsRelease) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // created executable below the root
    DistroFamily expected;
  } cases[] = {
      {"nothing", {}, Family::kNone},
      {"apt-get in /usr/bin", {"usr/bin/apt-get"}, Family::kDebianNewer},
      {"dnf in /bin", {"bin/dnf"}, Family::kFedora},
      {"pacman", {"usr/bin/pacman"}, Family::kArch},
      {"zypper", {"usr/bin/zypper"}, Family::kSuse},
      {"nix-env in /usr/bin", {"usr/bin/nix-env"}, Family::kNix},
      {"nix-env of the system profile", {"run/current-system/sw/bin/nix-env"}, Family::kNix},
      {"nix-env of the default profile",
       {"nix/var/nix/profiles/default/bin/nix-env"},
       Family::kNix},
      {"emerge", {"bin/emerge"}, Family::kGentoo},
      {"apt-get comes before dnf", {"usr/bin/dnf", "bin/apt-get"}, Family::kDebianNewer},
      {"zypper comes before nix-env", {"usr/bin/nix-env", "usr/bin/zypper"}, Family::kSuse},
      {"other programs only in the usual folders",
       {"usr/sbin/apt-get", "run/current-system/sw/bin/pacman", "usr/local/bin/dnf"},
       Family::kNone},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const std::string& file : c.files) root.write(file, "#!/bin/sh\n", kExecutable);
    EXPECT_EQ(detect_distribution((root.path() / "etc/os-release").string(), root.path().string()),
              c.expected)
        << c.what;
  }
}

TEST(DistributionDetect, OsReleaseWinsOverPackageManagers) {
  TempDir root;
  root.write("usr/bin/apt-get", "#!/bin/sh\n", kExecutable);
  const std::string os_release = root.write("etc/os-release", "ID=gentoo\n");
  EXPECT_EQ(detect_distribution(os_release, root.path().string()), Family::kGentoo);
  // A readable file without a usable ID gives no family; the probe is only for a missing file.
  const std::string empty = root.write("etc/empty-release", "NAME=x\n");
  EXPECT_EQ(detect_distribution(empty, root.path().string()), Family::kNone);
}

// What is not a regular file is never read: a FIFO would wait for a writer,
// /dev/zero would never end. A long file is read only so far.
TEST(DistributionDetect, OnlyTheStartOfARegularOsReleaseIsRead) {
  TempDir root;
  root.write("usr/bin/pacman", "#!/bin/sh\n", kExecutable);
  std::filesystem::create_directories(root.path() / "etc");
  const std::string fifo = root.file("etc/fifo-release");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string far_id = std::string(70 * 1024, '\n') + "ID=gentoo\n";
  const struct {
    const char* what;
    std::string path;
    DistroFamily expected;
  } cases[] = {
      {"a FIFO", fifo, Family::kArch},
      {"an endless device", "/dev/zero", Family::kArch},
      {"a folder", root.file("etc"), Family::kArch},
      {"a key past 64 KiB", root.write("etc/long-release", far_id), Family::kNone},
      {"a key just before it",
       root.write("etc/near-release", std::string(60 * 1024, '\n') + "ID=gentoo\n"),
       Family::kGentoo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_distribution(c.path, root.path().string()), c.expected) << c.what;
}

TEST(DistributionHasExecutable, NeedsTheExecuteBit) {
  TempDir root;
  root.write("usr/bin/runs", "#!/bin/sh\n", kExecutable);
  root.write("bin/old", "#!/bin/sh\n", kExecutable);
  root.write("usr/bin/plain", "#!/bin/sh\n", kNotExecutable);
  root.write("run/current-system/sw/bin/dnf", "#!/bin/sh\n", kExecutable);
  const std::string base = root.path().string() + "/";  // a trailing slash is fine
  EXPECT_TRUE(has_executable("runs", base));
  EXPECT_TRUE(has_executable("old", base));     // /bin/ after /usr/bin/
  EXPECT_FALSE(has_executable("plain", base));  // no execute bit, even for root
  EXPECT_FALSE(has_executable("dnf", base));    // the Nix folders are only for nix-env
  EXPECT_FALSE(has_executable("absent", base));
}

TEST(DistributionInstallTemplate, PerFamily) {
  const struct {
    DistroFamily family;
    const char* expected;
  } cases[] = {
      {static_cast<Family>(-1), ""},
      {Family::kNone, ""},
      {Family::kDebianOlder, "sudo apt install {}\n"},
      {Family::kDebianNewer, "sudo apt install {}\n"},
      {Family::kFedora, "sudo yum install {}\n"},
      {Family::kArch, "sudo pacman -S {}\n"},
      {Family::kNix, "nix-shell -p {}\n"},
      {Family::kSuse, "sudo zypper install {}\n"},
      {Family::kGentoo, "sudo emerge -av {}\n"},
      {Family::kAlpine, "sudo apk add {}\n"},
      {Family::kVoid, "sudo xbps-install -S {}\n"},
      {static_cast<Family>(10), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(install_template(c.family), c.expected) << static_cast<int>(c.family);
}

}  // namespace
