// scanhost runs against stand-in scanners: every way a scan can end is told
// apart, a scan that failed for reasons not the bundle's starts once more,
// and the kill limit counts only the time scanhost could run.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/scanhost/standin_run_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct EndingCase {
  const char* bundle;
  const char* ending;
  json exit_status;  // null when a signal ended it
  json signal;
  bool has_report;
};

TEST(StandinRunEndings, TellsEveryEndingApartAndRejectsForgedReports) {
  const EndingCase cases[] = {
      // A report as the real scanner sends it, and its error form.
      {"report.lv2", "report", 0, nullptr, true},
      {"error-report.lv2", "error-report", 0, nullptr, true},
      // The second report of one scan is rejected and its connection closed;
      // the first still counts.
      {"twice.lv2", "report", 1, nullptr, true},
      // Forgeries: another token, another scan's number with its own token,
      // text that is not JSON, a binary message. Rejected, connection closed.
      {"wrong-token.lv2", "socket-error", 1, nullptr, false},
      {"wrong-request.lv2", "socket-error", 1, nullptr, false},
      {"not-json.lv2", "socket-error", 1, nullptr, false},
      {"binary.lv2", "socket-error", 1, nullptr, false},
      // Endings without a report.
      {"segv.lv2", "crash", nullptr, "SIGSEGV", false},
      {"exit1.lv2", "no-report", 1, nullptr, false},
      {"timeout-line.lv2", "timeout", 1, nullptr, false},
  };
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  for (const auto& c : cases) bundle_make(dir + "/" + c.bundle);

  // Stand-ins that wait in vain for a close are killed, failing the test.
  const ProcessResult r = scanhost({"-j", "3", "--kill-after", "30", dir});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto lines = by_bundle_name(output_lines(r.out));
  ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const json& line = lines.at(c.bundle);
    EXPECT_EQ(line.at("bundle"), dir + "/" + c.bundle);
    EXPECT_EQ(line.at("ending"), c.ending);
    EXPECT_EQ(line.at("exit_status"), c.exit_status);
    EXPECT_EQ(line.at("signal"), c.signal);
    EXPECT_EQ(!line.at("report").is_null(), c.has_report);
    EXPECT_TRUE(line.at("seconds").is_number());
  }
  EXPECT_EQ(lines.at("report.lv2").at("report").at("Plugins").at(0).at("uri"),
            "urn:standin:report");
  EXPECT_THAT(lines.at("timeout-line.lv2").at("stderr"), "[bundlescout] timeout\n");
  EXPECT_THAT(r.err, HasSubstr("scanhost: 10 bundles"));
  EXPECT_THAT(r.err, HasSubstr("3 reports (1 in error form), 2 plug-ins\n"));
  EXPECT_THAT(r.err,
              HasSubstr("scanhost: failed: 1 timeout, 4 socket-error, 1 no-report, 1 crash\n"));
  // Each forger is started twice: a lost connection earns a scan a second start.
  EXPECT_THAT(r.err, HasSubstr("scanhost: rejected messages: 9\n"));
}

TEST(StandinRunEndings, KeepsAScannersLastLineThatComesLate) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/late-line.lv2");
  const ProcessResult r = scanhost({"-q", dir});
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("ending"), "timeout");
  EXPECT_EQ(lines[0].at("stderr"), "[bundlescout] timeout\n");
}

