#include "hostaudit/package_table.h"

#include <gtest/gtest.h>

#include <string>

#include "hostaudit/checks.h"

namespace {

TEST(LookupPackage, Lookups) {
  const struct {
    const char* entry;
    DistroFamily family;
    const char* expected;
  } cases[] = {
      {"libasound.so.2", 1, "libasound2"},
      {"libasound.so.2", 2, "libasound2t64"},
      {"libX11.so.6", 6, "libX11-6"},
      {"libz.so.1", 9, "zlib"},
      {"libxcb-cursor.so.0", 5, "xorg.xcbutilcursor"},
      {"libudev.so.1", 7, "virtual/libudev"},
      // Alternatives are looked up by the first one.
      {"libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0", 3, "alsa-lib"},
      {"jackd|jackd2|pipewire", 7, "media-sound/jack2"},
      {"dbus-broker|dbus-daemon", 8, "dbus-broker"},
      {"libjack.so.0|libasound.so.2", 1, ""},  // only the first alternative is the key
      {"|libasound.so.2", 1, ""},              // empty key
      // Exact keys only.
      {"libx11.so.6", 3, ""},
      {"libX11.so", 3, ""},
      {"libudev.so.1.7", 1, ""},
      {" libudev.so.1", 1, ""},
      {"", 1, ""},
      {"libresolv.so.2", 1, ""},
      // Families outside 1..9.
      {"libX11.so.6", 0, ""},
      {"libX11.so.6", -1, ""},
      {"libX11.so.6", 10, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookup_package(c.entry, c.family), c.expected) << c.entry << " / " << c.family;
}

TEST(PackageTable, ColumnsOfTheTwoDebianFamiliesDifferOnlyForAlsa) {
  ASSERT_EQ(package_table().size(), 41u);
  for (const auto& [key, packages] : package_table()) {
    for (const std::string_view package : packages) EXPECT_FALSE(package.empty()) << key;
    if (key == "libasound.so.2")
      EXPECT_NE(packages[0], packages[1]);
    else
      EXPECT_EQ(packages[0], packages[1]) << key;
  }
}

// Every fixed entry the checks look for has a package on every family, except
// the one library without a row.
TEST(PackageTable, CoversTheFixedEntries) {
  for (int family = 1; family <= 9; ++family) {
    for (std::string_view entry : required_libraries)
      EXPECT_EQ(lookup_package(entry, family).empty(), entry == "libresolv.so.2")
          << entry << " / " << family;
    for (std::string_view entry : required_programs)
      EXPECT_FALSE(lookup_package(entry, family).empty()) << entry << " / " << family;
  }
}

}  // namespace
