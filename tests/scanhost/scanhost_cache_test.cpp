// scanhost's cache against stand-in scanners that log their calls: unchanged
// bundles are not scanned again and their lines come back as printed,
// changes of every kind are seen, failures are remembered, a damaged cache
// is rebuilt, and two runs at once keep each other's entries.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"
#include "tests/support/posix_locks.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// File times within this of a run are not trusted by the cache, so fixtures
// must be older than that before a run whose results are to be kept.
void let_files_age() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

std::string base_name(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// Runs a query on the cache database, read-only, and returns the first
// column of every row.
std::vector<std::string> db_query(const std::string& file, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  int code;
  while (statement && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
    rows.emplace_back(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// A folder of stand-in bundles, a cache home and a log of scanner calls.
class CacheBed {
 public:
  CacheBed() { ::mkdir(bundles().c_str(), 0755); }

  std::string bundles() const { return dir_.file("bundles"); }
  std::string bundle(const std::string& name) const { return bundles() + "/" + name; }
  std::string cache_file() const { return dir_.file("xdg/scanhost/cache.sqlite"); }

  ProcessResult run(std::vector<std::string> args, const std::vector<std::string>& paths = {}) {
    args.insert(args.begin(), {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH});
    if (paths.empty()) {
      args.push_back(bundles());
    } else {
      args.insert(args.end(), paths.begin(), paths.end());
    }
    return process_run(args, env());
  }

  EnvChanges env() const {
    return {{"BUNDLESCOUT_SPECS", ""},
            {"STANDIN_LOG", dir_.file("calls.log")},
            {"XDG_CACHE_HOME", dir_.file("xdg")}};
  }

  // The bundles the scanner was called for since the last call, by name.
  std::set<std::string> calls() {
    std::set<std::string> names;
    std::istringstream in(file_exists(dir_.file("calls.log")) ? file_read(dir_.file("calls.log"))
                                                              : "");
    std::string line;
    while (std::getline(in, line)) names.insert(base_name(line));
    ::unlink(dir_.file("calls.log").c_str());
    return names;
  }

  // The bundles that the cache's most recently used set holds, by name.
  std::set<std::string> cached_bundles() const {
    std::set<std::string> names;
    for (const auto& bundle :
         db_query(cache_file(),
                  "SELECT bundle FROM entries WHERE set_id ="
                  " (SELECT id FROM sets ORDER BY used DESC LIMIT 1)")) {
      names.insert(base_name(bundle));
    }
    return names;
  }

 private:
  TempDir dir_;
};

// The lines by bundle name, as printed; a line that is not JSON fails.
std::map<std::string, std::string> lines_by_name(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    try {
      lines[base_name(json::parse(line).at("bundle"))] = line;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a line: " << line << " (" << e.what() << ")";
    }
  }
  return lines;
}

std::size_t count_cached(const std::map<std::string, std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const auto& line) { return json::parse(line.second).at("cached"); });
}

std::string with_cached_true(std::string line) {
  const std::string fresh = "\"cached\":false", cached = "\"cached\":true";
  const auto at = line.find(fresh);
  if (at != std::string::npos) line.replace(at, fresh.size(), cached);
  return line;
}

using Names = std::set<std::string>;

TEST(ScanhostCache, ScansOnlyWhatChangedAndRemembersFailures) {
  CacheBed bed;
  const Names all = {"report.a.lv2", "report.b.lv2",     "report.c.lv2",
                     "segv.lv2",     "error-report.lv2", "two-plugins.lv2"};
  for (const auto& name : all) bundle_make(bed.bundle(name));
  file_write(bed.bundle("report.b.lv2/data.ttl"), "# data\n");
  file_write(bed.bundle("report.c.lv2/data.ttl"), "# data\n");
  let_files_age();

  struct Step {
    const char* why;
    std::vector<std::string> args;
    Names scanned;
    std::size_t cached;
  };
  const Step steps[] = {
      {"cold: every bundle is scanned", {}, all, 0},
      {"warm: none is", {}, {}, 6},
      // The crashed bundle alone is started again.
      {"--retry-failed", {"--retry-failed"}, {"segv.lv2"}, 5},
      {"--rescan", {"--rescan"}, all, 0},
      {"--no-cache neither reads nor writes", {"--no-cache"}, all, 0},
      {"warm again", {}, {}, 6},
  };
  // The lines of the last scans that the cache took.
  std::map<std::string, std::string> remembered;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    const std::string cache_before =
        file_exists(bed.cache_file()) ? file_read(bed.cache_file()) : "";
    std::vector<std::string> args = step.args;
    args.push_back("-q");
    const ProcessResult r = bed.run(args);
    // The stand-in that crashes is a failure also when it is remembered.
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_by_name(r.out);
    EXPECT_EQ(lines.size(), all.size());
    EXPECT_EQ(bed.calls(), step.scanned);
    EXPECT_EQ(count_cached(lines), step.cached);
    const bool no_cache = step.args == std::vector<std::string>{"--no-cache"};
    // A cached line is the earlier line, byte for byte, but for "cached".
    for (const auto& [name, line] : lines) {
      const bool cached = json::parse(line).at("cached");
      if (cached) {
        EXPECT_EQ(line, with_cached_true(remembered.at(name))) << name;
      } else if (!no_cache) {
        remembered[name] = line;
      }
    }
    if (no_cache) {
      EXPECT_EQ(file_read(bed.cache_file()), cache_before);
    }
    if (step.args.empty() && step.cached == all.size()) {
      // The remembered crash, as it was.
      const json segv = json::parse(lines.at("segv.lv2"));
      EXPECT_EQ(segv.at("ending"), "crash");
      EXPECT_EQ(segv.at("signal"), "SIGSEGV");
    }
  }

  // The summary counts cached bundles apart.
  const ProcessResult summary = bed.run({});
  EXPECT_THAT(summary.err, ::testing::HasSubstr("scanhost: 6 bundles in "));
  EXPECT_THAT(summary.err,
              ::testing::HasSubstr("scanhost: 6 from the cache (1 remembered failure)\n"));
  EXPECT_THAT(summary.err, ::testing::HasSubstr("scanhost: failed: 1 crash\n"));
  // The remembered failure is named as such, with the way to start it again.
  EXPECT_THAT(summary.err, ::testing::HasSubstr("scanhost:   a remembered failure is not started "
                                                "again while its bundle is unchanged; "
                                                "--retry-failed starts it\n"));
  EXPECT_THAT(summary.err, ::testing::HasSubstr(": crash (remembered): SIGSEGV"));
  bed.calls();

  // One change of each kind.
  file_write(bed.bundle("report.a.lv2/manifest.ttl"), "# one byte more\n");
  file_write(bed.bundle("report.b.lv2/more.ttl"), "");
  {
    // Replaced by a copy with the same size and modification time: the
    // inode and the change time tell.
    const std::string data = bed.bundle("report.c.lv2/data.ttl");
    struct stat st;
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    fs::copy_file(data, data + ".new");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (data + ".new").c_str(), times, 0), 0);
    fs::rename(data + ".new", data);
  }
  fs::remove_all(bed.bundle("two-plugins.lv2"));
  bundle_make(bed.bundle("report.new.lv2"));

  const ProcessResult r = bed.run({"-q"});
  const auto lines = lines_by_name(r.out);
  EXPECT_EQ(bed.calls(), (Names{"report.a.lv2", "report.b.lv2", "report.c.lv2", "report.new.lv2"}));
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(count_cached(lines), 2u);
  // The removed bundle is gone from the cache; entries taken just after a
  // change are not kept, so the changed bundles are not there yet.
  EXPECT_EQ(bed.cached_bundles(), (Names{"segv.lv2", "error-report.lv2"}));
}

