// scanhost's side of the serving bundlescout, with the real bundlescout and a
// real WebSocket host: a served scan is one scanner, as one started per
// bundle is, and a server that is gone or never served is told apart.
#include "scanhost/run/serving_scanner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fd_io.h"
#include "scanner_contract/scanner_contract.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_test_host.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kPlugins = TEST_SOURCE_DIR "/bundles/plugins";
constexpr std::uint64_t kNoLimit = 0;

// The field of /proc/PID/stat after the command's closing parenthesis:
// 0 is the state, 1 the parent, 2 the process group.
long stat_field(pid_t pid, int index) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i <= index; ++i) fields >> field;
  return std::stol(field);
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Ended {
  int status = 0;
  std::string stderr_text;
};

Ended scan_end(const ScannerProcess& scan) {
  Ended ended;
  fd_read_all(scan.stderr_fd, 1 << 20, ended.stderr_text);
  ::close(scan.stderr_fd);
  while (::waitpid(scan.pid, &ended.status, 0) < 0 && errno == EINTR) {
  }
  return ended;
}

class ServingScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scans' world holds no specification bundle.
    std::string error;
    ASSERT_TRUE(
        server.start(BUNDLESCOUT_PATH, scanner_environment(environ, {}), kNoLimit, 10s, error))
        << error;
  }
  ServingScanner server;
};

TEST_F(ServingScannerTest, AServedScanSendsTheReportOfAScannerStartedForTheBundle) {
  const std::string bundle = kPlugins + "/two.lv2";
  const std::string token = "served-token-6d1f";
  WsTestHost host;
  const ScannerProcess scan = server.ask_scan(bundle, 7, host.port(), token, kNoLimit);
  ASSERT_GT(scan.pid, 0) << scan.error;
  // Ours to reap, leading its own group, its request nowhere on a command line.
  EXPECT_EQ(stat_field(scan.pid, 1), ::getpid());
  EXPECT_EQ(stat_field(scan.pid, 2), scan.pid);
  EXPECT_EQ(command_line(scan.pid).find(token), std::string::npos);
  EXPECT_EQ(command_line(server.pid()).find(token), std::string::npos);
  const auto served = host.wait_message(10s);
  const Ended ended = scan_end(scan);
  ASSERT_TRUE(served);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
  EXPECT_EQ(ended.stderr_text, "");

  WsTestHost exec_host;
  const ProcessResult exec =
      process_run({BUNDLESCOUT_PATH, bundle, "7", std::to_string(exec_host.port()), token},
                  {{"BUNDLESCOUT_SPECS", ""}});
  const auto reported = exec_host.wait_message(1s);
  ASSERT_TRUE(reported);
  EXPECT_EQ(served->payload, reported->payload);
  EXPECT_EQ(nlohmann::json::parse(served->payload).at("Plugins").size(), 2u);
}

TEST_F(ServingScannerTest, AServedScansStandardErrorAndStatusComeToTheCaller) {
  WsTestHost host;
  const std::string missing = kPlugins + "/missing.lv2";
  const ScannerProcess scan = server.ask_scan(missing, 3, host.port(), "t", kNoLimit);
  ASSERT_GT(scan.pid, 0) << scan.error;
  const auto served = host.wait_message(10s);
  const Ended ended = scan_end(scan);
  ASSERT_TRUE(served);
  EXPECT_EQ(nlohmann::json::parse(served->payload).at("Error"), "Bundle not found");
  EXPECT_EQ(ended.stderr_text, "Invalid bundle path: " + missing + "\n");
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;

  // Nobody listens: the socket-error line and status 1, as from any scanner.
  const ScannerProcess unheard = server.ask_scan(kPlugins + "/one.lv2", 4, 1, "t", kNoLimit);
  ASSERT_GT(unheard.pid, 0) << unheard.error;
  const Ended refused = scan_end(unheard);
  EXPECT_EQ(refused.stderr_text, "[bundlescout] socket error\n");
  EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 1) << refused.status;
}

// scanhost tells a served scan that its report arrived: the scan ends then,
// with status 0, instead of after its exit delay.
TEST_F(ServingScannerTest, AServedScanEndsWhenToldThatItsReportArrived) {
  struct Case {
    const char* what;
    std::string answer;
    bool exit_delay;
  } cases[] = {
      {"told", kReportReceived, false},
      {"not told", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost::Options options;
    options.answer = c.answer;
    WsTestHost host(options);
    const ScannerProcess scan =
        server.ask_scan(kPlugins + "/one.lv2", 5, host.port(), "t", kNoLimit);
    ASSERT_GT(scan.pid, 0) << scan.error;
    ASSERT_TRUE(host.wait_message(10s));
    const auto reported = std::chrono::steady_clock::now();
    const Ended ended = scan_end(scan);
    const auto after = std::chrono::steady_clock::now() - reported;
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
    EXPECT_EQ(ended.stderr_text, "");
    if (c.exit_delay) {
      EXPECT_GE(after, 400ms);
    } else {
      EXPECT_LT(after, 400ms);
    }
  }
}

void alarm_ignore(int) {}

TEST_F(ServingScannerTest, SignalsRightAfterTheRequestDoNotGiveUpTheAnswer) {
  // Other scans end all the time while one is asked for: here a signal every
  // 100 us, none of them restarting the wait. The answer is still taken, so
  // the scan is not started a second time elsewhere.
  struct sigaction quiet {};
  quiet.sa_handler = alarm_ignore;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &before), 0);
  const itimerval often{{0, 100}, {0, 100}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);
  WsTestHost host;
  const ScannerProcess scan = server.ask_scan(kPlugins + "/one.lv2", 5, host.port(), "t", kNoLimit);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  ASSERT_GT(scan.pid, 0) << scan.error;
  EXPECT_TRUE(host.wait_message(10s));
  EXPECT_TRUE(WIFEXITED(scan_end(scan).status));
}

TEST_F(ServingScannerTest, AServerThatIsGoneIsToldOnceAndStartsNoScan) {
  ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
  const ScannerProcess scan = server.ask_scan(kPlugins + "/one.lv2", 1, 1, "t", kNoLimit);
  EXPECT_EQ(scan.pid, -1);
  EXPECT_FALSE(server.serving());
  EXPECT_EQ(server.gone(), "killed by signal 9");
  EXPECT_EQ(server.gone(), "");
  EXPECT_EQ(server.ask_scan(kPlugins + "/one.lv2", 2, 1, "t", kNoLimit).pid, -1);
}

TEST(ServingScanner, AProgramThatDoesNotServeIsNotTakenForAServer) {
  TempDir dir;
  const std::string says_else =
      dir.write("says-else", "#!/bin/sh\nprintf 'hello' >&$BUNDLESCOUT_SERVE_FD\nsleep 5\n",
                std::filesystem::perms::owner_all);
  struct Case {
    const char* why;
    std::string program;
    std::string error;
  } cases[] = {
      // Ends at once without a word.
      {"ends", "/bin/true", "no serving scanner"},
      // Greets with something else.
      {"other greeting", says_else, "no serving scanner"},
      // Keeps silent past the wait.
      {"silent", "/usr/bin/yes", "no greeting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ServingScanner server;
    std::string error;
    EXPECT_FALSE(server.start(c.program, scanner_environment(environ, {}), kNoLimit, 300ms, error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(server.serving());
    // Not gone: it never served, and nobody is told.
    EXPECT_EQ(server.gone(), "");
    // Reaped: no child of this process is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
}

}  // namespace
