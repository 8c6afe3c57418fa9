#include "hostaudit/package_table.h"

#include <gtest/gtest.h>

#include <string>

#include "hostaudit/checks.h"

namespace {

using Family = DistroFamily;

TEST(PackageTableLookup, Lookups) {
  const struct {
    const char* entry;
    DistroFamily family;
    const char* expected;
  } cases[] = {
      {"libasound.so.2", Family::kDebianOlder, "libasound2"},
      {"libasound.so.2", Family::kDebianNewer, "libasound2t64"},
      {"libX11.so.6", Family::kSuse, "libX11-6"},
      {"libz.so.1", Family::kVoid, "zlib"},
      {"libxcb-cursor.so.0", Family::kNix, "xorg.xcbutilcursor"},
      {"libudev.so.1", Family::kGentoo, "virtual/libudev"},
      // Alternatives are looked up by the first one.
      {"libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0",
       Family::kFedora, "alsa-lib"},
      {"jackd|jackd2|pipewire", Family::kGentoo, "media-sound/jack2"},
      {"dbus-broker|dbus-daemon", Family::kAlpine, "dbus-broker"},
      {"libjack.so.0|libasound.so.2", Family::kDebianOlder,
       ""},                                           // only the first alternative is the key
      {"|libasound.so.2", Family::kDebianOlder, ""},  // empty key
      // Exact keys only.
      {"libx11.so.6", Family::kFedora, ""},
      {"libX11.so", Family::kFedora, ""},
      {"libudev.so.1.7", Family::kDebianOlder, ""},
      {" libudev.so.1", Family::kDebianOlder, ""},
      {"", Family::kDebianOlder, ""},
      {"libresolv.so.2", Family::kDebianOlder, ""},
      // No family, and numbers outside the enumeration.
      {"libX11.so.6", Family::kNone, ""},
      {"libX11.so.6", static_cast<Family>(-1), ""},
      {"libX11.so.6", static_cast<Family>(10), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(package_lookup(c.entry, c.family), c.expected)
        << c.entry << " / " << static_cast<int>(c.family);
}

TEST(PackageTable, ColumnsOfTheTwoDebianFamiliesDifferOnlyForAlsa) {
  // The exact row count has to be changed together with the table when a row is added or removed.
  ASSERT_EQ(package_table().size(), 41u);
  for (const auto& [key, packages] : package_table()) {
    // lookup_package answers an unknown key with an empty string, so an empty cell could not be
    // told from a missing row.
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
  for (int number = 1; number <= 9; ++number) {
    const auto family = static_cast<Family>(number);
    for (std::string_view entry : required_libraries)
      EXPECT_EQ(package_lookup(entry, family).empty(), entry == "libresolv.so.2")
          << entry << " / " << number;
    for (std::string_view entry : required_programs)
      EXPECT_FALSE(package_lookup(entry, family).empty()) << entry << " / " << number;
  }
}

}  // namespace