// The bytes with a big-endian number written at `at`, as a database's header holds it.
std::string with_number_at(std::string bytes, std::size_t at, std::uint32_t number) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(number >> (24 - 8 * i));
  return bytes;
}

TEST(ScanhostCache, ADamagedCacheIsReportedAndRebuilt) {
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
TEST(ScanhostCache, ADamagedEntryIsNeverPrintedAndItsBundleIsScannedAgain) {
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

TEST(ScanhostCache, InterruptedScansAreNotRememberedAndKillsHoldForTheirLimit) {
  CacheBed bed;
  bundle_make(bed.bundle("hang.lv2"));
  let_files_age();
  {
    ChildProcess run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q",
                      bed.bundle("hang.lv2")},
                     bed.env());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bed.calls().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.terminate();
    const ProcessResult r = run.wait(std::chrono::seconds(10));
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(lines_by_name(r.out).size(), 1u);
  }
  struct Step {
    const char* why;
    const char* kill_after;
    Names scanned;
  };
  const Step steps[] = {
      {"the interrupted scan is not remembered", "0.5", {"hang.lv2"}},
      {"the kill is", "0.5", {}},
      {"but not under a longer limit", "1", {"hang.lv2"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    const ProcessResult r = bed.run({"-q", "--kill-after", step.kill_after});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(bed.calls(), step.scanned);
    const auto lines = lines_by_name(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines.at("hang.lv2")).at("ending"), "killed");
  }
}

TEST(ScanhostCache, TwoRunsAtOnceKeepEachOthersEntries) {
  CacheBed bed;
  std::vector<std::string> first, second;
  for (const char* name : {"report.1.lv2", "report.2.lv2", "report.3.lv2"}) {
    bundle_make(bed.bundle(name));
    first.push_back(bed.bundle(name));
  }
  for (const char* name : {"report.4.lv2", "report.5.lv2", "two-plugins.6.lv2"}) {
    bundle_make(bed.bundle(name));
    second.push_back(bed.bundle(name));
  }
  let_files_age();
  // Both read the empty cache, scan their own bundles and the shared one,
  // and write at about the same time.
  first.push_back(bed.bundle("report.4.lv2"));
  std::vector<std::string> args = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                   STANDIN_PATH, "-q"};
  auto a_args = args, b_args = args;
  a_args.insert(a_args.end(), first.begin(), first.end());
  b_args.insert(b_args.end(), second.begin(), second.end());
  ChildProcess a(a_args, bed.env()), b(b_args, bed.env());
  const ProcessResult ra = a.wait(std::chrono::seconds(30)), rb = b.wait(std::chrono::seconds(30));
  EXPECT_EQ(ra.exit_status, 0) << ra.err;
  EXPECT_EQ(rb.exit_status, 0) << rb.err;
  const auto a_lines = lines_by_name(ra.out), b_lines = lines_by_name(rb.out);
  EXPECT_EQ(a_lines.size(), 4u);
  EXPECT_EQ(b_lines.size(), 3u);
  for (const auto& lines : {a_lines, b_lines}) {
    for (const auto& [name, line] : lines) {
      EXPECT_EQ(json::parse(line).at("ending"), "report") << line;
    }
  }
  bed.calls();
  // The cache is whole and holds every bundle of both runs.
  EXPECT_EQ(bed.cached_bundles().size(), 6u);
  const ProcessResult all = bed.run({"-q"});
  EXPECT_EQ(count_cached(lines_by_name(all.out)), 6u);
  EXPECT_EQ(bed.calls(), Names{});
}

TEST(ScanhostCache, EightRunsAtOnceKeepEveryEntry) {
  CacheBed bed;
  constexpr int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    for (int i = 0; i < 3; ++i) {
      bundle_make(bed.bundle("report." + std::to_string(run) + "." + std::to_string(i) + ".lv2"));
    }
  }
  let_files_age();
  // Each run its own three bundles, started together.
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> args = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                     STANDIN_PATH, "-q"};
    for (int i = 0; i < 3; ++i) {
      args.push_back(bed.bundle("report." + std::to_string(run) + "." + std::to_string(i) + ".lv2"));
    }
    runs.push_back(std::make_unique<ChildProcess>(args, bed.env()));
  }
  for (auto& run : runs) {
    const ProcessResult r = run->wait(std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_by_name(r.out).size(), 3u);
  }
  bed.calls();
  EXPECT_EQ(bed.cached_bundles().size(), 3u * kRuns);
  const ProcessResult all = bed.run({"-q"});
  EXPECT_EQ(count_cached(lines_by_name(all.out)), 3u * kRuns);
  EXPECT_EQ(bed.calls(), Names{});
}

