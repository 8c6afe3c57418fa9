// The cache file: its place, files that cannot be used, what is kept.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/cache/cache_file.h"
#include "scanhost/cache/sqlite_db.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(CacheFile, DefaultPlace) {
  EXPECT_EQ(cache_default_path("/x/cache", "/home/u"), "/x/cache/scanhost/cache.sqlite");
  // A relative XDG_CACHE_HOME is not used; HOME is.
  EXPECT_EQ(cache_default_path("rel", "/home/u"), "/home/u/.cache/scanhost/cache.sqlite");
  EXPECT_EQ(cache_default_path("", "/home/u"), "/home/u/.cache/scanhost/cache.sqlite");
  EXPECT_EQ(cache_default_path(nullptr, "/home/u"), "/home/u/.cache/scanhost/cache.sqlite");
  EXPECT_EQ(cache_default_path(nullptr, nullptr), "");
}

TEST(CacheFile, FilesThatCannotBeUsed) {
  const TempDir dir;
  const std::string context = R"({"scanner":"s"})";
  // Missing: an empty cache, nothing to say.
  CacheRead read = cache_read(dir.file("none.json"), context);
  EXPECT_EQ(read.problem, "");
  EXPECT_TRUE(read.entries.empty());
  // Of any size: nothing past its header is read (sparse, so the test
  // writes nothing).
  const std::string large = dir.write("large.json", "");
  ASSERT_EQ(::truncate(large.c_str(), (off_t{256} << 20) + 1), 0);
  EXPECT_EQ(cache_read(large, context).problem, "not a scanhost cache");
  // A folder in its place.
  EXPECT_EQ(cache_read(dir.path().string(), context).problem, "cannot read it: Is a directory");
  // JSON, nested far beyond anything of ours.
  const std::string deep = dir.write("deep.json", std::string(100, '[') + std::string(100, ']'));
  EXPECT_EQ(cache_read(deep, context).problem, "not a scanhost cache");
}

// A cache of the JSON form that scanhost once kept is no cache of ours now:
// it is refused, never read into the database nor written over.
TEST(CacheFile, AJsonCacheIsNoCacheAndIsLeftAsItIs) {
  const TempDir dir;
  const std::string context = R"({"scanner":"s"})";
  const std::string text =
      R"({"format":"scanhost cache","version":2,"sets":[{"context":{"scanner":"s"},)"
      R"("bundles":[]}]})";
  const std::string path = dir.write("cache.json", text);
  const CacheRead read = cache_read(path, context);
  EXPECT_EQ(read.problem, "not a scanhost cache");
  EXPECT_TRUE(read.foreign);
  EXPECT_TRUE(read.entries.empty());
  CacheEntry entry;
  entry.ending = "report";
  EXPECT_EQ(cache_update({path, true, context, {{dir.file("a.lv2"), entry}}, {}, {}}),
            "not a scanhost cache; not written");
  EXPECT_EQ(file_read(path), text);
}

TEST(CacheFile, KeepsEntriesForTheirContextOnly) {
  const TempDir dir;
  const std::string path = dir.file("cache.sqlite");
  const std::string context = R"({"scanner":"s"})";
  CacheEntry entry;
  entry.fingerprint = std::string("p\0\x01", 3);
  entry.kill_after = 65;
  entry.ending = "report";
  entry.facts = std::string("f\0x", 3);
  CacheChanges changes;
  // A path that is not UTF-8 is kept by its exact bytes.
  const std::string a = dir.file("a.lv2"), odd = dir.file("odd\xFF.lv2");
  for (const auto& bundle : {a, odd}) {
    entry.line = nlohmann::ordered_json{{"bundle", bundle}, {"ending", "report"}}.dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    changes[bundle] = entry;
  }
  ASSERT_EQ(cache_update({path, false, context, changes, {}, {}}), "");
  CacheRead read = cache_read(path, context);
  EXPECT_EQ(read.problem, "");
  EXPECT_TRUE(read.most_recent);
  ASSERT_EQ(read.entries.size(), 2u);
  ASSERT_TRUE(read.lines);
  for (const auto& bundle : {a, odd}) {
    SCOPED_TRACE(bundle);
    // The line is read when asked for; the rest comes with the set.
    EXPECT_EQ(read.entries.at(bundle).line, "");
    CacheEntry whole = read.entries.at(bundle);
    whole.line = "left from before";
    ASSERT_EQ(read.lines->line(bundle, read.entries.at(bundle), whole.line, whole.facts),
              StoredLines::Read::kWhole);
    EXPECT_EQ(whole, *changes.at(bundle));
  }
  // Another scanner: every entry is stale, which is not a problem.
  const CacheRead other = cache_read(path, R"({"scanner":"t"})");
  EXPECT_EQ(other.problem, "");
  EXPECT_TRUE(other.entries.empty());
  // Forgetting a bundle.
  ASSERT_EQ(cache_update({path, false, context, {{a, std::nullopt}}, {}, {}}), "");
  read = cache_read(path, context);
  EXPECT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries.count(odd), 1u);
}

// A row whose bytes changed in any column is told from a whole one, while
// the other rows of its set read as they were written.
TEST(CacheFile, ARowChangedInAnyColumnIsDamaged) {
  const TempDir dir;
  const std::string path = dir.file("cache.sqlite");
  const std::string context = R"({"scanner":"s"})";
  const std::string changed = dir.file("changed.lv2"), other = dir.file("other.lv2");
  CacheEntry entry;
  entry.fingerprint = std::string("p\0\x01", 3);
  entry.kill_after = 65;
  entry.memory_limit = 1 << 20;
  entry.ending = "report";
  entry.line = R"({"bundle":"b","ending":"report","cached":true})";
  entry.facts = std::string("f\0x", 3);
  const char* changes[] = {
      "fingerprint=X'700002'",
      "kill_after=65.5",
      "memory_limit=1048577",
      "ending='crash'",
      "line=replace(line, 'report', 'rEport')",
      "facts=X'663078'",
      "sum=sum+1",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    fs::remove(path);
    ASSERT_EQ(cache_update({path, false, context, {{changed, entry}, {other, entry}}, {}, {}}), "");
    {
      SqliteDb db(path, SqliteOpen::kWrite);
      const std::string sql = std::string("UPDATE entries SET ") + change + " WHERE bundle=?";
      SqliteStatement update(db.get(), sql.c_str());
      update.bind_blob(1, changed);
      ASSERT_EQ(update.step(), SQLITE_DONE);
      ASSERT_EQ(sqlite3_changes(db.get()), 1);
    }
    CacheRead read = cache_read(path, context);
    ASSERT_EQ(read.problem, "");
    ASSERT_TRUE(read.lines);
    std::string line, facts;
    EXPECT_EQ(read.lines->line(changed, read.entries.at(changed), line, facts),
              StoredLines::Read::kDamaged);
    EXPECT_EQ(read.lines->line(other, read.entries.at(other), line, facts),
              StoredLines::Read::kWhole);
    EXPECT_EQ(line, entry.line);
    EXPECT_EQ(facts, entry.facts);
  }
}

}  // namespace
