// The queue of a run, driven through a fake runner whose scanners do what
// each case says: retries, holds, interruption, a failed output, late
// reports and the kill timer. Reports are handed to the intake directly:
// the queue's own cases need no port.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "scanhost/lines/scan_output.h"
#include "scanhost/run/scan_run.h"
#include "scanhost/run/scanner_runner.h"
#include "scanner_contract/scanner_contract.h"

namespace {

// Starts nothing: each start is handed to the case's scanner, which ends
// the scan (or not) through end().
class FakeRunner : public ScannerRunner {
 public:
  using Scanner = std::function<void(FakeRunner&, const ScanStart&)>;

  FakeRunner(boost::asio::io_context& io, Scanner scanner)
      : io_(io), scanner_(std::move(scanner)) {}

  StartResult start(const ScanStart& start) override {
    starts.push_back(start);
    const int error = start_errors.empty() ? 0 : start_errors.front();
    if (!start_errors.empty()) start_errors.erase(start_errors.begin());
    if (error != 0) {
      log.push_back(start.bundle + " failed");
      StartResult failed;
      failed.error_number = error;
      failed.error = std::string("fork: ") + std::strerror(error);
      return failed;
    }
    log.push_back(start.bundle);
    running.insert(start.request);
    boost::asio::post(io_, [this, start] { scanner_(*this, start); });
    StartResult started;
    started.pid = 1000 + start.request;
    return started;
  }

  void kill(int request) override {
    killed.push_back(request);
    if (running.count(request)) end(request, SIGKILL);
  }

  void abandon_all() override {
    abandoned = true;
    running.clear();
  }

  // The scanner's process ends with this wait status, and what it wrote.
  void end(int request, int wait_status, const std::string& stderr_text = "") {
    if (!running.erase(request)) return;
    boost::asio::post(io_, [this, request, wait_status, stderr_text] {
      events_.exited(request);
      ScanEnd end;
      end.wait_status = wait_status;
      end.exited = std::chrono::steady_clock::now();
      end.stderr_text = stderr_text;
      events_.ended(request, end);
    });
  }

  boost::asio::io_context& io() { return io_; }

  std::vector<int> start_errors;  // errnos of the first starts, in order; 0 starts
  std::vector<ScanStart> starts;
  // What happened, in order: "a" started, "a failed" to start, "a reported".
  std::vector<std::string> log;
  std::set<int> running;
  std::vector<int> killed;
  bool abandoned = false;
  ReportIntake* intake = nullptr;

