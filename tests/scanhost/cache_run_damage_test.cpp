// scanhost runs with a damaged cache, or killed while writing it: damage is
// reported, never printed, and rebuilt; a killed run leaves the cache whole.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/cache_run_support.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The bytes with a big-endian number written at `at`, as a database's header holds it.
std::string with_number_at(std::string bytes, std::size_t at, std::uint32_t number) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(number >> (24 - 8 * i));
  return bytes;
}

TEST(CacheRunDamage, ADamagedCacheIsReportedAndRebuilt) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  bundle_make(bed.bundle("two-plugins.lv2"));
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  const std::string whole = file_read(bed.cache_file());
  ASSERT_GT(whole.size(), 4u * 4096);
  // Pages after the first overwritten, as a failing disk or a stray write leaves them.
  std::string overwritten = whole;
  overwritten.replace(4096, 2 * 4096, 2 * 4096, 'x');

  // What is no scanhost cache is another's, even in scanhost's own place:
  // the run is refused, as with --cache, and the file keeps its bytes.
  for (const std::string& content :
       {std::string("garbage"), std::string(R"({"something":"else"})"),
        // Another program's database: another application number in the header.
        with_number_at(whole, 68, 0x12345678)}) {
    SCOPED_TRACE(content.substr(0, 20));
    file_write(bed.cache_file(), content);
    const ProcessResult r = bed.run({"-q"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + bed.cache_file() + ": not a scanhost cache; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bed.calls(), Names{});
    EXPECT_EQ(file_read(bed.cache_file()), content);
  }

  struct Case {
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      // Ours, of a later version.
      {with_number_at(whole, 60, 99), "format version 99, not 5"},
      // Ours, of an earlier version, whose lines were kept without their facts.
      {with_number_at(whole, 60, 1), "format version 1, not 5"},
      // Ours, of a version that remembered no search for specification bundles.
      {with_number_at(whole, 60, 2), "format version 2, not 5"},
      // Ours, of a version whose rows had no sums.
      {with_number_at(whole, 60, 3), "format version 3, not 5"},
      // Ours, of the version before, whose facts held no host's refusals.
      {with_number_at(whole, 60, 4), "format version 4, not 5"},
      {overwritten, "a damaged database"},
      {whole.substr(0, 2 * 4096), "a damaged database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    file_write(bed.cache_file(), c.content);
    const ProcessResult r = bed.run({"-q"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err,
              "scanhost: cache " + bed.cache_file() + ": " + c.reason + "; scanning again\n");
    EXPECT_EQ(lines_by_name(r.out).size(), 2u);
    EXPECT_EQ(bed.calls(), (Names{"report.lv2", "two-plugins.lv2"}));
    // Rebuilt: the next run scans nothing.
    const ProcessResult again = bed.run({"-q"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(count_cached(lines_by_name(again.out)), 2u);
    EXPECT_EQ(bed.calls(), Names{});
  }
}

// The line without what differs from scan to scan: its time, and the
// request's number and token that its report echoes.
json without_scan_marks(const std::string& line) {
  json value = json::parse(line);
  value.erase("seconds");
  if (value.at("report").is_object()) {
    value["report"].erase("Request");
    value["report"].erase("Token");
  }
  return value;
}

// Bytes of stored rows changed inside the file, as a stray write or a
// failing disk leaves them: the database's own check finds nothing wrong.
TEST(CacheRunDamage, ADamagedEntryIsNeverPrintedAndItsBundleIsScannedAgain) {
  enum class Which { kFirst, kLast, kAll };
  struct Case {
    const char* why;
    std::string from, to;
    Which which;
    std::string told;
  };
  const Case cases[] = {
      {"a line that is no longer JSON", "\"loads\":true", "\"loads\":fals", Which::kFirst,
       "1 damaged entry"},
      {"a line that reads, with a word changed", "executable stack", "executable stalk",
       Which::kFirst, "1 damaged entry"},
      // The facts come after the line in the row; the summary counts by them.
      {"the facts beside a whole line", "executable stack", "executable stalk", Which::kLast,
       "1 damaged entry"},
      {"two lines", "\"name\":\"Stand-in\"", "\"name\":\"Stand-ix\"", Which::kAll,
       "2 damaged entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CacheBed bed;
    bundle_make(bed.bundle("warned.lv2"));
    bundle_make(bed.bundle("report.lv2"));
    let_files_age();
    const ProcessResult cold = bed.run({"-q"});
    ASSERT_EQ(cold.exit_status, 0) << cold.err;
    const auto fresh = lines_by_name(cold.out);
    ASSERT_EQ(fresh.size(), 2u);
    bed.calls();

    std::string bytes = file_read(bed.cache_file());
    std::size_t changed = 0;
    for (std::size_t at = c.which == Which::kLast ? bytes.rfind(c.from) : bytes.find(c.from);
         at != std::string::npos; at = bytes.find(c.from, at + 1)) {
      bytes.replace(at, c.from.size(), c.to);
      ++changed;
      if (c.which != Which::kAll) break;
    }
    ASSERT_EQ(changed, c.which == Which::kAll ? 2u : 1u);
    file_write(bed.cache_file(), bytes);
    ASSERT_EQ(db_query(bed.cache_file(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    const ProcessResult r = bed.run({"-q"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "scanhost: cache " + bed.cache_file() + ": " + c.told + "; scanning again\n");
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(c.to)));
    const auto lines = lines_by_name(r.out);
    ASSERT_EQ(lines.size(), 2u);
    const Names rescanned = bed.calls();
    EXPECT_EQ(rescanned.size(), c.which == Which::kAll ? 2u : 1u);
    for (const auto& [name, line] : lines) {
      // Scanned again, a line is the fresh one; served, the remembered one.
      const bool cached = json::parse(line).at("cached");
      EXPECT_EQ(cached, rescanned.count(name) == 0) << name;
      const std::string expected = cached ? with_cached_true(fresh.at(name)) : fresh.at(name);
      EXPECT_EQ(without_scan_marks(line), without_scan_marks(expected)) << name;
    }
    // The rescanned rows took the place of the damaged ones.
    const ProcessResult again = bed.run({"-q"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(count_cached(lines_by_name(again.out)), 2u);
    EXPECT_EQ(bed.calls(), Names{});
  }
}

// A run held in its first fsync by the preload library, once the file
// `mark` exists, so that the test can kill it there.
EnvChanges held_env(const CacheBed& bed, const std::string& mark) {
  EnvChanges held = bed.env();
  held["LD_PRELOAD"] = FSYNC_HOLD_PATH;
  held["FSYNC_HOLD_MARK"] = mark;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime would insist on being loaded first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  held["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
  return held;
}

// Waits until the file exists.
bool appears(const std::string& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(CacheRunDamage, ARunKilledWhileWritingLeavesNoTemporaryFileForLong) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  const std::string folder = bed.cache_file().substr(0, bed.cache_file().rfind('/'));
  const TempDir marks;
  // The first write makes a new database under a temporary name; held
  // there, with the temporary file written, the run is killed.
  ChildProcess run(
      {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q", bed.bundles()},
      held_env(bed, marks.file("held")));
  ASSERT_TRUE(appears(marks.file("held")));
  const std::vector<std::string> names = folder_names(folder);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "cache.sqlite.lock");
  EXPECT_EQ(names[1], "cache.sqlite.tmp." + std::to_string(run.pid()) + ".0");
  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  EXPECT_EQ(run.wait(std::chrono::seconds(10)).signal, SIGKILL);
  // The next write removes it; a name of the same form whose writer still
  // runs (this test) is another run's file, and one not of that form is
  // nobody's business.
  const std::string live = folder + "/cache.sqlite.tmp." + std::to_string(::getpid()) + ".0";
  file_write(live, "");
  file_write(folder + "/cache.sqlite.tmp.x", "");
  bundle_make(bed.bundle("two-plugins.lv2"));
  let_files_age();
  const ProcessResult r = bed.run({"-q"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(folder_names(folder),
            (std::vector<std::string>{"cache.sqlite", "cache.sqlite.lock",
                                      "cache.sqlite.tmp." + std::to_string(::getpid()) + ".0",
                                      "cache.sqlite.tmp.x"}));
  EXPECT_EQ(bed.cached_bundles(), (Names{"report.lv2", "two-plugins.lv2"}));
}

TEST(CacheRunDamage, ARunKilledWhileUpdatingLeavesTheCacheWhole) {
  CacheBed bed;
  for (const char* name : {"report.1.lv2", "report.2.lv2"}) bundle_make(bed.bundle(name));
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  // A change to write, held while the database file itself is written.
  bundle_make(bed.bundle("report.3.lv2"));
  let_files_age();
  const TempDir marks;
  ChildProcess run(
      {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q", bed.bundles()},
      held_env(bed, marks.file("held")));
  ASSERT_TRUE(appears(marks.file("held")));
  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  EXPECT_EQ(run.wait(std::chrono::seconds(10)).signal, SIGKILL);
  bed.calls();
  // Usable without a word, with the earlier entries; the change is there
  // or scanned again, never half of it.
  const ProcessResult r = bed.run({"-q"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = lines_by_name(r.out);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines.at("report.1.lv2")).at("cached"), true);
  EXPECT_EQ(json::parse(lines.at("report.2.lv2")).at("cached"), true);
  const auto scanned = bed.calls();
  EXPECT_TRUE(scanned.empty() || scanned == Names{"report.3.lv2"});
  EXPECT_EQ(bed.cached_bundles(), (Names{"report.1.lv2", "report.2.lv2", "report.3.lv2"}));
}

TEST(CacheRunDamage, ARunWritesBackWhatItServedWhenTheFileWasCutMeanwhile) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  bundle_make(bed.bundle("slow-report.lv2"));
  let_files_age();
  // report.lv2 comes from the cache; while slow-report.lv2 is scanned,
  // another program empties the file.
  ChildProcess run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q", bed.bundles()}, bed.env());
  ASSERT_TRUE(run.wait_output("\"cached\":true", std::chrono::seconds(10)));
  file_write(bed.cache_file(), "");
  const ProcessResult r = run.wait(std::chrono::seconds(20));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(count_cached(lines_by_name(r.out)), 1u);
  EXPECT_EQ(bed.calls(), Names{"slow-report.lv2"});
  EXPECT_EQ(bed.cached_bundles(), (Names{"report.lv2", "slow-report.lv2"}));
}

}  // namespace