// The command, to be run as the user nobody (65534).
std::vector<std::string> as_nobody(std::vector<std::string> args) {
  args.insert(args.begin(),
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return args;
}

// Runs the command as the user nobody.
ProcessResult run_as_nobody(std::vector<std::string> args, const EnvChanges& env = {}) {
  return process_run(as_nobody(std::move(args)), env);
}

TEST(ScanhostCache, AnotherUsersCacheIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
  // A folder that every user may write, as /tmp is, and a bundle all may read.
  const TempDir shared, readable;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(::chmod(readable.path().c_str(), 0755), 0);
  const std::string bundle = readable.file("report.lv2");
  bundle_make(bundle);
  let_files_age();
  const std::string cache = shared.file("c.sqlite");
  const std::vector<std::string> run = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                        STANDIN_PATH, "-q", "--cache", cache, bundle};
  // nobody writes a cache there, which it could fill with anything.
  const ProcessResult theirs = run_as_nobody(run);
  ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
  ASSERT_TRUE(fs::exists(cache));
  const ProcessResult refused = process_run(run);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err,
            "scanhost: cache " + cache + ": owned by another user (uid 65534); refused\n");
  EXPECT_EQ(refused.out, "");

  // A cache of this user's, beside which nobody puts a log of its own.
  const std::string mine = shared.file("mine.sqlite");
  std::vector<std::string> own = run;
  own[own.size() - 2] = mine;
  ASSERT_EQ(process_run(own).exit_status, 0);
  ASSERT_EQ(run_as_nobody({"/usr/bin/touch", mine + "-wal"}).exit_status, 0);
  const ProcessResult planted = process_run(own);
  EXPECT_EQ(planted.exit_status, 2);
  EXPECT_EQ(planted.err, "scanhost: cache " + mine + ": its log " +
                             fs::canonical(shared.path()).string() +
                             "/mine.sqlite-wal is owned by another user (uid 65534); refused\n");
}

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScanhostCache, RefusesWhatIsNoCacheBeforeWritingAnything) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  file_write(bed.bundle("report.lv2/manifest.ttl"),
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n");
  // A private folder holds what the cache is pointed at.
  const TempDir place;
  ASSERT_EQ(::chmod(place.path().c_str(), 0700), 0);
  const std::string at = place.file("cache.json");

  struct Case {
    const char* why;
    std::function<bool(const std::string& path)> make;  // false: cannot be made here
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {"a bundle's manifest", [&](const std::string&) { return true; },
       bed.bundle("report.lv2/manifest.ttl"), "not a scanhost cache"},
      {"a text that is no JSON",
       [](const std::string& p) {
         file_write(p, "cache\n");
         return true;
       },
       at, "not a scanhost cache"},
      // The form scanhost kept its cache in before the database.
      {"a JSON cache",
       [](const std::string& p) {
         file_write(p, R"({"format":"scanhost cache","version":2,"sets":[]})");
         return true;
       },
       at, "not a scanhost cache"},
      {"JSON of another program",
       [](const std::string& p) {
         file_write(p, R"({"format":"other"})");
         return true;
       },
       at, "not a scanhost cache"},
      // Told by its first bytes, whatever its size (sparse: nothing written).
      {"a file over 256 MiB",
       [](const std::string& p) {
         file_write(p, "");
         return ::truncate(p.c_str(), (256 << 20) + 1) == 0;
       },
       at, "not a scanhost cache"},
      // As /dev/null is: replacing it would break the system.
      {"a character device",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       at, "not a regular file"},
      // Opened for reading, it would wait for a writer for ever.
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, at,
       "not a regular file"},
      // A bundle folder given for the file: no FOLDER.lock appears beside it.
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, at,
       "a folder"},
      {"a folder, with a slash", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
       at + "/", "a folder"},
      // In a shared folder another user would choose where the lock goes.
      {"a link at the lock",
       [&](const std::string& p) {
         return ::symlink(place.file("elsewhere").c_str(), (p + ".lock").c_str()) == 0;
       },
       at,
       "its lock " + fs::canonical(place.path()).string() + "/cache.json.lock is a symbolic link"},
      // Others could have written anything into it.
      {"a file others may write",
       [](const std::string& p) {
         file_write(p, "");
         return ::chmod(p.c_str(), 0666) == 0;
       },
       at, "writable by group or others"},
      {"a lock others may write",
       [](const std::string& p) {
         file_write(p + ".lock", "");
         return ::chmod((p + ".lock").c_str(), 0620) == 0;
       },
       at,
       "its lock " + fs::canonical(place.path()).string() +
           "/cache.json.lock is writable by group or others"},
      // SQLite would apply a log it finds beside the database.
      {"a log that is a link",
       [&](const std::string& p) {
         return ::symlink(place.file("elsewhere").c_str(), (p + "-wal").c_str()) == 0;
       },
       at,
       "its log " + fs::canonical(place.path()).string() + "/cache.json-wal is a symbolic link"},
      {"a link that leads nowhere",
       [&](const std::string& p) {
         return ::symlink(place.file("elsewhere").c_str(), p.c_str()) == 0;
       },
       at, "a symbolic link that leads nowhere"},
      {"a folder that does not exist", [](const std::string&) { return true; },
       place.file("none/cache.json"),
       "cannot use its folder " + place.file("none") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* suffix : {"", ".lock", "-wal"}) fs::remove_all(at + suffix);
    if (!c.make(at)) {
      ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
      continue;
    }
    const auto before = folder_names(place.path());
    const std::string manifest = file_read(bed.bundle("report.lv2/manifest.ttl"));
    struct stat st_before {};
    ::lstat(at.c_str(), &st_before);
    ChildProcess run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q",
                      "--cache", c.path, bed.bundle("report.lv2")},
                     bed.env());
    const ProcessResult r = run.wait(std::chrono::seconds(20));
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + c.path + ": " + c.problem + "; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bed.calls(), Names{});
    // Nothing made, nothing replaced.
    EXPECT_EQ(folder_names(place.path()), before);
    EXPECT_EQ(file_read(bed.bundle("report.lv2/manifest.ttl")), manifest);
    struct stat st_after {};
    ::lstat(at.c_str(), &st_after);
    EXPECT_EQ(st_after.st_mode, st_before.st_mode);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
    EXPECT_EQ(st_after.st_rdev, st_before.st_rdev);
  }
}

