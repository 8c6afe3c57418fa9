// scanhost against stand-in scanners: every way a scan can end is told apart,
// forged reports are rejected, and every output line is JSON.
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

std::map<std::string, json> by_bundle_name(const std::vector<json>& lines) {
  std::map<std::string, json> named;
  for (const auto& line : lines) {
    const std::string bundle = line.at("bundle");
    named[bundle.substr(bundle.find_last_of('/') + 1)] = line;
  }
  return named;
}

// The processes whose command line holds `text`, such as the scanners of
// bundles in a test's folder.
std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = file_read((entry.path() / "cmdline").string());
    if (cmdline.find(text) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// The number of bundles that the summary counts: "scanhost: N bundles in".
long summary_bundles(const std::string& err) {
  std::smatch match;
  if (!std::regex_search(err, match, std::regex("scanhost: ([0-9]+) bundles? in "))) return -1;
  return std::stol(match[1]);
}

ProcessResult scanhost(std::vector<std::string> args, EnvChanges env = {}) {
  args.insert(args.begin(),
              {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "--no-cache"});
  // Stand-ins need no specification bundles; keep the machine's out of it.
  env["BUNDLESCOUT_SPECS"] = "";
  return process_run(args, env);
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

// The bundle paths a log of the stand-in holds, one a line.
std::set<std::string> logged(const std::string& log) {
  std::set<std::string> paths;
  std::istringstream in(file_read(log));
  std::string line;
  while (std::getline(in, line)) paths.insert(line);
  return paths;
}

TEST(ScanhostStandin, BothScannerModesEndEveryScanAlike) {
  // Every way a scan ends, each by the stand-in case that gives it.
  const char* const bundles[] = {
      "report.lv2",      "error-report.lv2", "two-plugins.lv2", "twice.lv2",  "wrong-token.lv2",
      "wrong-request.lv2", "not-json.lv2",   "binary.lv2",      "segv.lv2",   "exit1.lv2",
      "timeout-line.lv2", "late-line.lv2",   "bad-stderr.lv2",  "noisy.lv2",  "hang.lv2",
      "flaky.lv2",       "stolen-token.lv2",
  };
  std::map<std::string, std::map<std::string, json>> by_mode;
  for (const std::string mode : {"exec", "server"}) {
    SCOPED_TRACE(mode);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    for (const char* bundle : bundles) bundle_make(dir + "/" + bundle);
    const std::string served_log = dir + "/served.log";
    const ProcessResult r = scanhost({"--scanner-mode=" + mode, "-q", "-j", "4", "--kill-after", "2", dir},
                                     {{"STANDIN_SERVED_LOG", served_log}});
    EXPECT_EQ(r.err, "");
    std::set<std::string> all;
    for (const char* bundle : bundles) all.insert(dir + "/" + bundle);
    // Served means scans of these bundles, and none when not. Not every scan:
    // a request whose answer a signal interrupts goes to a scanner of its own.
    const std::set<std::string> served = logged(served_log);
    EXPECT_EQ(served.empty(), mode != "server");
    EXPECT_TRUE(std::includes(all.begin(), all.end(), served.begin(), served.end()));
    for (auto [name, line] : by_bundle_name(output_lines(r.out))) {
      line.erase("seconds");
      line.erase("bundle");
      if (line.at("report").is_object()) {
        line.at("report").erase("Request");
        line.at("report").erase("Token");
        line.at("report").erase("Bundle");
      }
      by_mode[mode][name] = line;
    }
    ASSERT_EQ(by_mode[mode].size(), std::size(bundles)) << r.out;
  }
  for (const char* bundle : bundles) {
    EXPECT_EQ(by_mode["server"].at(bundle), by_mode["exec"].at(bundle)) << bundle;
  }
  // The endings are all there.
  std::set<std::string> endings;
  for (const auto& [name, line] : by_mode["server"]) endings.insert(line.at("ending"));
  EXPECT_EQ(endings, (std::set<std::string>{"report", "error-report", "socket-error", "crash",
                                            "no-report", "timeout", "killed"}));
}

TEST(ScanhostStandin, AServerThatEndsLeavesTheRestToScannersStartedPerBundle) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // The largest bundle is scanned first: its scan ends the server.
  bundle_make(dir + "/server-dies.lv2");
  file_write(dir + "/server-dies.lv2/manifest.ttl", std::string(4096, '#') + "\n");
  for (int i = 0; i < 5; ++i) bundle_make(dir + "/report." + std::to_string(i) + ".lv2");
  const std::string served_log = dir + "/served.log";
  const ProcessResult r =
      scanhost({"-j", "1", dir}, {{"STANDIN_SERVED_LOG", served_log}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = by_bundle_name(output_lines(r.out));
  ASSERT_EQ(lines.size(), 6u) << r.out;
  for (const auto& [name, line] : lines) EXPECT_EQ(line.at("ending"), "report") << name;
  EXPECT_EQ(logged(served_log), std::set<std::string>{dir + "/server-dies.lv2"});
  // Said once, whatever the number of bundles left.
  const std::string told =
      "scanhost: the scanner server ended (killed by signal 9); the other bundles are scanned by "
      "a scanner started for each\n";
  EXPECT_THAT(r.err, HasSubstr(told));
  EXPECT_EQ(r.err.find(told), r.err.rfind(told)) << r.err;
}

TEST(ScanhostStandin, AScannerThatDoesNotServeRunsPerBundleWithoutAWord) {
  struct Case {
    const char* why;
    EnvChanges env;
  } cases[] = {
      // The program takes no notice of the socket it is given.
      {"does not serve", {{"STANDIN_NO_SERVE", "1"}}},
      // The server cannot be started: the system is out of processes then.
      {"cannot start", {{"LD_PRELOAD", FORK_FAIL_PATH}, {"FORK_FAIL_COUNT", "1"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
#if defined(__SANITIZE_ADDRESS__)
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (c.env.count("LD_PRELOAD")) {
      c.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    }
#endif
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    for (int i = 0; i < 3; ++i) bundle_make(dir + "/report." + std::to_string(i) + ".lv2");
    const std::string served_log = dir + "/served.log";
    c.env["STANDIN_SERVED_LOG"] = served_log;
    const ProcessResult r = scanhost({"--scanner-mode=server", "-q", dir}, c.env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = by_bundle_name(output_lines(r.out));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (const auto& [name, line] : lines) EXPECT_EQ(line.at("ending"), "report") << name;
    EXPECT_FALSE(file_exists(served_log));
  }
}

// A serving scanner that stops answering (SIGSTOP) holds up neither the
// run nor its interruption: a scan that ends, or SIGINT, is handled at once,
// the scans go on without the server, and the run's time does not grow by
// the server's wait with every signal.
TEST(ScanhostStandin, AStoppedServerHoldsUpNeitherScansNorAnInterrupt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::vector<std::string> bundles;
    std::vector<std::string> options;
    std::size_t served;  // scans the server has started when it is stopped
    bool interrupt;      // SIGINT to scanhost 2.5 s after the start
    std::chrono::milliseconds within;
  } cases[] = {
      // A scan ends while the next is asked for: it starts without the server.
      {"a scan ends",
       {"hang", "report.0", "report.1"},
       {"-j", "2", "--kill-after", "3"},
       2,
       false,
       8000ms},
      // Only the interrupt comes while the next scan is asked for.
      {"interrupted", {"hang", "report"}, {"-j", "1", "--kill-after", "1"}, 1, true, 5500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    for (const auto& name : c.bundles) bundle_make(dir + "/" + name + ".lv2");
    const std::string served_log = dir + "/served.log";
    std::vector<std::string> argv = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                     STANDIN_PATH,  "--scanner-mode=server",
                                     "--no-cache",  "-q"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(dir);
    const auto started = std::chrono::steady_clock::now();
    // The scan that brings the served requests up to c.served stops the
    // server, so that the next request is the one left waiting.
    ChildProcess host(argv, {{"BUNDLESCOUT_SPECS", ""},
                             {"STANDIN_SERVED_LOG", served_log},
                             {"STANDIN_STOP_SERVER_AFTER", std::to_string(c.served)}});
    if (c.interrupt) {
      std::this_thread::sleep_until(started + 2500ms);
      ::kill(host.pid(), SIGINT);
    }
    const ProcessResult r = host.wait(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
    const std::string served = file_exists(served_log) ? file_read(served_log) : "";
    EXPECT_EQ(static_cast<std::size_t>(std::count(served.begin(), served.end(), '\n')), c.served)
        << served;
    if (c.interrupt) {
      EXPECT_EQ(r.signal, SIGINT) << r.err;
      continue;
    }
    const auto lines = by_bundle_name(output_lines(r.out));
    ASSERT_EQ(lines.size(), c.bundles.size()) << r.out;
    EXPECT_EQ(lines.at("hang.lv2").at("ending"), "killed");
    EXPECT_EQ(lines.at("report.0.lv2").at("ending"), "report");
    EXPECT_EQ(lines.at("report.1.lv2").at("ending"), "report");
  }
}

// A serving socket named in scanhost's own environment is no socket of its
// own: its scanners never see it, so that its server still serves and a
// scanner started per bundle scans as usual.
TEST(ScanhostStandin, AnInheritedServingVariableIsNotPassedOn) {
  for (const char* mode : {"--scanner-mode=server", "--scanner-mode=exec"}) {
    SCOPED_TRACE(mode);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    for (int i = 0; i < 2; ++i) bundle_make(dir + "/report." + std::to_string(i) + ".lv2");
    const std::string served_log = dir + "/served.log";
    const ProcessResult r = scanhost(
        {mode, "-q", dir}, {{"BUNDLESCOUT_SERVE_FD", "0"}, {"STANDIN_SERVED_LOG", served_log}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = by_bundle_name(output_lines(r.out));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const auto& [name, line] : lines) EXPECT_EQ(line.at("ending"), "report") << name;
    const bool served = std::string(mode) == "--scanner-mode=server";
    EXPECT_EQ(file_exists(served_log), served);
  }
}

TEST(ScanhostStandin, KeepsAScannersLastLineThatComesLate) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/late-line.lv2");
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

TEST(ScanhostStandin, LosesNoReportWithManyJobsAndFewFiles) {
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
TEST(ScanhostStandin, TimeWhileScanhostStoodStillDoesNotCountAgainstTheKillLimit) {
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
TEST(ScanhostStandin, AScannerTheLoaderCouldNotStartIsASpawnFailure) {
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

TEST(ScanhostStandin, AllReportsGiveStatusZero) {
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

TEST(ScanhostStandin, KillsAScannerStillRunningAfterTheLimit) {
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

TEST(ScanhostStandin, ReplacesTextThatIsNotUtf8) {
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

TEST(ScanhostStandin, ScansABundleReachedTwiceOnce) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  bundle_make(dir + "/two-plugins.lv2");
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
  bundle_make(dir + "/report.lv2");
  const TempDir empty_folder;
  const std::string empty = empty_folder.path().string();
  ::mkdir((empty + "/not-a-bundle.lv2").c_str(), 0755);  // no manifest.ttl
  const std::string manifest = dir + "/report.lv2/manifest.ttl";
  const ProcessResult r = scanhost({"-q", dir + "/missing", empty, manifest, dir});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "scanhost: " + dir + "/missing: does not exist\n" + "scanhost: " + empty +
                       ": holds no LV2 bundle\n" + "scanhost: " + manifest + ": not a folder\n");
  // A reader of the lines sees the missing path too, first.
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], json::parse(R"({"bundle":")" + dir + R"(/missing","ending":"not-found",)" +
                                  R"("cached":false,"exit_status":null,"signal":null,)" +
                                  R"("seconds":0.0,"report":null,"problems":[],"stderr":""})"));
  EXPECT_EQ(lines[1].at("ending"), "report");
}

// A missing path is a failure of its own in the summary and the exit
// status, given alone or beside a good bundle, in either output format.
TEST(ScanhostStandin, CountsAMissingPathAsAFailure) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  struct Case {
    std::vector<std::string> args;
    std::size_t lines;
    std::string summary;
  } cases[] = {
      // alone
      {{dir + "/gone.lv2"},
       1,
       "scanhost: 1 bundle in #.# s: 0 reports (0 in error form), 0 plug-ins\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"},
      // given again and spelt other ways: one line, one failure
      {{dir + "/gone.lv2", dir + "/./gone.lv2", dir + "//gone.lv2/", dir + "/gone.lv2"},
       1,
       "scanhost: 1 bundle in #.# s: 0 reports (0 in error form), 0 plug-ins\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"},
      // beside a bundle that gives its report
      {{dir + "/gone.lv2", dir + "/report.lv2"},
       2,
       "scanhost: 2 bundles in #.# s: 1 report (0 in error form), 1 plug-in\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"
       "scanhost: slowest: #.# s " + dir + "/report.lv2\n"},
      // the text listing has its plug-in row only
      {{"--format=text", dir + "/gone.lv2", dir + "/report.lv2"},
       1,
       "scanhost: 2 bundles in #.# s: 1 report (0 in error form), 1 plug-in\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"
       "scanhost: slowest: #.# s " + dir + "/report.lv2\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = scanhost(c.args);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::ptrdiff_t(c.lines)) << r.out;
    const std::string err = std::regex_replace(r.err, std::regex("[0-9]+\\.[0-9]+ s"), "#.# s");
    EXPECT_EQ(err, "scanhost: " + dir + "/gone.lv2: does not exist\n" + c.summary);
  }
}

TEST(ScanhostStandin, UsageErrorsAndAMissingScanner) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const TempDir dir_folder;
  const std::string not_executable = dir_folder.file("scanner");
  file_write(not_executable, "#!/bin/sh\n", false);
  const Case cases[] = {
      {{SCANHOST_PATH, "--frobnicate"},
       2,
       "scanhost: unrecognized option '--frobnicate'\n"
       "scanhost: try 'scanhost --help' for more information\n"},
      {{SCANHOST_PATH, "-j", "0"},
       2,
       "scanhost: invalid number of jobs '0' (allowed: 1 to 1024)\n"
       "scanhost: try 'scanhost --help' for more information\n"},
      {{SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", "/nonexistent/scanner", "/tmp"},
       1,
       "scanhost: scanner not found: /nonexistent/scanner\n"},
      {{SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", not_executable, "/tmp"},
       1,
       "scanhost: scanner cannot be run: " + not_executable + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = process_run(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const ProcessResult help = process_run({SCANHOST_PATH, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: scanhost [OPTION]... [PATH]...\n"));
}

// Starts scanhost (args[0]) with these file actions and, for its whole
// environment, an empty list of specification bundles; what posix_spawn
// returns.
int scanhost_spawn(std::vector<std::string>& args, const posix_spawn_file_actions_t& actions,
                   pid_t& pid) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string specs = "BUNDLESCOUT_SPECS=";
  char* env[] = {specs.data(), nullptr};
  return posix_spawn(&pid, SCANHOST_PATH, &actions, nullptr, argv.data(), env);
}

TEST(ScanhostStandin, InterruptedRunWritesEveryCountedLineWhole) {
  // Lines of 4 KiB fill the pipe, which the test leaves unread until the
  // interruption, so that signals arrive while writes wait; the scanners
  // that hang are still running then.
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  std::vector<std::string> args = {
      SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, "--no-cache", "-j", "8"};
  for (int i = 0; i < 40; ++i) {
    const std::string folder = dir + "/" + std::to_string(i);
    ::mkdir(folder.c_str(), 0755);
    bundle_make(folder + (i % 10 == 9 ? "/hang.lv2" : "/noisy.lv2"));
    args.push_back(folder);
  }
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string err_path = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  ASSERT_EQ(scanhost_spawn(args, actions, pid), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Wait until the pipe is full: what it holds stays the same for a while.
  int queued = 0, unchanged = 0;
  for (int waited = 0; waited < 200 && unchanged < 6; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int before = queued;
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &queued), 0);
    unchanged = queued > 0 && queued == before ? unchanged + 1 : 0;
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string err = file_read(err_path);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << err;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = output_lines(text);  // each parsed whole
  EXPECT_EQ(static_cast<long>(lines.size()), summary_bundles(err)) << err;
  std::map<std::string, int> endings;
  for (const auto& line : lines) ++endings[line.at("ending")];
  // The hanging scanners, and those that waited to deliver while scanhost
  // waited to write, were cut short.
  EXPECT_GE(endings["interrupted"], 4) << err;
  EXPECT_EQ(endings["report"] + endings["interrupted"], static_cast<int>(lines.size()));
  EXPECT_THAT(err, HasSubstr("scanhost: interrupted by SIGINT: " +
                             std::to_string(endings["report"]) + " of 40 bundles done\n"));
}

TEST(ScanhostStandin, OutputThatFailsOrClosesEndsTheRunWithItsScanners) {
  struct Case {
    const char* why;
    std::string shell;  // runs scanhost as "$0" "$@"
    int status;
    std::string err;
  };
  const Case cases[] = {
      // A full device: one line on standard error, status 1.
      {"full", R"("$0" "$@" > /dev/full)", 1, "scanhost: write error: No space left on device\n"},
      // The reader leaves after a few bytes: scanhost ends at once, quietly,
      // by SIGPIPE, though the hanging scanners have nothing more to say.
      {"closed pipe", R"("$0" "$@" | head -c 100 > /dev/null; exit "${PIPESTATUS[0]}")",
       128 + SIGPIPE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    bundle_make(dir + "/report.lv2");
    for (const char* folder : {"/a", "/b", "/c"}) {
      ::mkdir((dir + folder).c_str(), 0755);
      bundle_make(dir + folder + "/hang.lv2");
    }
    // A run that waited for the hanging scanners would outlast the timeout.
    const ProcessResult r = process_run(
        {"/bin/bash", "-c", c.shell, SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
         STANDIN_PATH, "--no-cache", "--kill-after", "60", dir, dir + "/a", dir + "/b", dir + "/c"},
        {{"BUNDLESCOUT_SPECS", ""}}, std::chrono::seconds(20));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(processes_naming(dir), std::vector<std::string>{});
  }
}

// Runs scanhost with the stand-in scanner and these arguments, standard
// output and error on one terminal; what the terminal got, and the wait status.
std::string terminal_run(std::vector<std::string> args, int& status) {
  args.insert(args.begin(), {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH,
                             "--no-cache"});
  int terminal = -1, side = -1;
  EXPECT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, side, 1);
  posix_spawn_file_actions_adddup2(&actions, side, 2);
  posix_spawn_file_actions_addclose(&actions, terminal);
  pid_t pid = -1;
  EXPECT_EQ(scanhost_spawn(args, actions, pid), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(side);
  std::string screen;
  char buffer[4096];
  // The terminal's reading side fails with EIO once the program has ended.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) screen.append(buffer, static_cast<size_t>(n));
  }
  ::close(terminal);
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return screen;
}

TEST(ScanhostStandin, ProgressLineStaysOutOfLinesOnOneTerminal) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  for (const char* name : {"report.lv2", "two-plugins.lv2", "error-report.lv2"}) {
    bundle_make(dir + "/" + name);
  }
  int status = 0;
  const std::string screen = terminal_run({"-j", "1", dir}, status);
  // The report in error form fails the run.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << screen;

  // What stays on screen of each row is what follows its last "erase line";
  // a row that shows a JSON line shows nothing else.
  ASSERT_THAT(screen, HasSubstr("\r\033[K3/3 bundles, 3 plug-ins, 0 failed"));
  int json_rows = 0;
  std::istringstream rows(screen);
  std::string row;
  while (std::getline(rows, row)) {
    const auto erased = row.rfind("\033[K");
    std::string shown = erased == std::string::npos ? row : row.substr(erased + 3);
    if (!shown.empty() && shown.back() == '\r') shown.pop_back();
    if (row.find('{') == std::string::npos) continue;
    ++json_rows;
    EXPECT_NO_THROW(json::parse(shown)) << row;
  }
  EXPECT_EQ(json_rows, 3) << screen;
}

// A progress line that stands still for 2 s names the scan that has run
// longest and counts its seconds; the next line that moves it drops that.
TEST(ScanhostStandin, StalledProgressNamesTheLongestScan) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  bundle_make(dir + "/hang.lv2");
  int status = 0;
  const std::string screen = terminal_run({"-j", "2", "--kill-after", "4.5", dir}, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << screen;
  std::vector<int> seconds;
  const std::regex stalled(R"(\r\x1B\[K1/2 bundles, 1 plug-in, 0 failed; running longest: )" +
                           dir + R"(/hang\.lv2, ([0-9]+) s)");
  for (std::sregex_iterator it(screen.begin(), screen.end(), stalled), end; it != end; ++it) {
    seconds.push_back(std::stoi((*it)[1]));
  }
  // Named from about 2 s on (a slow start may cost the first), counting up.
  ASSERT_FALSE(seconds.empty()) << screen;
  EXPECT_GE(seconds.front(), 2) << screen;
  EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end())) << screen;
  EXPECT_GT(seconds.back(), seconds.front()) << screen;
  // The killed scan moves the line again, without the name.
  EXPECT_THAT(screen, HasSubstr("\r\033[K2/2 bundles, 1 plug-in, 1 failed\r"));
}

}  // namespace

namespace {

// Another process that knows a scan's token and request number connects and
// sends first; only the report of the scanner's own connection counts.
TEST(ScanhostStandin, AcceptsAReportOnlyFromTheScannerItStarted) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/stolen-token.lv2");
  const ProcessResult r = scanhost({"--kill-after", "20", dir});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("ending"), "report");
  EXPECT_EQ(lines[0].at("exit_status"), 0);
  EXPECT_EQ(lines[0].at("report").at("Plugins"),
            json::parse(R"([{"uri":"urn:standin:stolen-token","name":"Stand-in"}])"));
  EXPECT_EQ(lines[0].at("stderr"), "");
}

}  // namespace

namespace {

// Short versions of the attacks of bench/scanhost_attacks.sh, all at once,
// while scanners that others can read the tokens of take 1.5 s each: every
// report arrives and no forged one is taken.
TEST(ScanhostStandin, DeliversEveryReportUnderAttack) {
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    const bool served = std::string(mode) == "--scanner-mode=server";
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    const int bundles = 4;
    for (int i = 0; i < bundles; ++i)
      bundle_make(dir + "/slow-report." + std::to_string(i) + ".lv2");
    ChildProcess host({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, mode,
                       "--no-cache", "-q", "-j", "2", "--kill-after", "20", dir},
                      {{"BUNDLESCOUT_SPECS", ""}});
    const std::string pid = std::to_string(host.pid());
    const std::vector<std::vector<std::string>> attacks = {
        {"idle", "6", "200"},  {"forged", "6", "90"}, {"big-frame", "6"},
        {"frames", "6", "20"}, {"ping-flood", "2"},   {"binary", "6", "20"},
    };
    std::vector<std::unique_ptr<ChildProcess>> attackers;
    for (const auto& attack : attacks) {
      std::vector<std::string> argv = {ATTACKER_PATH, attack[0], pid};
      argv.insert(argv.end(), attack.begin() + 1, attack.end());
      attackers.push_back(std::make_unique<ChildProcess>(argv));
    }
    const ProcessResult r = host.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(bundles)) << r.out;
    for (const auto& line : lines) {
      EXPECT_EQ(line.at("ending"), "report") << line.dump();
      const std::string bundle = line.at("bundle");
      const std::string name = bundle.substr(bundle.rfind('/') + 1);
      EXPECT_EQ(line.at("report").at("Plugins").at(0).at("uri"),
                "urn:standin:" + name.substr(0, name.size() - 4));
    }
    for (std::size_t i = 0; i < attackers.size(); ++i) {
      const ProcessResult a = attackers[i]->wait(std::chrono::seconds(10));
      EXPECT_EQ(a.exit_status, 0) << attacks[i][0] << ": " << a.err;
      // Forgers that read real tokens from the scanners' command lines; a
      // served scanner has none to read.
      if (attacks[i][0] == "forged" && !served) {
        EXPECT_THAT(a.out, ::testing::Not(HasSubstr("stolen tokens 0")));
      }
      if (attacks[i][0] == "forged" && served) {
        EXPECT_THAT(a.out, HasSubstr("stolen tokens 0"));
      }
      std::cout << a.out;
    }
  }
}

// The usual cause of "my update does nothing": a copy of a bundle elsewhere.
// The copy a host passes over, the later in lilv's order (here the order
// given), carries the problem and names the one loaded, in either format
// and whichever scan ends first; the run ends with status 1. One scan at a
// time goes largest first: a larger passed-over copy is out first, and
// then only the JSON line, written already, goes without it.
TEST(ScanhostStandin, NamesAPluginThatTwoBundlesDeclare) {
  for (const bool passed_over_first : {false, true}) {
    const TempDir home_folder, system_folder;
    const std::string home = home_folder.path().string() + "/report.lv2";
    const std::string system = system_folder.path().string() + "/report.lv2";
    bundle_make(home);
    bundle_make(system);
    if (passed_over_first) system_folder.write("report.lv2/more.ttl", std::string(4096, '#'));
    const std::string problem = "duplicate plug-in urn:standin:report: in " + home + " and in " +
                                system + "; a host loads the one in " + home;
    for (const char* format : {"--format=jsonl", "--format=text"}) {
      SCOPED_TRACE(std::string(format) + (passed_over_first ? ", passed-over copy first" : ""));
      const ProcessResult r = scanhost({"-j", "1", format, home, system});
      EXPECT_EQ(r.exit_status, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("scanhost: problems: 1 line from " + system + "\n" +
                                   "scanhost:   " + problem + "\n"));
      EXPECT_THAT(r.err, HasSubstr("scanhost: " + problem + "\n"));
      if (std::string(format) == "--format=text") {
        EXPECT_THAT(r.err, HasSubstr("scanhost: " + system + ": " + problem + "\n"));
        EXPECT_EQ(r.out, "urn:standin:report\tStand-in\t\t" + home +
                             "\nurn:standin:report\tStand-in\t\t" + system + "\n");
      } else {
        std::istringstream in(r.out);
        std::vector<json> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0].at("bundle"), passed_over_first ? system : home);
        for (const json& line : lines) {
          const bool told = line.at("bundle") == system && !passed_over_first;
          EXPECT_EQ(line.at("problems"), told ? json::array({problem}) : json::array());
        }
      }
    }
  }
}

// A run with every ending a scan without a report can have, beside reports
// with problems, libraries that would not load and a warning: the summary
// names each failed bundle with what tells most about it, and the document
// holds the same in full.
TEST(ScanhostStandin, TheSummaryAndItsDocumentNameEveryFailureAndWhy) {
#if defined(__SANITIZE_ADDRESS__)
  // The memory limit whose words the summary gives keeps a sanitized scanner
  // from starting at all; the plain build runs this test.
  GTEST_SKIP() << "a sanitized scanner cannot start under a memory limit";
#endif
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  struct Failure {
    const char* bundle;
    const char* ending;
    std::string detail;
  };
  const Failure failures[] = {
      {"timeout-line.lv2", "timeout", "exit status 1; last line: [bundlescout] timeout"},
      // a forger's connection is closed, and its second start too
      {"wrong-token.lv2", "socket-error", "exit status 1; last line: [bundlescout] socket error"},
      {"huge.lv2", "report-too-large",
       "sent a message over the 4 MiB that a report may have; exit status 1; "
       "last line: [bundlescout] socket error"},
      {"exit1.lv2", "no-report", "exit status 1; nothing on standard error"},
      {"segv.lv2", "crash", "SIGSEGV; nothing on standard error"},
      {"oom.lv2", "out-of-memory",
       "ran out of the 256 MiB that --memory-limit allows; exit status 1; "
       "last line: Exception: std::bad_alloc"},
      {"hang.lv2", "killed",
       "still running after 3 s, the --kill-after limit; nothing on standard error"},
      {"gone.lv2", "not-found", "does not exist"},
  };
  for (const auto& f : failures) {
    if (std::string(f.bundle) != "gone.lv2") bundle_make(dir + "/" + f.bundle);
  }
  for (const char* name : {"report.lv2", "error-report.lv2", "typo.lv2", "unloadable.a.lv2",
                           "unloadable.b.lv2", "warned.lv2"}) {
    bundle_make(dir + "/" + name);
  }
  std::vector<std::string> args = {"--kill-after", "3", "--memory-limit", "256M",
                                   "--summary-json", dir + "/summary.json"};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_directory()) args.push_back(entry.path().string());
  }
  args.push_back(dir + "/gone.lv2");
  const ProcessResult r = scanhost(args);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const json document = json::parse(file_read(dir + "/summary.json"));
  std::map<std::string, json> failed;
  for (const json& item : document.at("failed")) failed[item.at("bundle")] = item;
  EXPECT_EQ(failed.size(), std::size(failures)) << document.dump(2);
  for (const auto& f : failures) {
    SCOPED_TRACE(f.bundle);
    const std::string bundle = dir + "/" + f.bundle;
    EXPECT_THAT(r.err,
                HasSubstr("\nscanhost:   " + bundle + ": " + f.ending + ": " + f.detail + "\n"));
    EXPECT_EQ(failed[bundle],
              json({{"bundle", bundle}, {"ending", f.ending}, {"cached", false}, {"detail", f.detail}}));
  }
  const std::string typo = dir + "/typo.lv2";
  EXPECT_THAT(r.err, HasSubstr("scanhost: problems: 5 lines from " + typo + "\n" +
                               "scanhost:   error: " + typo +
                               "/amp.ttl:1:10: expected prefixed name\n" + "scanhost:   error: " +
                               typo + "/amp.ttl:2:10: expected prefixed name\n" +
                               "scanhost:   error: " + typo +
                               "/amp.ttl:3:10: expected prefixed name\n" +
                               "scanhost:   and 2 more\n"));
  EXPECT_THAT(r.err, HasSubstr("scanhost: problems: 1 line from " + dir +
                               "/error-report.lv2\nscanhost:   error-report: Bundle not found\n"));
  // Which of the two bundles ends first is the scheduler's choice.
  const std::string a = "urn:standin:unloadable.a", b = "urn:standin:unloadable.b";
  const bool a_first = document.at("cannot_load").at(0).at("plugin") == a;
  const std::string first = a_first ? a : b, second = a_first ? b : a;
  // Each named once, with what to do: the package by Debian's naming, found
  // in the local package lists, and the release a newer glibc needs.
  EXPECT_THAT(
      r.err,
      HasSubstr("scanhost: 2 plug-ins and 2 UIs cannot load\n"
                "scanhost: libzita-convolver.so.4 is missing: needed by 2 plug-ins (" +
                first + ", " + second + ")\n" +
                "scanhost:   install it: sudo apt install libzita-convolver4 (a "
                "likely package name)\n"
                "scanhost: libc.so.6 version GLIBC_2.99 is missing: needed by 2 UIs (" +
                first + "#ui, " + second + "#ui)\n" +
                "scanhost:   built for glibc 2.99 or later; this system has " +
                gnu_get_libc_version() + ": use a build for this release or upgrade the system\n"));
  // Nowhere else is a plug-in (rather than its UI) named.
  for (const std::string& uri : {first, second}) {
    const std::regex named(std::regex_replace(uri, std::regex("[.]"), "\\.") + "(?!#)");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), named),
                            std::sregex_iterator()),
              1)
        << uri;
  }
  EXPECT_THAT(r.err, HasSubstr("scanhost: 1 warning\n"
                               "scanhost:   plug-in urn:standin:warned: needs an executable stack\n"));
  EXPECT_EQ(document.at("endings"),
            json::parse(R"({"report": 5, "error-report": 1, "timeout": 1, "socket-error": 1,
                            "no-resources": 0, "report-too-large": 1, "no-report": 1, "crash": 1,
                            "out-of-memory": 1, "killed": 1, "interrupted": 0,
                            "spawn-failed": 0, "not-found": 1})"));
  EXPECT_EQ(document.at("exit_status"), 1);
  EXPECT_EQ(document.at("missing"),
            json::parse(R"json([{"library": "libzita-convolver.so.4", "version": null,
                             "plugins": [")json" +
                        first + R"json(", ")json" + second + R"json("], "uis": [],
                             "install": {"package": "libzita-convolver4", "likely": true,
                                         "command": "sudo apt install libzita-convolver4"},
                             "fix": "install it: sudo apt install libzita-convolver4 (a likely package name)"},
                            {"library": "libc.so.6", "version": "GLIBC_2.99", "plugins": [],
                             "uis": [")json" +
                        first + R"json(#ui", ")json" + second + R"json(#ui"],
                             "install": null,
                             "fix": "built for glibc 2.99 or later; this system has )json" +
                        gnu_get_libc_version() +
                        R"json(: use a build for this release or upgrade the system"}])json"));
  EXPECT_EQ(document.at("warnings"),
            json::parse(R"([{"bundle": ")" + dir + R"(/warned.lv2",
                             "warning": "plug-in urn:standin:warned: needs an executable stack"}])"));
  EXPECT_EQ(document.at("cannot_load").size(), 4u);
  EXPECT_EQ(document.at("problems").size(), 4u);  // error form, typo, both unloadable
}

