#include "hostaudit/distribution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace {

DistroFamily family_of(const std::string& text) {
  std::istringstream in(text);
  return family_from_os_release(parse_os_release(in));
}

TEST(ParseOsRelease, TakesValuesAsWritten) {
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
    const OsRelease got = parse_os_release(in);
    EXPECT_EQ(got.id, c.expected.id) << c.what;
    EXPECT_EQ(got.id_like, c.expected.id_like) << c.what;
    EXPECT_EQ(got.version_id, c.expected.version_id) << c.what;
  }
}

TEST(FamilyFromOsRelease, Rules) {
  const struct {
    const char* text;
    DistroFamily expected;
  } cases[] = {
      // Release rule: thresholds compared in single precision.
      {"ID=ubuntu\nVERSION_ID=\"24.04\"\n", 2},
      {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", 1},
      {"ID=ubuntu\nVERSION_ID=24.03999999\n", 2},  // rounds to the float 24.04
      {"ID=ubuntu\nVERSION_ID=24.0399\n", 1},
      {"ID=ubuntu\nVERSION_ID=  24.10 LTS\n", 2},  // leading blanks, longest numeric prefix
      {"ID=pop\nVERSION_ID=22.04\n", 1},
      {"ID=pop\nVERSION_ID=24.04\n", 2},
      {"ID=linuxmint\nVERSION_ID=22\n", 2},
      {"ID=linuxmint\nVERSION_ID=21.99999999\n", 2},  // rounds to the float 22
      {"ID=linuxmint\nVERSION_ID=22.1 xia\n", 2},
      {"ID=linuxmint\nVERSION_ID=21.3\n", 1},
      {"ID=debian\nVERSION_ID=\"13\"\n", 2},
      {"ID=debian\nVERSION_ID=\"12\"\n", 1},
      {"ID=debian\n", 1},  // testing without VERSION_ID
      {"ID=debian\nVERSION_ID=trixie\n", 2},
      {"ID=debian\nVERSION_ID=sid\n", 2},
      {"ID=debian\nVERSION_ID=bookworm\n", 1},
      {"ID=debian\nVERSION_ID=trixie \n", 1},  // not exactly trixie
      {"ID=debian\nVERSION_ID=1e999\n", 1},    // out of range is no number
      {"ID=ubuntu-core\nVERSION_ID=24\n", 1},  // begins with ubuntu, is not ubuntu
      {"ID=debian\r\nVERSION_ID=13\r\n", 1},   // the carriage return stays in ID
      {"ID=elementary\nID_LIKE=ubuntu\nVERSION_ID=99\n", 1},
      {"ID=kali\nID_LIKE=debian\nVERSION_ID=sid\n", 2},
      // ID rules, in order.
      {"ID=fedora\nID_LIKE=arch\n", 3},
      {"ID=arch\n", 4},
      {"ID=manjaro-arm\n", 4},
      {"ID=cachyos\n", 4},
      {"ID=nixos\n", 5},
      {"ID=opensuse-tumbleweed\n", 6},
      {"ID=sles\n", 6},
      {"ID=rhel\n", 3},
      {"ID=centos\n", 3},
      {"ID=rocky\n", 3},
      {"ID=almalinux\n", 3},
      {"ID=gentoo\n", 7},
      {"ID=alpine", 8},
      {"ID=\"void\"\n", 9},
      {"ID=Debian\n", 0},             // letter case counts
      {"ID='debian'\n", 0},           // single quotes stay
      {" ID=debian\n", 0},            // blank before the key
      {"ID=fedora\nID=gentoo\n", 7},  // the later line wins
      // ID_LIKE rules, in order.
      {"ID=someos\nID_LIKE=\"rhel centos fedora\"\n", 3},
      {"ID=someos\nID_LIKE=archlinux\n", 4},
      {"ID=someos\nID_LIKE=\"opensuse suse\"\n", 6},
      {"ID=someos\nID_LIKE=\"suse arch\"\n", 6},
      {"ID=someos\nID_LIKE=\"arch fedora\"\n", 4},
      {"ID=someos\nID_LIKE=\"fedora debian\"\n", 1},
      {"ID=someos\nID_LIKE=gentoo\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(family_of(c.text), c.expected) << c.text;
}

namespace fs = std::filesystem;
constexpr fs::perms kExecutable = fs::perms::owner_all;
constexpr fs::perms kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

TEST(DetectDistribution, PackageManagersWithoutOsRelease) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // created executable below the root
    DistroFamily expected;
  } cases[] = {
      {"nothing", {}, 0},
      {"apt-get in /usr/bin", {"usr/bin/apt-get"}, 2},
      {"dnf in /bin", {"bin/dnf"}, 3},
      {"pacman", {"usr/bin/pacman"}, 4},
      {"zypper", {"usr/bin/zypper"}, 6},
      {"nix-env in /usr/bin", {"usr/bin/nix-env"}, 5},
      {"nix-env of the system profile", {"run/current-system/sw/bin/nix-env"}, 5},
      {"nix-env of the default profile", {"nix/var/nix/profiles/default/bin/nix-env"}, 5},
      {"emerge", {"bin/emerge"}, 7},
      {"apt-get comes before dnf", {"usr/bin/dnf", "bin/apt-get"}, 2},
      {"zypper comes before nix-env", {"usr/bin/nix-env", "usr/bin/zypper"}, 6},
      {"other programs only in the usual folders",
       {"usr/sbin/apt-get", "run/current-system/sw/bin/pacman", "usr/local/bin/dnf"},
       0},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const std::string& file : c.files) root.write(file, "#!/bin/sh\n", kExecutable);
    EXPECT_EQ(detect_distribution((root.path() / "etc/os-release").string(), root.path().string()),
              c.expected)
        << c.what;
  }
}

TEST(DetectDistribution, OsReleaseWinsOverPackageManagers) {
  TempDir root;
  root.write("usr/bin/apt-get", "#!/bin/sh\n", kExecutable);
  const std::string os_release = root.write("etc/os-release", "ID=gentoo\n");
  EXPECT_EQ(detect_distribution(os_release, root.path().string()), 7);
  // A readable file without a usable ID gives 0; the probe is only for a missing file.
  const std::string empty = root.write("etc/empty-release", "NAME=x\n");
  EXPECT_EQ(detect_distribution(empty, root.path().string()), 0);
}

TEST(HasExecutable, NeedsTheExecuteBit) {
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

TEST(InstallTemplate, PerFamily) {
  const struct {
    DistroFamily family;
    const char* expected;
  } cases[] = {
      {-1, ""},
      {0, ""},
      {1, "sudo apt install {}\n"},
      {2, "sudo apt install {}\n"},
      {3, "sudo yum install {}\n"},
      {4, "sudo pacman -S {}\n"},
      {5, "nix-shell -p {}\n"},
      {6, "sudo zypper install {}\n"},
      {7, "sudo emerge -av {}\n"},
      {8, "sudo apk add {}\n"},
      {9, "sudo xbps-install -S {}\n"},
      {10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(install_template(c.family), c.expected) << c.family;
}

}  // namespace