// Every file and folder under `top` (links not followed) with what it holds:
// its bytes, where a link points, or that it is a folder.
std::map<std::string, std::string> tree_bytes(const fs::path& top) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string relative = fs::relative(entry.path(), top).string();
    if (entry.is_symlink()) {
      tree[relative] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "folder";
    } else {
      tree[relative] = file_read(entry.path().string());
    }
  }
  return tree;
}

// Another program's database, with a table and a row of its own.
void database_make(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE thesis(chapter TEXT); INSERT INTO thesis VALUES('one')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// The cache file in its default place is never reached through a link:
// wherever the link leads (a text, another program's database, even a
// scanhost cache, or nowhere), the run is refused before it writes anything,
// and what the link leads to keeps its bytes. (--cache follows a link that
// the user gave, see below.)
TEST(ScanhostCache, TheDefaultPlaceFollowsNoLinkAtTheCacheFile) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  const std::string folder = bed.cache_file().substr(0, bed.cache_file().rfind('/'));
  const TempDir elsewhere;
  elsewhere.write("thesis.txt", "Chapter 1\nIt was a dark and stormy night.\n");
  database_make(elsewhere.file("other.sqlite"));
  fs::copy_file(bed.cache_file(), elsewhere.file("scanhost.sqlite"));
  for (const char* name : {"thesis.txt", "other.sqlite", "scanhost.sqlite", "missing"}) {
    SCOPED_TRACE(name);
    fs::remove(bed.cache_file());
    ASSERT_EQ(::symlink(elsewhere.file(name).c_str(), bed.cache_file().c_str()), 0);
    const auto before = tree_bytes(elsewhere.path());
    const auto beside = folder_names(folder);
    const ProcessResult r = bed.run({"-q"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + bed.cache_file() +
                         ": a symbolic link, which is not followed; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bed.calls(), Names{});
    EXPECT_EQ(tree_bytes(elsewhere.path()), before);
    EXPECT_EQ(folder_names(folder), beside);
    EXPECT_TRUE(fs::is_symlink(bed.cache_file()));
  }
}

// Nothing that another user made on the default path is followed, by root
// neither: a run with another user's XDG_CACHE_HOME or HOME, or whose path
// passes a link of another user's, is refused before it writes anything,
// and root's files that the links lead to keep their bytes.
TEST(ScanhostCache, WhatAnotherUserPlantsOnTheDefaultPathIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
  // Root's files that another user may name but not write: a text, and
  // another program's database where a cache would lie.
  const TempDir targets;
  ASSERT_EQ(::mkdir(targets.file("scanhost").c_str(), 0755), 0);
  targets.write("thesis.txt", "Chapter 1\nIt was a dark and stormy night.\n",
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  database_make(targets.file("scanhost/cache.sqlite"));
  ASSERT_EQ(::chmod(targets.file("scanhost/cache.sqlite").c_str(), 0640), 0);
  // A folder that every user may write, as /tmp is, and a bundle all may read.
  const TempDir shared, readable, logs;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(::chmod(readable.path().c_str(), 0755), 0);
  const std::string bundle = readable.file("report.lv2");
  bundle_make(bundle);
  let_files_age();
  const std::string real_shared = fs::canonical(shared.path()).string();
  const std::vector<std::string> run = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                        STANDIN_PATH, "-q", bundle};
  // nobody keeps its cache in a home of its own, then puts a link to root's
  // text where the cache file was; under HOME/.cache, one to the database.
  const std::string home = shared.file("nobody");
  ASSERT_EQ(run_as_nobody({"/bin/mkdir", "-p", home + "/.cache/scanhost"}).exit_status, 0);
  ASSERT_EQ(run_as_nobody(run, {{"BUNDLESCOUT_SPECS", ""}, {"XDG_CACHE_HOME", home + "/xdg"}})
                .exit_status,
            0);
  ASSERT_TRUE(fs::exists(home + "/xdg/scanhost/cache.sqlite"));
  for (const auto& [target, link] :
       std::vector<std::pair<std::string, std::string>>{
           {targets.file("thesis.txt"), home + "/xdg/scanhost/cache.sqlite"},
           {targets.file("scanhost/cache.sqlite"), home + "/.cache/scanhost/cache.sqlite"},
           // In the shared folder: a cache home that leads to root's folder,
           // and, in a folder shared as /tmp is, scanhost's folder.
           {targets.path().string(), shared.file("home-link")},
           {targets.file("scanhost"), shared.file("tmp/scanhost")}}) {
    if (link == shared.file("tmp/scanhost")) {
      ASSERT_EQ(::mkdir(shared.file("tmp").c_str(), 0700), 0);
      ASSERT_EQ(::chmod(shared.file("tmp").c_str(), 01777), 0);
    }
    ASSERT_EQ(run_as_nobody({"/bin/ln", "-sfn", target, link}).exit_status, 0) << link;
  }

  struct Case {
    const char* why;
    EnvChanges env;
    std::string path;
    std::string problem;
  };
  const std::string home_refused =
      real_shared + "/nobody, a folder on its path, is owned by another user (uid 65534)";
  const Case cases[] = {
      {"nobody's XDG_CACHE_HOME", {{"XDG_CACHE_HOME", home + "/xdg"}},
       home + "/xdg/scanhost/cache.sqlite", home_refused},
      {"nobody's HOME", {{"XDG_CACHE_HOME", std::nullopt}, {"HOME", home}},
       home + "/.cache/scanhost/cache.sqlite", home_refused},
      {"a cache home that is nobody's link", {{"XDG_CACHE_HOME", shared.file("home-link")}},
       shared.file("home-link/scanhost/cache.sqlite"),
       real_shared +
           "/home-link, a symbolic link on its path, is owned by another user (uid 65534)"},
      {"scanhost's folder nobody's link", {{"XDG_CACHE_HOME", shared.file("tmp")}},
       shared.file("tmp/scanhost/cache.sqlite"),
       real_shared +
           "/tmp/scanhost, a symbolic link on its path, is owned by another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EnvChanges env = c.env;
    env["BUNDLESCOUT_SPECS"] = "";
    env["STANDIN_LOG"] = logs.file("calls.log");
    const auto before = tree_bytes(targets.path());
    const auto planted = tree_bytes(shared.path());
    const ProcessResult r = process_run(run, env);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "scanhost: cache " + c.path + ": " + c.problem + "; refused\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(logs.file("calls.log")));
    EXPECT_EQ(tree_bytes(targets.path()), before);
    EXPECT_EQ(tree_bytes(shared.path()), planted);
  }
}

// A run that serves lines from the cache keeps its hold on the database
// while it reads them: held in a write to a full pipe, with its connection
// open, it still has its lock on the database file, not only on the
// database's index. (Closing any descriptor of a file drops every POSIX
// lock that the process holds on it, SQLite's included.)
TEST(ScanhostCache, ARunServingFromTheCacheKeepsItsLockOnTheDatabase) {
  CacheBed bed;
  constexpr int kBundles = 300;  // their lines are more than a pipe holds
  for (int i = 0; i < kBundles; ++i) {
    bundle_make(bed.bundle("report." + std::to_string(i) + ".lv2"));
  }
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  const TempDir pipes;
  const std::string fifo = pipes.file("out");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ChildProcess run({"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", fifo,
                    SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q",
                    bed.bundles()},
                   bed.env());
  // Until the pipe is full and the run waits to write more.
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int queued = 0;
  while ((::ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) &&
         std::chrono::steady_clock::now() < deadline && run.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(queued, capacity);
  EXPECT_FALSE(posix_locks_held(run.pid(), bed.cache_file() + "-shm").empty());
  EXPECT_FALSE(posix_locks_held(run.pid(), bed.cache_file()).empty()) << file_read("/proc/locks");
  // The rest is read, and the run ends as usual.
  std::string out;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) {
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 && !run.running()) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::close(reader);
  const ProcessResult r = run.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_cached(lines_by_name(out)), static_cast<std::size_t>(kBundles));
}

// A line without what differs between two scans of one bundle, or between
// a scan and the cache: "cached", the run time, the request and the token.
json line_comparable(const std::string& text) {
  json line = json::parse(text);
  line.erase("cached");
  line.erase("seconds");
  if (line.at("report").is_object()) {
    line.at("report").erase("Request");
    line.at("report").erase("Token");
  }
  return line;
}

std::map<std::string, json> comparable_by_name(const std::string& out) {
  std::map<std::string, json> lines;
  for (const auto& [name, line] : lines_by_name(out)) lines[name] = line_comparable(line);
  return lines;
}

// Eight runs at once under eight settings (each its own LANG, so more sets
// than the cache keeps), four times each and each out of step with the
// others, on one cache: every run reads its output late, so that runs hold
// the cache open while others come, write and go. None finds the cache
// damaged, and every line is the line a run without the cache prints.
TEST(ScanhostCache, EightSettingsAtOnceNeverFindTheCacheDamaged) {
  CacheBed bed;
  constexpr int kBundles = 300;  // their lines are more than a pipe holds
  for (int i = 0; i < kBundles; ++i) {
    bundle_make(bed.bundle("report." + std::to_string(i) + ".lv2"));
  }
  let_files_age();
  const std::vector<std::string> langs = {"C",           "de_DE.UTF-8", "fr_FR.UTF-8",
                                          "it_IT.UTF-8", "es_ES.UTF-8", "fi_FI.UTF-8",
                                          "nl_NL.UTF-8", "pt_PT.UTF-8"};
  constexpr int kRounds = 4;
  const auto scanhost = [&](const std::string& lang, const std::vector<std::string>& args,
                            const std::string& late) {
    EnvChanges env = bed.env();
    env["LANG"] = lang;
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "{ \"$@\"; echo \"scanhost exit $?\" >&2; } | { sleep " + late + "; cat; }", "sh",
        SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "-q", "-j", "16"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(bed.bundles());
    return std::make_unique<ChildProcess>(argv, env);
  };
  // What each setting prints without the cache.
  std::map<std::string, std::map<std::string, json>> expected;
  {
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const auto& lang : langs) runs.push_back(scanhost(lang, {"--no-cache"}, "0"));
    for (std::size_t i = 0; i < langs.size(); ++i) {
      const ProcessResult r = runs[i]->wait(std::chrono::seconds(60));
      ASSERT_EQ(r.err, "scanhost exit 0\n");
      expected[langs[i]] = comparable_by_name(r.out);
      ASSERT_EQ(expected[langs[i]].size(), static_cast<std::size_t>(kBundles));
    }
  }
  ASSERT_FALSE(fs::exists(bed.cache_file()));
  struct Slot {
    std::unique_ptr<ChildProcess> run;
    int done = 0;
  };
  std::vector<Slot> slots(langs.size());
  int runs = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  for (;;) {
    bool busy = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& slot = slots[i];
      if (slot.run && !slot.run->running()) {
        SCOPED_TRACE(langs[i] + " run " + std::to_string(slot.done));
        const ProcessResult r = slot.run->wait(std::chrono::seconds(1));
        slot.run.reset();
        ++slot.done;
        ++runs;
        EXPECT_EQ(r.err, "scanhost exit 0\n");
        const auto lines = comparable_by_name(r.out);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(kBundles));
        for (const auto& [name, line] : lines) {
          EXPECT_EQ(line, expected.at(langs[i]).at(name)) << name;
        }
      }
      if (!slot.run && slot.done < kRounds) {
        // Each run reads its output after its own delay, out of step.
        const int late = static_cast<int>(i * 3 + slot.done * 5) % 8;
        slot.run = scanhost(langs[i], {}, "0." + std::to_string(late * 12 / 10));
      }
      busy = busy || slot.run;
    }
    if (!busy) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runs, kRounds * static_cast<int>(langs.size()));
}