 private:
  boost::asio::io_context& io_;
  Scanner scanner_;
};

// The report a scanner sends for its start.
std::string report_for(const ScanStart& start) {
  return "{\"Request\":" + std::to_string(start.request) + ",\"Token\":\"" + start.token +
         "\",\"Plugins\":[]}";
}

// The scanner sends its report; whether it was taken.
bool send_report(FakeRunner& runner, const ScanStart& start) {
  runner.log.push_back(start.bundle + " reported");
  return runner.intake->take(start.request, report_for(start), true);
}

// Scanners of the cases.
void reports(FakeRunner& runner, const ScanStart& start) {
  EXPECT_TRUE(send_report(runner, start));
  runner.end(start.request, W_EXITCODE(0, 0));
}

void hangs(FakeRunner&, const ScanStart&) {}

// Its report arrives `delay` after it has exited without one.
FakeRunner::Scanner reports_after_exit(std::chrono::milliseconds delay) {
  return [delay](FakeRunner& runner, const ScanStart& start) {
    runner.end(start.request, W_EXITCODE(0, 0));
    auto timer = std::make_shared<boost::asio::steady_timer>(runner.io(), delay);
    timer->async_wait([&runner, start, timer](const boost::system::error_code&) {
      send_report(runner, start);
    });
  };
}

// Fails its connection the first time, reports the second.
void socket_error_once(FakeRunner& runner, const ScanStart& start) {
  if (start.request == 1) {
    runner.end(start.request, W_EXITCODE(1, 0), std::string(kSocketErrorLine) + "\n");
  } else {
    reports(runner, start);
  }
}

// Both scans started, the run is interrupted.
void interrupted_when_both_run(FakeRunner& runner, const ScanStart&) {
  if (runner.running.size() == 2) ::raise(SIGTERM);
}

TEST(ScanRun, QueueDrivenThroughARunner) {
  // SIGPIPE would end the test where a write meets a closed pipe.
  ::signal(SIGPIPE, SIG_IGN);
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    FakeRunner::Scanner scanner;
    std::vector<std::string> bundles;
    int jobs = 1;
    double kill_after = 60;
    std::vector<int> start_errors;  // errnos of the runner's first starts; 0 starts
    bool output_closed = false;
    // What the run did: the runner's log, the lines (bundle and ending) in
    // the order written, and how it ended.
    std::vector<std::string> log;
    std::vector<std::pair<std::string, Ending>> lines;
    std::vector<int> killed = {};
    int interrupted_by = 0;
    int output_error = 0;
    std::size_t rejected = 0;
  };
  // clang-format off
  const Case cases[] = {
      {"a failed connection: started once more, then reported",
       socket_error_once, {"a"}, 1, 60, {}, false,
       {"a", "a", "a reported"},
       {{"a", Ending::kReport}}},
      {"a start that failed for lack of processes holds the next starts until a scan is done",
       reports, {"a", "b", "c"}, 3, 60, {0, EAGAIN}, false,
       {"a", "b failed", "a reported", "b", "c", "b reported", "c reported"},
       {{"a", Ending::kReport}, {"b", Ending::kReport}, {"c", Ending::kReport}}},
      {"... or, with none running, for a moment",
       reports, {"a", "b"}, 2, 60, {EAGAIN}, false,
       {"a failed", "a", "b", "a reported", "b reported"},
       {{"a", Ending::kReport}, {"b", Ending::kReport}}},
      {"a start that failed for good is the bundle's line; the next goes on",
       reports, {"a", "b"}, 1, 60, {ENOENT}, false,
       {"a failed", "b", "b reported"},
       {{"a", Ending::kSpawnFailed}, {"b", Ending::kReport}}},
      {"interrupted while two scans run: both killed, the third never started",
       interrupted_when_both_run, {"a", "b", "c"}, 2, 60, {}, false,
       {"a", "b"},
       {{"a", Ending::kInterrupted}, {"b", Ending::kInterrupted}}, {1, 2}, SIGTERM},
      {"standard output closed: every scanner abandoned, nothing written",
       hangs, {"a", "b"}, 2, 60, {}, true,
       {},
       {}, {}, 0, EPIPE},
      {"a report during the grace period after the exit counts",
       reports_after_exit(20ms), {"a"}, 1, 60, {}, false,
       {"a", "a reported"},
       {{"a", Ending::kReport}}},
      {"a report after the grace period is refused",
       reports_after_exit(400ms), {"a"}, 1, 60, {}, false,
       {"a", "a reported"},
       {{"a", Ending::kNoReport}}, {}, 0, 0, 1},
      {"a scanner still running at the kill time is killed",
       hangs, {"a"}, 1, 0.05, {}, false,
       {"a"},
       {{"a", Ending::kKilled}}, {1}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::asio::io_context io;
    FakeRunner runner(io, c.scanner);
    runner.start_errors = c.start_errors;
    int out_fd = -1;
    if (c.output_closed) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      out_fd = ends[1];
    } else {
      out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    ScanOutput output(io, out_fd, out_fd, OutputSettings{});
    std::vector<std::pair<std::string, Ending>> lines;
    RunSettings settings;
    settings.jobs = c.jobs;
    settings.kill_after = c.kill_after;
    settings.on_line = [&lines](const ScanLine& line, bool) {
      lines.emplace_back(line.bundle, line.ending);
    };
    ReportIntake intake;
    runner.intake = &intake;
    ScanRun run(io, settings, c.bundles, runner, intake, output);
    const int interrupted_by = run.run();
    ::close(out_fd);

    if (!c.output_closed) {
      EXPECT_EQ(runner.log, c.log);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(runner.killed, c.killed);
    EXPECT_EQ(interrupted_by, c.interrupted_by);
    EXPECT_EQ(run.output_error(), c.output_error);
    EXPECT_EQ(runner.abandoned, c.output_error != 0);
    EXPECT_EQ(run.summary().rejected, c.rejected);
    EXPECT_EQ(run.summary().done, lines.size());
  }
}

// Each start carries the run's limits and its own request, port and token.
TEST(ScanRun, StartsCarryTheRunsSettings) {
  boost::asio::io_context io;
  FakeRunner runner(io, reports);
  const int out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ScanOutput output(io, out_fd, out_fd, OutputSettings{});
  RunSettings settings;
  settings.jobs = 2;
  settings.memory_limit = 1234;
  settings.scanner.specs = "/s/a.lv2:/s/b.lv2";
  ReportIntake intake;
  intake.listen(io);
  runner.intake = &intake;
  ScanRun run(io, settings, {"a", "b"}, runner, intake, output);
  const std::uint16_t port = intake.port();
  EXPECT_NE(port, 0);
  EXPECT_EQ(run.run(), 0);
  ::close(out_fd);
  ASSERT_EQ(runner.starts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ScanStart& start = runner.starts[i];
    EXPECT_EQ(start.request, static_cast<int>(i + 1));
    EXPECT_EQ(start.port, port);
    EXPECT_EQ(start.memory_limit, 1234u);
    EXPECT_EQ(start.scanner.specs, "/s/a.lv2:/s/b.lv2");
    EXPECT_EQ(start.token.size(), 32u);
  }
  EXPECT_NE(runner.starts[0].token, runner.starts[1].token);
}

}  // namespace