// What fails the run and what does not, in the line, the exit status and
// the document; in --format=text a plug-in that cannot load is marked on
// its own row.
TEST(ScanhostStandin, AReportInErrorFormFailsTheRunAndAWarningDoesNot) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  struct Case {
    const char* bundle;
    int status;
    const char* problems;  // of the line, as JSON
    const char* warnings;  // of the line, as JSON; null when it has none
  } cases[] = {
      // every plug-in lost: a failure of its line
      {"error-report.lv2", 1, R"(["error-report: Bundle not found"])", nullptr},
      // a library that loads with a warning: named, and no failure
      {"warned.lv2", 0, "[]", R"(["plug-in urn:standin:warned: needs an executable stack"])"},
      {"report.lv2", 0, "[]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    bundle_make(dir + "/" + c.bundle);
    const ProcessResult r =
        scanhost({"--summary-json", dir + "/s.json", dir + "/" + c.bundle});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    const json line = json::parse(r.out);
    EXPECT_EQ(line.at("problems"), json::parse(c.problems));
    EXPECT_EQ(line.contains("warnings") ? line.at("warnings") : json(nullptr),
              c.warnings ? json::parse(c.warnings) : json(nullptr));
    EXPECT_EQ(json::parse(file_read(dir + "/s.json")).at("exit_status"), c.status);
  }
  bundle_make(dir + "/unloadable.lv2");
  const ProcessResult text = scanhost({"-q", "--format=text", dir + "/unloadable.lv2"});
  EXPECT_EQ(text.out, "urn:standin:unloadable\tStand-in\t\t" + dir +
                          "/unloadable.lv2\tcannot load: libzita-convolver.so.4: cannot open "
                          "shared object file: No such file or directory (needed by /x/p.so)\n");
}

