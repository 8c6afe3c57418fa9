// The cache file: its place, files that cannot be used, what is kept.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/cache/scan_cache.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ScanhostCacheFile, DefaultPlace) {
  EXPECT_EQ(cache_default_path("/x/cache", "/home/u"), "/x/cache/scanhost/cache.sqlite");
  // A relative XDG_CACHE_HOME is not used; HOME is.
  EXPECT_EQ(cache_default_path("rel", "/home/u"), "/home/u/.cache/scanhost/cache.sqlite");
  EXPECT_EQ(cache_default_path("", "/home/u"), "/home/u/.cache/scanhost/cache.sqlite");
  EXPECT_EQ(cache_default_path(nullptr, "/home/u"), "/home/u/.cache/scanhost/cache.sqlite");
  EXPECT_EQ(cache_default_path(nullptr, nullptr), "");
}

TEST(ScanhostCacheFile, FilesThatCannotBeUsed) {
  const TempDir dir;
  const std::string context = R"({"scanner":"s"})";
  // Missing: an empty cache, nothing to say.
  CacheRead read = cache_read(dir.file("none.json"), context);
  EXPECT_EQ(read.problem, "");
  EXPECT_TRUE(read.entries.empty());
  // Too large to read (sparse, so the test writes nothing).
  const std::string large = dir.write("large.json", "");
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(kMaxCacheJsonBytes) + 1), 0);
  EXPECT_EQ(cache_read(large, context).problem, "larger than 256 MiB");
  // A folder in its place.
  EXPECT_EQ(cache_read(dir.path().string(), context).problem, "cannot read it: Is a directory");
  // Neither a database nor a JSON cache: nesting far beyond a cache's.
  const std::string deep = dir.write("deep.json", std::string(100, '[') + std::string(100, ']'));
  EXPECT_EQ(cache_read(deep, context).problem, "not a scanhost cache");
}

TEST(ScanhostCacheFile, KeepsEntriesForTheirContextOnly) {
  const TempDir dir;
  const std::string path = dir.file("cache.sqlite");
  const std::string context = R"({"scanner":"s"})";
  CacheEntry entry;
  entry.fingerprint = std::string("p\0\x01", 3);
  entry.kill_after = 65;
  entry.ending = "report";
  std::map<std::string, std::optional<CacheEntry>> changes;
  // A path that is not UTF-8 is kept by its exact bytes.
  const std::string a = dir.file("a.lv2"), odd = dir.file("odd\xFF.lv2");
  for (const auto& bundle : {a, odd}) {
    entry.line = nlohmann::ordered_json{{"bundle", bundle}, {"ending", "report"}}.dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    changes[bundle] = entry;
  }
  ASSERT_EQ(cache_update(path, context, changes), "");
  CacheRead read = cache_read(path, context);
  EXPECT_EQ(read.problem, "");
  EXPECT_TRUE(read.most_recent);
  ASSERT_EQ(read.entries.size(), 2u);
  ASSERT_TRUE(read.lines);
  for (const auto& bundle : {a, odd}) {
    SCOPED_TRACE(bundle);
    // The line is read when asked for; the rest comes with the set.
    EXPECT_EQ(read.entries.at(bundle).line, "");
    EXPECT_EQ(read.lines->line(bundle), changes.at(bundle)->line);
    CacheEntry whole = read.entries.at(bundle);
    whole.line = *read.lines->line(bundle);
    EXPECT_EQ(whole, *changes.at(bundle));
  }
  // Another scanner: every entry is stale, which is not a problem.
  const CacheRead other = cache_read(path, R"({"scanner":"t"})");
  EXPECT_EQ(other.problem, "");
  EXPECT_TRUE(other.entries.empty());
  // Forgetting a bundle.
  ASSERT_EQ(cache_update(path, context, {{a, std::nullopt}}), "");
  read = cache_read(path, context);
  EXPECT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries.count(odd), 1u);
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