// A cache that cannot be written is read: its lines are served, the other
// bundles scanned, and one line on standard error says that the results
// could not be saved; the file keeps its bytes. As root every folder may be
// written, so the runs then go as the user nobody.
TEST(ScanhostCache, AReadOnlyCacheIsServedAndSaysOnceThatNothingIsSaved) {
  const bool root = ::geteuid() == 0;
  const TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string home = top.file("home"), bundles = top.file("bundles");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(bundles.c_str(), 0755), 0);
  if (root) {
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  }
  const auto bundle = [&](const std::string& name) { return bundles + "/" + name; };
  bundle_make(bundle("report.1.lv2"));
  bundle_make(bundle("report.2.lv2"));
  let_files_age();
  const std::string folder = home + "/xdg/scanhost", cache = folder + "/cache.sqlite";
  const EnvChanges env = {{"BUNDLESCOUT_SPECS", ""},
                          {"STANDIN_LOG", home + "/calls.log"},
                          {"XDG_CACHE_HOME", home + "/xdg"}};
  const auto run = [&] {
    std::vector<std::string> args = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                     STANDIN_PATH, "-q", bundles};
    return process_run(root ? as_nobody(args) : args, env);
  };
  const auto calls = [&] {
    Names names;
    std::istringstream in(file_exists(home + "/calls.log") ? file_read(home + "/calls.log") : "");
    for (std::string line; std::getline(in, line);) names.insert(base_name(line));
    ::unlink((home + "/calls.log").c_str());
    return names;
  };
  ASSERT_EQ(run().exit_status, 0);
  ASSERT_EQ(calls(), (Names{"report.1.lv2", "report.2.lv2"}));
  bundle_make(bundle("report.3.lv2"));
  let_files_age();

  struct Step {
    const char* why;
    mode_t folder_mode, file_mode;
    std::string reason;
  };
  const Step steps[] = {
      {"a folder its owner made read-only", 0500, 0600, "its folder cannot be written"},
      {"the same again: nothing was saved", 0500, 0600, "its folder cannot be written"},
      {"a file its owner made read-only", 0700, 0400, "it cannot be written"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    ASSERT_EQ(::chmod(cache.c_str(), step.file_mode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), step.folder_mode), 0);
    const std::string bytes = file_read(cache);
    const auto names = folder_names(folder);
    const ProcessResult r = run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "scanhost: cache " + cache + ": read-only (" + step.reason +
                         "); this run's results are not saved\n");
    const auto lines = lines_by_name(r.out);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(count_cached(lines), 2u);
    EXPECT_EQ(calls(), Names{"report.3.lv2"});
    EXPECT_EQ(file_read(cache), bytes);
    EXPECT_EQ(folder_names(folder), names);
  }
  // Its owner may write it again: the run's results are saved.
  ASSERT_EQ(::chmod(cache.c_str(), 0600), 0);
  const ProcessResult r = run();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(calls(), Names{"report.3.lv2"});
  EXPECT_EQ(count_cached(lines_by_name(run().out)), 3u);
  EXPECT_EQ(calls(), Names{});
}

