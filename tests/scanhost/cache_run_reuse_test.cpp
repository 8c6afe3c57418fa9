// scanhost runs with a cache against stand-in scanners that log their calls:
// unchanged bundles are not scanned again and their lines come back as
// printed, changes of every kind are seen, and the bundle's own failures are
// remembered while others are not.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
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
#include "tests/support/text_lines.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

TEST(CacheRunReuse, ScansOnlyWhatChangedAndRemembersFailures) {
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

TEST(CacheRunReuse, InterruptedScansAreNotRememberedAndKillsHoldForTheirLimit) {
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

TEST(CacheRunReuse, OneOffSettingsKeepTheUsualEntries) {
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

TEST(CacheRunReuse, AScannerKilledFromOutsideIsScannedAgain) {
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
TEST(CacheRunReuse, RemembersNoFailureThatIsNotTheBundles) {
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

TEST(CacheRunReuse, AReportOverTheCapIsTheBundlesOwnFailure) {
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

TEST(CacheRunReuse, BundlesWhosePathsAreNotUtf8AreToldApartAndCached) {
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
TEST(CacheRunReuse, EachFormatAndTheSummarySayWhatTheScansSaid) {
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
TEST(CacheRunReuse, RememberedLinesOfAnyLengthArePrintedWholeOnce) {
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
TEST(CacheRunReuse, APluginOfTwoBundlesIsNamedOncePerRun) {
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