TEST(StandinRunEndings, StartsOnceMoreAScanThatFailedForReasonsNotTheBundles) {
  struct Case {
    const char* why;
    const char* bundle;
    const char* failing_forks;
    const char* ending;
    const char* stderr_text;
  };
  const Case cases[] = {
      // The first scanner loses its connection, the second reports.
      {"socket error", "flaky.lv2", "0", "report", ""},
      // The system cannot start a process at first.
      {"start failed once", "report.lv2", "1", "report", ""},
      // Only once: a second failure is the bundle's line.
      {"start failed twice", "report.lv2", "2", "spawn-failed",
       "fork: Resource temporarily unavailable"},
      // The first scanner finds no resources for itself, the second reports.
      {"out of resources once", "scarce.lv2", "0", "report", ""},
      // Only once: the second such ending is the bundle's line.
      {"out of resources twice", "starved.lv2", "0", "no-resources",
       "bundlescout: thread: Resource temporarily unavailable\n[bundlescout] out of resources\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    bundle_make(dir + "/" + c.bundle);
    EnvChanges env = {{"LD_PRELOAD", FORK_FAIL_PATH}, {"FORK_FAIL_COUNT", c.failing_forks}};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime would insist on being loaded first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    // scanhost's own starts of scanners; a served scan is started by the server.
    const ProcessResult r = scanhost({"--scanner-mode=exec", "-q", "-j", "1", dir}, env);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
    EXPECT_EQ(lines[0].at("ending"), c.ending);
    EXPECT_EQ(lines[0].at("stderr"), c.stderr_text);
  }
}

TEST(StandinRunEndings, LosesNoReportWithManyJobsAndFewFiles) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // More scanners than 32 descriptors can serve at once: each costs two.
  constexpr int kBundles = 50;
  std::vector<std::string> folders;
  for (int i = 0; i < kBundles; ++i) {
    folders.push_back(dir + "/" + std::to_string(i));
    ::mkdir(folders.back().c_str(), 0755);
    // Names of their own: two bundles with one plug-in would be a problem.
    bundle_make(folders.back() + "/report." + std::to_string(i) + ".lv2");
  }
  // A low soft limit under a higher hard one, and both low.
  for (const char* limit : {"ulimit -Sn 32", "ulimit -n 32"}) {
    SCOPED_TRACE(limit);
    std::vector<std::string> args = {
        "/bin/sh",    "-c",          std::string(limit) + " && exec \"$@\"",
        "sh",         SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
        STANDIN_PATH, "--no-cache",  "-q",
        "-j",         "1024"};
    args.insert(args.end(), folders.begin(), folders.end());
    const ProcessResult r = process_run(args, {{"BUNDLESCOUT_SPECS", ""}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBundles));
    std::size_t reports = 0;
    for (const auto& line : lines) reports += line.at("ending") == "report";
    EXPECT_EQ(reports, lines.size());
  }
}

// scanhost stopped (as by Ctrl-Z) for longer than --kill-after and then
// continued kills none of the scans in flight: the limit counts the time
// scanhost could run. One scan stops scanhost at its start and continues it
// 2.5 s later; the other's report waits meanwhile.
TEST(StandinRunEndings, TimeWhileScanhostStoodStillDoesNotCountAgainstTheKillLimit) {
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    bundle_make(dir + "/stop-host.lv2");
    bundle_make(dir + "/slow-report.lv2");
    const ProcessResult r = scanhost({mode, "-q", "-j", "2", "--kill-after", "2", dir});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = by_bundle_name(output_lines(r.out));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const auto& [name, line] : lines) EXPECT_EQ(line.at("ending"), "report") << name;
  }
}

// A scanner that exits before it begins its work, with the status of a
// program the loader could not start and none of the scanner's lines, did
// not start: a memory limit too small for the loader to map the libraries.
TEST(StandinRunEndings, AScannerTheLoaderCouldNotStartIsASpawnFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized scanner cannot start under a memory limit";
#endif
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    const ProcessResult r = scanhost({mode, "--memory-limit", "5M", dir});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].at("ending"), "spawn-failed");
    EXPECT_EQ(lines[0].at("exit_status"), 127);
    EXPECT_THAT(lines[0].at("stderr").get<std::string>(),
                HasSubstr("error while loading shared libraries"));
    EXPECT_THAT(r.err, HasSubstr("scanhost: failed: 1 spawn-failed\n"));
  }
}

TEST(StandinRunEndings, AllReportsGiveStatusZero) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  bundle_make(dir + "/two-plugins.lv2");
  const ProcessResult r = scanhost({"-q", dir});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // -q: no summary
  const auto lines = by_bundle_name(output_lines(r.out));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.at("two-plugins.lv2").at("report").at("Plugins").size(), 2u);
}

TEST(StandinRunEndings, KillsAScannerStillRunningAfterTheLimit) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/hang.lv2");
  const ProcessResult r = scanhost({"--kill-after", "0.5", dir});
  EXPECT_EQ(r.exit_status, 1);
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("ending"), "killed");
  EXPECT_EQ(lines[0].at("signal"), "SIGKILL");
  EXPECT_GE(lines[0].at("seconds").get<double>(), 0.45);
}

TEST(StandinRunEndings, ReplacesTextThatIsNotUtf8) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // A bundle path with a byte that is not UTF-8, and a scanner whose
  // messages have such bytes.
  const std::string odd = dir + "/odd\xFF";
  ::mkdir(odd.c_str(), 0755);
  bundle_make(odd + "/bad-stderr.lv2");
  const ProcessResult r = scanhost({"-q", odd});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("bundle"), dir + "/odd\xEF\xBF\xBD/bad-stderr.lv2");
  EXPECT_EQ(lines[0].at("stderr"),
            "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end\nerror: \xEF\xBF\xBD \"quoted\" \\ \x01\n");
  EXPECT_EQ(lines[0].at("problems"), json::array({"error: \xEF\xBF\xBD \"quoted\" \\ \x01"}));
}

}  // namespace