// --host reaches every scanner, started per bundle or served, as an
// absolute path; without it an inherited value reaches none.
TEST(ScanhostStandin, TheHostProgramReachesTheScanners) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/host.lv2");
  // Any program for this machine that loads itself will do.
  const std::string host = dir_folder.file("bin/host");
  std::filesystem::create_directories(dir_folder.path() / "bin");
  std::filesystem::copy_file("/bin/true", host);
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  struct Case {
    std::vector<std::string> args;
    const char* name;  // the host the scanner was told of
  } cases[] = {
      {{"--host", host}, nullptr},
      {{"--host", "bin/host", "--scanner-mode=exec"}, nullptr},  // made absolute
      {{}, "(none)"},  // BUNDLESCOUT_HOST inherited from the caller is removed
      {{"--scanner-mode=exec"}, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back(dir + "/host.lv2");
    const ProcessResult r = scanhost(args, {{"BUNDLESCOUT_HOST", "/inherited"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out).at("report").at("Plugins").at(0).at("name"),
              std::string(c.name ? c.name : host));
  }
  std::filesystem::current_path(cwd);
  // A host that is not a program stops the run before it starts, in one line.
  const std::string script = dir_folder.write("bin/app", "#!/bin/sh\nexec \"$0.bin\"\n");
  const struct {
    std::string host;
    std::string line;
  } refused[] = {
      {dir, "scanhost: host " + dir + ": a folder, not a program\n"},
      {script, "scanhost: host " + script +
                   ": a script for /bin/sh, not a program: give the program it starts\n"},
  };
  for (const auto& c : refused) {
    const ProcessResult r = scanhost({"--host", c.host, dir + "/host.lv2"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line);
  }
}

// Neither the document nor the page is ever written through a link planted
// under its name: the run is refused before it scans, and the link's target
// keeps its bytes.
TEST(ScanhostStandin, ASummaryFileThatIsALinkIsRefused) {
  for (const char* option : {"--summary-json", "--summary-html"}) {
    SCOPED_TRACE(option);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    bundle_make(dir + "/report.lv2");
    const std::string target = dir_folder.write("target", "keep");
    std::filesystem::create_symlink(target, dir + "/s");
    const ProcessResult r = scanhost({option, dir + "/s", dir + "/report.lv2"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "scanhost: summary " + dir + "/s: is a symbolic link, which is not followed\n");
    EXPECT_EQ(file_read(target), "keep");
  }
}

}  // namespace
