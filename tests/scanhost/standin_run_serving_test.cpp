// scanhost runs with a serving stand-in scanner and with scanners started per
// bundle: both end every scan alike, and a server that ends, stops or does
// not serve holds up nothing.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "tests/scanhost/sanitized_limit.h"
#include "tests/scanhost/standin_run_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// The bundle paths a log of the stand-in holds, one a line.
std::set<std::string> logged(const std::string& log) {
  std::set<std::string> paths;
  std::istringstream in(file_read(log));
  std::string line;
  while (std::getline(in, line)) paths.insert(line);
  return paths;
}

TEST(StandinRunServing, BothScannerModesEndEveryScanAlike) {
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

TEST(StandinRunServing, AServerThatEndsLeavesTheRestToScannersStartedPerBundle) {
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

TEST(StandinRunServing, AScannerThatDoesNotServeRunsPerBundleWithoutAWord) {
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
TEST(StandinRunServing, AStoppedServerHoldsUpNeitherScansNorAnInterrupt) {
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
TEST(StandinRunServing, AnInheritedServingVariableIsNotPassedOn) {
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

// --host reaches every scanner, started per bundle or served, as an
// absolute path; without it an inherited value reaches none.
TEST(StandinRunServing, TheHostProgramReachesTheScanners) {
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

}  // namespace
