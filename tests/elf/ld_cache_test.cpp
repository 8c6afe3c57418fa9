#include "elf/ld_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/elf/loader_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The system's own listing of its cache, `ldconfig -p`: name and path of each entry.
Pairs ldconfig_listing() {
  const ProcessResult run = process_run({"/sbin/ldconfig", "-p"});
  Pairs pairs;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Entry lines start with a tab, which the heading lacks. "\tlibm.so.6 (libc6) =>
    // /lib/libm.so.6" yields "libm.so.6" and "/lib/libm.so.6".
    if (line.empty() || line[0] != '\t') continue;
    const std::size_t space = line.find(" (");
    const std::size_t arrow = line.find(" => ");
    if (space == std::string::npos || arrow == std::string::npos) continue;
    pairs.emplace_back(line.substr(1, space - 1), line.substr(arrow + 4));
  }
  return pairs;
}

TEST(LdCache, ReadsTheSystemCacheAsLdconfigListsIt) {
  const std::optional<LdCache> cache = ld_cache_read("/etc/ld.so.cache");
  ASSERT_TRUE(cache.has_value());
  Pairs read;
  for (const LdCacheEntry& entry : cache->entries) read.emplace_back(entry.name, entry.path);
  const Pairs listed = ldconfig_listing();
  // Without this, a failed ldconfig run and an empty cache would compare equal and pass.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(read, listed);
}

// Writes the low bytes first and grows the image with zeros when the field lies past its end,
// which lets the extension be appended simply by writing there.
void put(std::string& image, std::size_t at, std::uint64_t value, int width) {
  if (image.size() < at + width) image.resize(at + width, '\0');
  for (int i = 0; i < width; ++i) image[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

constexpr std::int32_t kX8664 = 0x0303;
// Marks an entry whose low bits index the subfolder names: kHwcaps | 1 below means the second
// name, x86-64-v2.
constexpr std::uint64_t kHwcaps = std::uint64_t{1} << 62;

TEST(LdCache, LookupTakesTheBestHwcapsEntryElseThePlainOne) {
  const std::string image = ld_cache_image(
      {
          {kX8664, "libx.so", "/v3/libx.so", kHwcaps | 0},
          {kX8664, "libx.so", "/v2/libx.so", kHwcaps | 1},
          {kX8664, "libx.so", "/plain/libx.so", 0},
          {0x0003, "liby.so", "/i386/liby.so", 0},  // another machine's entry
          {kX8664, "liby.so", "/legacy/liby.so", 2},  // a legacy hardware entry
          {kX8664, "liby.so", "/plain/liby.so", 0},
      },
      {"x86-64-v3", "x86-64-v2"});
  std::string problem;
  const std::optional<LdCache> cache = ld_cache_parse(image, problem);
  ASSERT_TRUE(cache.has_value()) << problem;
  using Subdirs = std::vector<std::string>;
  const struct {
    const char* name;
    Subdirs subdirs;
    std::optional<std::string> path;
  } cases[] = {
      {"libx.so", {"x86-64-v3", "x86-64-v2"}, "/v3/libx.so"},  // the best of two
      {"libx.so", {"x86-64-v2"}, "/v2/libx.so"},               // only v2 on this CPU
      {"libx.so", {}, "/plain/libx.so"},                       // no hwcaps at all
      {"liby.so", {"x86-64-v2"}, "/plain/liby.so"},            // other kinds skipped
      {"libz.so", {"x86-64-v2"}, std::nullopt},                // not in the cache
  };
  for (const auto& c : cases) EXPECT_EQ(ld_cache_lookup(*cache, c.name, c.subdirs), c.path) << c.name;
}

TEST(LdCache, DamagedImagesAreRefusedWithAReason) {
  const std::string good = ld_cache_image({{kX8664, "libx.so", "/x", 0}}, {});
  std::string many = good;
  put(many, 20, 1000000, 4);
  std::string crowded = good;
  put(crowded, 20, 100001, 4);
  crowded.resize(48 + 24 * 100001, '\0');
  std::string string_beyond = good;
  put(string_beyond, 48 + 4, good.size() + 10, 4);
  const struct {
    const char* what;
    std::string image;
    std::string problem;
  } cases[] = {
      {"other magic", "ld.so-1.7.0" + std::string(60, '\0'),
       "not a cache of the format glibc-ld.so.cache1.1"},
      {"header cut", good.substr(0, 30), "not a cache of the format glibc-ld.so.cache1.1"},
      {"more entries than bytes", many, "cache entries lie beyond the end of the file"},
      {"key past the end", string_beyond, "cache key lies beyond the end of the file"},
      // more entries than any system's cache, all there
      {"crowded", crowded, "too many cache entries"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(ld_cache_parse(c.image, problem).has_value()) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

}  // namespace
