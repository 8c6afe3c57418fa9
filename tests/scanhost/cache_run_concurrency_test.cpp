// scanhost runs at once on one cache: they keep each other's entries, hold
// their locks while they serve, and never find the cache damaged.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/cache_run_support.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"
#include "tests/support/posix_locks.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Bundles whose lines are more than a pipe holds, aged so that the cache
// keeps them.
void more_lines_than_a_pipe_holds(CacheBed& bed, int bundles) {
  for (int i = 0; i < bundles; ++i) {
    bundle_make(bed.bundle("report." + std::to_string(i) + ".lv2"));
  }
  let_files_age();
}

TEST(CacheRunConcurrency, TwoRunsAtOnceKeepEachOthersEntries) {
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

TEST(CacheRunConcurrency, EightRunsAtOnceKeepEveryEntry) {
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

// A run that serves lines from the cache keeps its hold on the database
// while it reads them: held in a write to a full pipe, with its connection
// open, it still has its lock on the database file, not only on the
// database's index. (Closing any descriptor of a file drops every POSIX
// lock that the process holds on it, SQLite's included.)
TEST(CacheRunConcurrency, ARunServingFromTheCacheKeepsItsLockOnTheDatabase) {
  CacheBed bed;
  constexpr int kBundles = 300;
  more_lines_than_a_pipe_holds(bed, kBundles);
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
TEST(CacheRunConcurrency, EightSettingsAtOnceNeverFindTheCacheDamaged) {
  CacheBed bed;
  constexpr int kBundles = 300;
  more_lines_than_a_pipe_holds(bed, kBundles);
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

}  // namespace
