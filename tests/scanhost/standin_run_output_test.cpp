// The output of scanhost runs against the stand-in scanner: interrupted runs
// write whole lines, output that fails ends the run, and the progress line
// on a terminal stays out of the lines.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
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

TEST(StandinRunOutput, InterruptedRunWritesEveryCountedLineWhole) {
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

TEST(StandinRunOutput, OutputThatFailsOrClosesEndsTheRunWithItsScanners) {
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

TEST(StandinRunOutput, ProgressLineStaysOutOfLinesOnOneTerminal) {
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
TEST(StandinRunOutput, StalledProgressNamesTheLongestScan) {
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