TEST(ScanhostCache, ALinkedCacheIsUpdatedWhereItPoints) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  const TempDir target_folder, link_folder;
  const std::string target = target_folder.file("cache.json"), link = link_folder.file("c.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A name not taken yet becomes the cache; then it is one, and is used.
  ASSERT_EQ(bed.run({"-q", "--cache", target}).exit_status, 0);
  EXPECT_EQ(bed.calls(), Names{"report.lv2"});
  bundle_make(bed.bundle("two-plugins.lv2"));
  let_files_age();
  const ProcessResult r = bed.run({"-q", "--cache", link});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(bed.calls(), Names{"two-plugins.lv2"});
  // Still a link, and what it points at holds both; the lock lies beside it.
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(folder_names(link_folder.path().string()), std::vector<std::string>{"c.json"});
  EXPECT_EQ(folder_names(target_folder.path().string()),
            (std::vector<std::string>{"cache.json", "cache.json.lock"}));
  EXPECT_EQ(count_cached(lines_by_name(bed.run({"-q", "--cache", link}).out)), 2u);
  EXPECT_EQ(bed.calls(), Names{});
  // An empty file, as mktemp leaves one, has nothing to lose: it becomes the cache.
  file_write(target, "");
  EXPECT_EQ(bed.run({"-q", "--cache", link}).exit_status, 0);
  EXPECT_EQ(bed.calls(), (Names{"report.lv2", "two-plugins.lv2"}));
  EXPECT_EQ(count_cached(lines_by_name(bed.run({"-q", "--cache", link}).out)), 2u);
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

TEST(ScanhostCache, ARunKilledWhileWritingLeavesNoTemporaryFileForLong) {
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

TEST(ScanhostCache, ARunKilledWhileUpdatingLeavesTheCacheWhole) {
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

TEST(ScanhostCache, OneOffSettingsKeepTheUsualEntries) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  let_files_age();
  struct Step {
    const char* lang;
    bool scanned;
  };
  const Step steps[] = {
      {"C", true},
      {"de_DE.UTF-8", true},  // a one-off run under another language
      {"C", false},           // the usual entries are still there
      {"de_DE.UTF-8", false},
      {"fr_FR.UTF-8", true},
      {"it_IT.UTF-8", true},
      {"C", false},  // three others since: still among the four kept
      {"es_ES.UTF-8", true},
      {"C", false},  // its last use moved it to the front
      {"fi_FI.UTF-8", true},
      {"nl_NL.UTF-8", true},
      {"pt_PT.UTF-8", true},
      {"sv_SE.UTF-8", true},
      {"C", true},  // four others since: gone
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.lang);
    EnvChanges env = bed.env();
    env["LANG"] = step.lang;
    const ProcessResult r = process_run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                         STANDIN_PATH, "-q", bed.bundle("report.lv2")},
                                        env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(bed.calls(), step.scanned ? Names{"report.lv2"} : Names{});
  }
  EXPECT_EQ(db_query(bed.cache_file(), "SELECT count(*) FROM sets"),
            std::vector<std::string>{"4"});
}

