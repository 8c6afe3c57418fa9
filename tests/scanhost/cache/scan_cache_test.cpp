// The cache file: its place, files that cannot be used, what is kept.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/cache/scan_cache.h"
#include "tests/scanhost/bundle_make.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ScanhostCacheFile, DefaultPlace) {
  EXPECT_EQ(cache_default_path("/x/cache", "/home/u"), "/x/cache/scanhost/cache.json");
  // A relative XDG_CACHE_HOME is not used; HOME is.
  EXPECT_EQ(cache_default_path("rel", "/home/u"), "/home/u/.cache/scanhost/cache.json");
  EXPECT_EQ(cache_default_path("", "/home/u"), "/home/u/.cache/scanhost/cache.json");
  EXPECT_EQ(cache_default_path(nullptr, "/home/u"), "/home/u/.cache/scanhost/cache.json");
  EXPECT_EQ(cache_default_path(nullptr, nullptr), "");
}

TEST(ScanhostCacheFile, FilesThatCannotBeUsed) {
  const TempDir dir;
  const nlohmann::ordered_json context = {{"scanner", "s"}};
  // Missing: an empty cache, nothing to say.
  CacheRead read = cache_read(dir.file("none.json"), context);
  EXPECT_EQ(read.problem, "");
  EXPECT_TRUE(read.entries.empty());
  // Too large to read (sparse, so the test writes nothing).
  const std::string large = dir.write("large.json", "");
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(kMaxCacheBytes) + 1), 0);
  EXPECT_EQ(cache_read(large, context).problem, "larger than 256 MiB");
  // A folder in its place.
  EXPECT_EQ(cache_read(dir.path().string(), context).problem, "cannot read it: Is a directory");
  // Nesting far beyond a cache's.
  const std::string deep = dir.write("deep.json", std::string(100, '[') + std::string(100, ']'));
  EXPECT_EQ(cache_read(deep, context).problem, "not JSON");
}

TEST(ScanhostCacheFile, KeepsPresentBundlesForItsContextOnly) {
  const TempDir dir;
  const std::string path = dir.file("sub/cache.json");
  const std::string kept = dir.file("kept.lv2"), gone = dir.file("gone.lv2");
  bundle_make(kept);
  bundle_make(gone);
  const nlohmann::ordered_json context = {{"scanner", "s"}};
  CacheEntry entry;
  entry.fingerprint = {{"path", "p"}};
  entry.kill_after = 65;
  std::map<std::string, std::optional<CacheEntry>> changes;
  for (const auto& bundle : {kept, gone, dir.file("odd\xFF.lv2")}) {
    entry.line = {{"bundle", bundle}, {"ending", "report"}, {"cached", false}};
    changes[bundle] = entry;
  }
  fs::remove_all(gone);
  ASSERT_EQ(cache_update(path, context, changes), "");
  // A removed bundle and a path that is not UTF-8 are not kept.
  const CacheRead read = cache_read(path, context);
  EXPECT_EQ(read.problem, "");
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries.at(kept).line, changes.at(kept)->line);
  EXPECT_EQ(read.entries.at(kept).fingerprint, entry.fingerprint);
  // Another scanner: every entry is stale, which is not a problem.
  const CacheRead other = cache_read(path, {{"scanner", "t"}});
  EXPECT_EQ(other.problem, "");
  EXPECT_TRUE(other.entries.empty());
  // Forgetting a bundle.
  ASSERT_EQ(cache_update(path, context, {{kept, std::nullopt}}), "");
  EXPECT_TRUE(cache_read(path, context).entries.empty());
}

TEST(ScanhostCacheFile, RemembersOnlyTheBundlesOwnEndings) {
  struct Case {
    const char* ending;
    bool kept;
  };
  const Case cases[] = {
      {"report", true},
      {"error-report", true},
      {"crash", true},
      {"killed", true},
      {"timeout", true},
      {"no-report", true},
      {"out-of-memory", true},
      {"report-too-large", true},  // the bundle's size
      // Not the bundle's doing.
      {"spawn-failed", false},
      {"socket-error", false},
      {"no-resources", false},  // the machine's limits
      {"interrupted", false},
      // Not known here: scanned again rather than trusted.
      {"something-new", false},
  };
  for (const auto& c : cases) {
    const auto ending = ending_from_name(c.ending);
    EXPECT_EQ(ending && cache_keeps_ending(*ending), c.kept) << c.ending;
  }
}

TEST(ScanhostCacheFile, RemembersCrashesOnlyBySignalsTheBundleCanCause) {
  struct Case {
    int signal;
    bool kept;
  };
  const Case cases[] = {
      // Faults that reading a bundle can bring about in the scanner.
      {SIGSEGV, true},
      {SIGBUS, true},
      {SIGABRT, true},
      {SIGFPE, true},
      {SIGILL, true},
      {SIGTRAP, true},
      {SIGSYS, true},
      // Sent from outside: the out-of-memory killer, a user, a shutdown.
      {SIGKILL, false},
      {SIGTERM, false},
      {SIGINT, false},
      {SIGHUP, false},
      {SIGRTMIN + 6, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_keeps_crash(c.signal), c.kept) << c.signal;
}

}  // namespace
