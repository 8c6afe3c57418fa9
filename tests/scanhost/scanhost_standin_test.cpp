// scanhost against stand-in scanners: every way a scan can end is told apart,
// forged reports are rejected, and every output line is JSON.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bundle_make.h"
#include "child_process.h"
#include "temp_dir.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// Parses every line strictly; a line that is not JSON fails the test.
std::vector<json> output_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    try {
      lines.push_back(json::parse(line));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
    }
  }
  return lines;
}

std::map<std::string, json> by_bundle_name(const std::vector<json>& lines) {
  std::map<std::string, json> named;
  for (const auto& line : lines) {
    const std::string bundle = line.at("bundle");
    named[bundle.substr(bundle.find_last_of('/') + 1)] = line;
  }
  return named;
}

ProcessResult scanhost(std::vector<std::string> args, EnvChanges env = {}) {
  args.insert(args.begin(), {SCANHOST_PATH, "--scanner", STANDIN_PATH});
  // Stand-ins need no specification bundles; keep the machine's out of it.
  env["BUNDLESCOUT_SPECS"] = "";
  return run_process(args, env);
}

struct EndingCase {
  const char* bundle;
  const char* ending;
  json exit_status;  // null when a signal ended it
  json signal;
  bool has_report;
};

TEST(ScanhostStandin, TellsEveryEndingApartAndRejectsForgedReports) {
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
  for (const auto& c : cases) make_bundle(dir + "/" + c.bundle);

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

TEST(ScanhostStandin, KeepsAScannersLastLineThatComesLate) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  make_bundle(dir + "/late-line.lv2");
  const ProcessResult r = scanhost({"-q", dir});
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("ending"), "timeout");
  EXPECT_EQ(lines[0].at("stderr"), "[bundlescout] timeout\n");
}

TEST(ScanhostStandin, StartsOnceMoreAScanThatFailedForReasonsNotTheBundles) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    make_bundle(dir + "/" + c.bundle);
    EnvChanges env = {{"LD_PRELOAD", FORK_FAIL_PATH}, {"FORK_FAIL_COUNT", c.failing_forks}};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime would insist on being loaded first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    const ProcessResult r = scanhost({"-q", "-j", "1", dir}, env);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
    EXPECT_EQ(lines[0].at("ending"), c.ending);
    EXPECT_EQ(lines[0].at("stderr"), c.stderr_text);
  }
}

TEST(ScanhostStandin, LosesNoReportWithManyJobsAndFewFiles) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // More scanners than 32 descriptors can serve at once: each costs two.
  constexpr int kBundles = 50;
  std::vector<std::string> folders;
  for (int i = 0; i < kBundles; ++i) {
    folders.push_back(dir + "/" + std::to_string(i));
    ::mkdir(folders.back().c_str(), 0755);
    make_bundle(folders.back() + "/report.lv2");
  }
  // A low soft limit under a higher hard one, and both low.
  for (const char* limit : {"ulimit -Sn 32", "ulimit -n 32"}) {
    SCOPED_TRACE(limit);
    std::vector<std::string> args = {
        "/bin/sh",    "-c",          std::string(limit) + " && exec \"$@\"",
        "sh",         SCANHOST_PATH, "--scanner",
        STANDIN_PATH, "-q",          "-j",
        "1024"};
    args.insert(args.end(), folders.begin(), folders.end());
    const ProcessResult r = run_process(args, {{"BUNDLESCOUT_SPECS", ""}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBundles));
    std::size_t reports = 0;
    for (const auto& line : lines) reports += line.at("ending") == "report";
    EXPECT_EQ(reports, lines.size());
  }
}

TEST(ScanhostStandin, AllReportsGiveStatusZero) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  make_bundle(dir + "/report.lv2");
  make_bundle(dir + "/two-plugins.lv2");
  const ProcessResult r = scanhost({"-q", dir});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // -q: no summary
  const auto lines = by_bundle_name(output_lines(r.out));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.at("two-plugins.lv2").at("report").at("Plugins").size(), 2u);
}

TEST(ScanhostStandin, KillsAScannerStillRunningAfterTheLimit) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  make_bundle(dir + "/hang.lv2");
  const ProcessResult r = scanhost({"--kill-after", "0.5", dir});
  EXPECT_EQ(r.exit_status, 1);
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("ending"), "killed");
  EXPECT_EQ(lines[0].at("signal"), "SIGKILL");
  EXPECT_GE(lines[0].at("seconds").get<double>(), 0.45);
}

TEST(ScanhostStandin, ReplacesTextThatIsNotUtf8) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // A bundle path with a byte that is not UTF-8, and a scanner whose
  // messages have such bytes.
  const std::string odd = dir + "/odd\xFF";
  ::mkdir(odd.c_str(), 0755);
  make_bundle(odd + "/bad-stderr.lv2");
  const ProcessResult r = scanhost({"-q", odd});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("bundle"), dir + "/odd\xEF\xBF\xBD/bad-stderr.lv2");
  EXPECT_EQ(lines[0].at("stderr"), "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end\n");
}

TEST(ScanhostStandin, ScansABundleReachedTwiceOnce) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  make_bundle(dir + "/report.lv2");
  make_bundle(dir + "/two-plugins.lv2");
  const TempDir other_folder;
  const std::string other = other_folder.path().string();
  ASSERT_EQ(::symlink((dir + "/report.lv2").c_str(), (other + "/alias.lv2").c_str()), 0);
  // The folder twice, a bundle of it by a second spelling, and a link to it.
  const ProcessResult r = scanhost({"-q", dir, dir + "/", dir + "/report.lv2", other});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
}

TEST(ScanhostStandin, ReportsPathsThatGiveNoBundleAndScansTheRest) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  make_bundle(dir + "/report.lv2");
  const TempDir empty_folder;
  const std::string empty = empty_folder.path().string();
  ::mkdir((empty + "/not-a-bundle.lv2").c_str(), 0755);  // no manifest.ttl
  const ProcessResult r = scanhost({"-q", dir + "/missing", empty, dir});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "scanhost: " + dir + "/missing: does not exist\n" + "scanhost: " + empty +
                       ": holds no LV2 bundle\n");
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("ending"), "report");
}

TEST(ScanhostStandin, UsageErrorsAndAMissingScanner) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{SCANHOST_PATH, "--frobnicate"},
       2,
       "scanhost: unrecognized option '--frobnicate'\n"
       "Try 'scanhost --help' for more information.\n"},
      {{SCANHOST_PATH, "-j", "0"},
       2,
       "scanhost: invalid number of jobs '0' (allowed: 1 to 1024)\n"
       "Try 'scanhost --help' for more information.\n"},
      {{SCANHOST_PATH, "--scanner", "/nonexistent/scanner", "/tmp"},
       1,
       "scanhost: scanner not found: /nonexistent/scanner\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = run_process(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const ProcessResult help = run_process({SCANHOST_PATH, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: scanhost [OPTION]... [PATH]...\n"));
}

}  // namespace