TEST(ScanhostCache, ARunWritesBackWhatItServedWhenTheFileWasCutMeanwhile) {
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

TEST(ScanhostCache, AScannerKilledFromOutsideIsScannedAgain) {
  CacheBed bed;
  bundle_make(bed.bundle("selfkill.lv2"));
  bundle_make(bed.bundle("segv.lv2"));
  let_files_age();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = bed.run({"-q"});
    EXPECT_EQ(r.exit_status, 1);
    const auto lines = lines_by_name(r.out);
    // The line says what happened, every time.
    const json killed = json::parse(lines.at("selfkill.lv2"));
    EXPECT_EQ(killed.at("ending"), "crash");
    EXPECT_EQ(killed.at("signal"), "SIGKILL");
    EXPECT_EQ(killed.at("cached"), false);
    // A crash of the bundle's making is remembered.
    EXPECT_EQ(json::parse(lines.at("segv.lv2")).at("cached"), run == 1);
    EXPECT_EQ(bed.calls(), run == 0 ? (Names{"selfkill.lv2", "segv.lv2"}) : Names{"selfkill.lv2"});
  }
}

// Failures that are not the bundle's are never remembered: a scanner stopped
// from outside (then killed at the limit); one that exited before it began
// its work, and one that gave up while scanhost itself was stopped, both
// started once more in the same run. A scanner that hangs by itself is the
// bundle's failure, and remembered.
TEST(ScanhostCache, RemembersNoFailureThatIsNotTheBundles) {
  CacheBed bed;
  struct Case {
    const char* bundle;
    const char* ending;
    int starts;          // in each run that scans it
    bool cached_second;  // served by the cache in the second run
  } cases[] = {
      {"stopped.lv2", "killed", 1, false},
      {"exit127.lv2", "spawn-failed", 2, false},
      {"stop-host-timeout.lv2", "timeout", 2, false},
      {"hang.lv2", "killed", 1, true},
  };
  for (const auto& c : cases) bundle_make(bed.bundle(c.bundle));
  let_files_age();
  const std::string log = *bed.env().at("STANDIN_LOG");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // One at a time: every scan that fails across a stop of scanhost starts again.
    const ProcessResult r = bed.run({"-q", "-j", "1", "--kill-after", "1"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const auto lines = lines_by_name(r.out);
    ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
    const std::string calls = file_exists(log) ? file_read(log) : "";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.bundle);
      const json line = json::parse(lines.at(c.bundle));
      EXPECT_EQ(line.at("ending"), c.ending);
      const bool cached = run == 1 && c.cached_second;
      EXPECT_EQ(line.at("cached"), cached);
      const std::string call = bed.bundle(c.bundle) + "\n";
      std::size_t starts = 0;
      for (auto at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1))
        ++starts;
      EXPECT_EQ(starts, cached ? 0u : static_cast<std::size_t>(c.starts));
    }
    bed.calls();
  }
}

TEST(ScanhostCache, AReportOverTheCapIsTheBundlesOwnFailure) {
  CacheBed bed;
  bundle_make(bed.bundle("huge.lv2"));
  let_files_age();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = bed.run({});
    EXPECT_EQ(r.exit_status, 1);
    const json line = json::parse(lines_by_name(r.out).at("huge.lv2"));
    EXPECT_EQ(line.at("ending"), "report-too-large");
    EXPECT_EQ(line.at("cached"), run == 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("scanhost: failed: 1 report-too-large\n"));
    // Started once, not again as after a failed connection; then remembered.
    EXPECT_EQ(bed.calls(), run == 0 ? Names{"huge.lv2"} : Names{});
  }
}

TEST(ScanhostCache, BundlesWhosePathsAreNotUtf8AreToldApartAndCached) {
  CacheBed bed;
  const std::string a = bed.bundle("segv.\xE9.lv2"), b = bed.bundle("segv.\xE8.lv2");
  bundle_make(a);
  bundle_make(b);
  let_files_age();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = bed.run({"-q"});
    std::set<std::string> exact;
    std::istringstream in(r.out);
    std::string text;
    while (std::getline(in, text)) {
      const json line = json::parse(text);
      EXPECT_EQ(line.at("cached"), run == 1);
      exact.insert(line.at("bundle_path").get<std::string>());
    }
    const std::string folder = bed.bundles();
    EXPECT_EQ(exact, (std::set<std::string>{folder + "/segv.%E8.lv2", folder + "/segv.%E9.lv2"}));
    EXPECT_EQ(bed.calls().size(), run == 0 ? 2u : 0u);
  }
}

// The items of a JSON array as text, sorted; an object as its text.
std::vector<std::string> sorted_items(const json& value) {
  std::vector<std::string> items;
  if (!value.is_array()) return {value.dump()};
  for (const auto& item : value) items.push_back(item.dump());
  std::sort(items.begin(), items.end());
  return items;
}

