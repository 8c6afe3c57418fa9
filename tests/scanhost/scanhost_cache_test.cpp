// scanhost's cache against stand-in scanners that log their calls: unchanged
// bundles are not scanned again and their lines come back as printed,
// changes of every kind are seen, failures are remembered, a damaged cache
// is rebuilt, and two runs at once keep each other's entries.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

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

// A folder of stand-in bundles, a cache home and a log of scanner calls.
class CacheBed {
 public:
  CacheBed() { ::mkdir(bundles().c_str(), 0755); }

  std::string bundles() const { return dir_.file("bundles"); }
  std::string bundle(const std::string& name) const { return bundles() + "/" + name; }
  std::string cache_file() const { return dir_.file("xdg/scanhost/cache.json"); }

  ProcessResult run(std::vector<std::string> args, const std::vector<std::string>& paths = {}) {
    args.insert(args.begin(), {SCANHOST_PATH, "--scanner", STANDIN_PATH});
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

  // The bundles that the cache file holds, by name.
  std::set<std::string> cached_bundles() const {
    std::set<std::string> names;
    const json cache = json::parse(file_read(cache_file()));
    for (const auto& entry : cache.at("bundles")) {
      names.insert(base_name(entry.at("bundle")));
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

TEST(ScanhostCache, ADamagedCacheIsReportedAndRebuilt) {
  CacheBed bed;
  bundle_make(bed.bundle("report.lv2"));
  bundle_make(bed.bundle("two-plugins.lv2"));
  let_files_age();
  ASSERT_EQ(bed.run({"-q"}).exit_status, 0);
  bed.calls();
  const std::string whole = file_read(bed.cache_file());
  // Changed in place: the cache's members keep their order.
  nlohmann::ordered_json other_version = nlohmann::ordered_json::parse(whole);
  other_version["version"] = 99;
  nlohmann::ordered_json bad_entry = nlohmann::ordered_json::parse(whole);
  bad_entry["bundles"][1] = 7;

  struct Case {
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"garbage", "not JSON"},
      {whole.substr(0, whole.size() / 2), "not JSON"},
      {other_version.dump(), "format version 99, not 1"},
      {bad_entry.dump(), "a damaged entry"},
      {R"({"something":"else"})", "not a scanhost cache"},
      {R"({"format":1})", "not a scanhost cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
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

TEST(ScanhostCache, InterruptedScansAreNotRememberedAndKillsHoldForTheirLimit) {
  CacheBed bed;
  bundle_make(bed.bundle("hang.lv2"));
  let_files_age();
  {
    ChildProcess run({SCANHOST_PATH, "--scanner", STANDIN_PATH, "-q", bed.bundle("hang.lv2")},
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
  std::vector<std::string> args = {SCANHOST_PATH, "--scanner", STANDIN_PATH, "-q"};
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

// A plug-in that two bundles declare is named once per run, on the later
// line, whether the lines were scanned or come from the cache: the cache
// keeps each line as its scan found it.
TEST(ScanhostCache, APluginOfTwoBundlesIsNamedOncePerRun) {
  CacheBed bed;
  ::mkdir(bed.bundle("home").c_str(), 0755);
  bundle_make(bed.bundle("report.lv2"));
  bundle_make(bed.bundle("home/report.lv2"));  // the same plug-in, urn:standin:report
  let_files_age();
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "from the cache" : "scanned");
    const ProcessResult r = bed.run({"-q"}, {bed.bundle("report.lv2"), bed.bundle("home/report.lv2")});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    std::vector<json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const std::string first = lines[0].at("bundle"), later = lines[1].at("bundle");
    EXPECT_EQ(lines[0].at("problems"), json::array());
    EXPECT_EQ(lines[1].at("problems"), json::array({"duplicate plug-in urn:standin:report: in " +
                                                    first + " and in " + later}));
    EXPECT_EQ(lines[0].at("cached"), cached);
    EXPECT_EQ(lines[1].at("cached"), cached);
  }
}

}  // namespace
