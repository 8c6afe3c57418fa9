// The parts of scanhost's cache on their own: bundle fingerprints, the cache
// file's place, reading a file that cannot be used, and what is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/scanhost/bundle_make.h"
#include "scanhost/cache_session.h"
#include "scanhost/fingerprint.h"
#include "scanhost/options.h"
#include "scanhost/scan_cache.h"
#include "scanhost/scan_ending.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ScanhostFingerprint, EveryChangeUnderTheFolderIsSeen) {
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
    EXPECT_EQ(before.value != after.value, c.differs) << after.value.dump();
  }
}

TEST(ScanhostFingerprint, LinksAreFollowedOnceAndNamedByTheirTarget) {
  const TempDir dir;
  const std::string bundle = dir.file("x.lv2");
  bundle_make(bundle);
  // A loop back to the bundle, and a link that leads nowhere.
  ASSERT_EQ(::symlink(".", (bundle + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("missing.ttl", (bundle + "/dangling.ttl").c_str()), 0);
  const Fingerprint print = fingerprint_folder(bundle);
  ASSERT_TRUE(print.complete);
  std::vector<std::string> names;
  for (const auto& file : print.value.at("files")) names.push_back(file.at(0));
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.ttl ->", "loop/", "manifest.ttl"}));
  // The dangling link's target appears: a change.
  file_write(bundle + "/missing.ttl", "");
  EXPECT_NE(fingerprint_folder(bundle).value, print.value);

  // A link to the bundle has the bundle's fingerprint.
  ASSERT_EQ(::symlink(bundle.c_str(), dir.file("alias.lv2").c_str()), 0);
  EXPECT_EQ(fingerprint_folder(dir.file("alias.lv2")).value, fingerprint_folder(bundle).value);
  EXPECT_FALSE(fingerprint_folder(dir.file("none.lv2")).complete);
}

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
      // Not the bundle's doing.
      {"spawn-failed", false},
      {"socket-error", false},
      {"interrupted", false},
      // Not known here: scanned again rather than trusted.
      {"something-new", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_keeps_ending(c.ending), c.kept) << c.ending;
}

TEST(ScanhostCacheSession, FailuresThatALimitCausedAreRetriedUnderALooserOne) {
  const TempDir dir;
  const std::string bundle = dir.file("x.lv2");
  bundle_make(bundle);
  const std::string path = dir.file("cache.json");
  const CacheContext context = {{{"scanner", "s"}}, false};
  struct Case {
    const char* ending;
    double kill_after;
    std::uint64_t memory_limit;
    bool reused;
  };
  const Case cases[] = {
      // Remembered below under 10 s and 64 MiB.
      {"killed", 10, 0, true},
      {"killed", 5, 0, true},
      {"killed", 20, 0, false},
      {"out-of-memory", 65, 64 << 20, true},
      {"out-of-memory", 65, 32 << 20, true},
      {"out-of-memory", 65, 128 << 20, false},
      {"out-of-memory", 65, 0, false},  // no limit at all
      // A crash does not depend on either.
      {"crash", 20, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + " " + std::to_string(c.kill_after) + " " +
                 std::to_string(c.memory_limit));
    CacheEntry entry;
    entry.fingerprint = fingerprint_folder(bundle).value;
    entry.kill_after = 10;
    entry.memory_limit = 64 << 20;
    entry.line = {{"bundle", bundle}, {"ending", c.ending}, {"cached", false}};
    ASSERT_EQ(cache_update(path, context.value, {{bundle, entry}}), "");
    CacheSession session(path, context, CacheChoices{false, false, c.kill_after, c.memory_limit});
    ASSERT_EQ(session.open(), "");
    const CachePlan plan = session.plan({bundle});
    EXPECT_EQ(plan.cached_lines.size(), c.reused ? 1u : 0u);
    EXPECT_EQ(plan.to_scan.size(), c.reused ? 0u : 1u);
  }
}

TEST(ScanhostOptions, CacheChoices) {
  struct Case {
    std::vector<const char*> args;
    std::string cache;
    bool no_cache, rescan, retry_failed;
    std::string error;
  };
  const Case cases[] = {
      {{}, "", false, false, false, ""},
      {{"--cache", "/c.json", "--rescan", "--retry-failed"}, "/c.json", false, true, true, ""},
      {{"--cache=c.json"}, "c.json", false, false, false, ""},
      {{"--no-cache"}, "", true, false, false, ""},
      {{"--cache="}, "", false, false, false, "option '--cache' needs a file"},
      {{"--no-cache", "--cache", "c"},
       "c",
       true,
       false,
       false,
       "options '--cache' and '--no-cache' exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "scanhost");
    const Options o = options_parse(static_cast<int>(args.size()), args.data());
    EXPECT_EQ(o.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.cache, c.cache);
    EXPECT_EQ(o.no_cache, c.no_cache);
    EXPECT_EQ(o.rescan, c.rescan);
    EXPECT_EQ(o.retry_failed, c.retry_failed);
  }
}

TEST(ScanhostEnding, NamesReadBack) {
  for (const Ending ending :
       {Ending::report, Ending::error_report, Ending::timeout, Ending::socket_error,
        Ending::no_report, Ending::crash, Ending::killed, Ending::spawn_failed}) {
    const auto back = ending_from_name(ending_name(ending));
    ASSERT_TRUE(back.has_value()) << ending_name(ending);
    EXPECT_EQ(*back, ending);
  }
  EXPECT_FALSE(ending_from_name("unknown").has_value());
  EXPECT_FALSE(ending_from_name("").has_value());
}

}  // namespace