// Lines from the cache are counted by the facts kept beside them, and
// printed as stored: each format and the summary document say what the run
// that scanned them said.
TEST(ScanhostCache, EachFormatAndTheSummarySayWhatTheScansSaid) {
  CacheBed bed;
  const Names all = {"report.lv2", "unloadable.lv2",   "warned.lv2", "typo.lv2",
                     "segv.lv2",   "error-report.lv2", "refused.lv2"};
  for (const auto& name : all) bundle_make(bed.bundle(name));
  let_files_age();
  const std::string summary_path = bed.bundles() + ".summary.json";
  struct Seen {
    std::vector<std::string> out, err;
    json summary;
  };
  const auto run = [&](const char* format, bool rescan) {
    std::vector<std::string> args = {"-q", format, "--summary-json", summary_path};
    if (rescan) args.push_back("--rescan");
    const ProcessResult r = bed.run(args);
    return Seen{sorted_lines(r.out), sorted_lines(r.err), json::parse(file_read(summary_path))};
  };
  for (const char* format : {"--format=jsonl", "--format=text"}) {
    SCOPED_TRACE(format);
    const Seen scanned = run(format, true);
    EXPECT_EQ(bed.calls(), all);
    const Seen cached = run(format, false);
    EXPECT_EQ(bed.calls(), Names{});
    std::vector<std::string> expected = scanned.out;
    if (std::string(format) == "--format=jsonl") {
      for (auto& line : expected) line = with_cached_true(line);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(cached.out, expected);
    EXPECT_EQ(cached.err, scanned.err);
    for (const char* member : {"reports", "failures", "plugins", "endings", "problems",
                               "cannot_load", "missing", "warnings", "duplicates", "host"}) {
      EXPECT_EQ(sorted_items(cached.summary.at(member)), sorted_items(scanned.summary.at(member)))
          << member;
    }
    EXPECT_EQ(cached.summary.at("cached"), all.size());
    // There is something to compare.
    EXPECT_EQ(scanned.summary.at("cannot_load").size(), 2u);
    EXPECT_EQ(scanned.summary.at("warnings").size(), 1u);
    EXPECT_EQ(scanned.summary.at("host").at("will_not_instantiate").size(), 1u);
    EXPECT_EQ(scanned.summary.at("host").at("no_ui").size(), 1u);
  }
}

// Remembered lines go out in chunks of some 64 KiB: lines longer than a
// chunk, or than what is left of one, are printed whole, once each, as the
// scans printed them.
TEST(ScanhostCache, RememberedLinesOfAnyLengthArePrintedWholeOnce) {
  CacheBed bed;
  // Given in this order, which the lines keep: a chunk is partly full of
  // lines of some 5 KiB each when each long line comes.
  std::vector<std::string> paths;
  const auto noisy = [&](int count) {
    for (int i = 0; i < count; ++i) {
      paths.push_back(bed.bundle("noisy." + std::to_string(paths.size()) + ".lv2"));
    }
  };
  noisy(7);
  paths.push_back(bed.bundle("long.100000.lv2"));  // fits a chunk's memory, not beside others
  noisy(7);
  paths.push_back(bed.bundle("long.300000.lv2"));  // larger than a chunk's memory
  noisy(7);
  paths.push_back(bed.bundle("long.65536.lv2"));  // about one chunk
  noisy(3);
  Names all;
  for (const auto& path : paths) {
    bundle_make(path);
    all.insert(base_name(path));
  }
  let_files_age();
  const ProcessResult scanned = bed.run({"-q", "-j", "4"}, paths);
  EXPECT_EQ(bed.calls(), all);
  const ProcessResult cached = bed.run({"-q"}, paths);
  EXPECT_EQ(bed.calls(), Names{});
  EXPECT_EQ(cached.exit_status, scanned.exit_status) << cached.err;
  std::vector<std::string> expected = sorted_lines(scanned.out);
  for (auto& line : expected) line = with_cached_true(line);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), all.size());
  EXPECT_EQ(sorted_lines(cached.out), expected);
  EXPECT_EQ(cached.err, scanned.err);
}

// A plug-in that two bundles declare is named once per run, on the line of
// the copy a host passes over (the later in lilv's order) when it comes
// after the loaded copy's, whether the lines were scanned or come from the
// cache: the cache keeps each line as its scan found it.
TEST(ScanhostCache, APluginOfTwoBundlesIsNamedOncePerRun) {
  CacheBed bed;
  ::mkdir(bed.bundle("home").c_str(), 0755);
  bundle_make(bed.bundle("report.lv2"));
  bundle_make(bed.bundle("home/report.lv2"));  // the same plug-in, urn:standin:report
  let_files_age();
  const std::string loaded = bed.bundle("report.lv2"), passed_over = bed.bundle("home/report.lv2");
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "from the cache" : "scanned");
    const ProcessResult r = bed.run({"-q", "-j", "1"}, {loaded, passed_over});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    std::vector<json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // One scan at a time, but a line waits for its scanner's connection to
    // end: the two may come in either order.
    const bool loaded_first = lines[0].at("bundle") == loaded;
    const json& first = lines[loaded_first ? 0 : 1];
    const json& second = lines[loaded_first ? 1 : 0];
    EXPECT_EQ(first.at("bundle"), loaded);
    EXPECT_EQ(second.at("bundle"), passed_over);
    EXPECT_EQ(first.at("problems"), json::array());
    // Said on the passed-over copy's line when it comes after the loaded one's.
    EXPECT_EQ(second.at("problems"),
              loaded_first ? json::array({"duplicate plug-in urn:standin:report: in " + loaded +
                                          " and in " + passed_over + "; a host loads the one in " +
                                          loaded})
                           : json::array());
    EXPECT_EQ(lines[0].at("cached"), cached);
    EXPECT_EQ(lines[1].at("cached"), cached);
  }
}

}  // namespace
