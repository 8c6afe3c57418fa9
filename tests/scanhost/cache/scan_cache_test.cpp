// The cache file: its place, files that cannot be used, what is kept.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/cache/scan_cache.h"
#include "scanhost/cache/sqlite_db.h"
#include "scanhost/lines/line_facts.h"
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
  entry.facts = std::string("f\0x", 3);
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
    CacheEntry whole = read.entries.at(bundle);
    whole.line = "left from before";
    ASSERT_EQ(read.lines->line(bundle, read.entries.at(bundle), whole.line, whole.facts),
              CacheLines::Read::whole);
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

// A row whose bytes changed in any column is told from a whole one, while
// the other rows of its set read as they were written.
TEST(ScanhostCacheFile, ARowChangedInAnyColumnIsDamaged) {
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
    ASSERT_EQ(cache_update(path, context, {{changed, entry}, {other, entry}}), "");
    {
      SqliteDb db(path, SqliteOpen::write);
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
              CacheLines::Read::damaged);
    EXPECT_EQ(read.lines->line(other, read.entries.at(other), line, facts),
              CacheLines::Read::whole);
    EXPECT_EQ(line, entry.line);
    EXPECT_EQ(facts, entry.facts);
  }
}

// What a later run prints from the cache is the line as it was printed,
// byte for byte, but for "cached"; its facts are those of that line.
TEST(ScanhostCacheFile, AStoredLineIsTheFreshLineMarkedCached) {
  const auto fresh = [](const std::string& bundle, Ending ending) {
    ScanLine line;
    line.bundle = bundle;
    line.ending = ending;
    line.exit_status = 0;
    line.seconds = 0.1234567;  // printed rounded
    line.report = nullptr;
    return line;
  };
  std::vector<ScanLine> lines;
  // A report with numbers, escapes and text of every kind.
  ScanLine report = fresh("/l/a.lv2", Ending::kReport);
  report.report = nlohmann::ordered_json::parse(
      R"({"Bundle":"/l/a.lv2","Request":7,"Token":"t","Plugins":[{"uri":"urn:a",
          "name":"\u00c4\"q\"\u0001","ratio":0.1,"big":18446744073709551615,"neg":-3,
          "exp":1e300,"ports":[]}],"z":{}})");
  report.problems = {"error: x"};
  report.warnings = {"plug-in urn:a: needs an executable stack"};
  lines.push_back(report);
  // A crash, its signal by name and messages that are not UTF-8.
  ScanLine crash = fresh("/l/c.lv2", Ending::kCrash);
  crash.exit_status.reset();
  crash.signal = SIGSEGV;
  crash.stderr_text = "bad \xff\xfe bytes\n";
  crash.problems = {"error: \xc3"};
  lines.push_back(crash);
  // A bundle path that is not UTF-8, which the line also gives exactly.
  lines.push_back(fresh("/l/odd\xff.lv2", Ending::kNoReport));
  for (const ScanLine& line : lines) {
    SCOPED_TRACE(line.bundle);
    CacheEntry entry;
    ASSERT_TRUE(cache_entry_line_set(entry, line));
    std::string printed = scan_line_text(line);
    const std::string fresh_flag = "\"cached\":false";
    const auto at = printed.find(fresh_flag);
    ASSERT_NE(at, std::string::npos);
    printed.replace(at, fresh_flag.size(), "\"cached\":true");
    EXPECT_EQ(entry.line, printed);
    const auto facts = line_facts_decode(entry.facts);
    ASSERT_TRUE(facts);
    ScanLine read_back = *cache_line_read(printed);
    read_back.bundle = line.bundle;
    EXPECT_TRUE(*facts == line_facts_of(read_back));
  }
  // A report nested deeper than a line is read back is not kept.
  ScanLine deep = fresh("/l/deep.lv2", Ending::kReport);
  deep.report = nlohmann::ordered_json::parse(std::string(40, '[') + std::string(40, ']'));
  CacheEntry entry;
  EXPECT_FALSE(cache_entry_line_set(entry, deep));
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
