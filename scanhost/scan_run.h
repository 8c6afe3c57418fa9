#pragma once
// One run of scanhost: starts the scanners, receives and verifies their
// reports, reaps them and writes one line per bundle.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "scanhost/output_watch.h"
#include "scanhost/problem_lines.h"
#include "scanhost/report_server.h"
#include "scanhost/run_summary.h"
#include "scanhost/scan_line.h"

struct RunSettings {
  std::string scanner;     // program to start per bundle
  int jobs = 1;            // scanners working at once
  int alive_max = 1 << 20;  // scanners alive at once, also those done and about to exit
  double kill_after = 65;  // seconds
  bool progress = false;   // show the progress line
  std::uint64_t memory_limit = 0;  // address-space limit of each scanner in bytes; 0: none
  // Standard output is the terminal that shows the progress line: clear it
  // before each line of output.
  bool progress_shares_output = false;
  // --format=text: plug-in rows on standard output, failures and problems on
  // standard error, instead of one JSON line per bundle.
  bool text_listing = false;
  // Paths given that name nothing: each gets a line of its own (standard
  // error has said so already) and counts as a failure.
  std::vector<std::string> not_found;
  // Called with each line of a scan of this run as it is written, and whether
  // the run had been interrupted by then.
  std::function<void(const std::string& bundle, const nlohmann::ordered_json& line,
                     bool interrupted)>
      on_line;
};

class ScanRun {
 public:
  // Lines go to out_fd, the progress line to err_fd. `cached` are lines of
  // bundles not to scan, written first and counted as cached.
  ScanRun(boost::asio::io_context& io, RunSettings settings, std::vector<std::string> bundles,
          int out_fd, int err_fd, std::vector<nlohmann::ordered_json> cached = {});

  // Starts the scans and runs the loop until every bundle has its line.
  // Returns the signal that interrupted the run, or 0. Each line is written
  // whole before it is counted.
  int run();

  const RunSummary& summary() const { return summary_; }

  // The errno of the write to out_fd that failed (EPIPE also when the
  // reader went away), or 0. Such a failure ends the run at once: every
  // scanner is killed and reaped, and nothing more is written.
  int output_error() const { return output_error_; }

 private:
  struct Scan {
    int request = 0;
    std::string bundle;
    std::string token;
    pid_t pid = -1;
    bool working = false;    // counts against the job limit
    bool connected = false;  // its process has made its one connection
    bool reaped = false;
    bool stderr_done = false;  // the pipe reached its end (or was given up)
    bool settling = false;     // its line is on its way
    bool killed = false;
    bool interrupted = false;
    int wait_status = 0;
    std::uint64_t peak_resident = 0;  // bytes
    bool has_report = false;
    nlohmann::ordered_json report;
    std::string stderr_text;
    ProblemLines problems;
    std::array<char, 4096> buffer{};
    std::unique_ptr<boost::asio::posix::stream_descriptor> stderr_pipe;
    std::unique_ptr<boost::asio::steady_timer> kill_timer;
    std::unique_ptr<boost::asio::steady_timer> grace_timer;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
  };

  void write_not_found();
  void write_cached();
  void launch_more();
  void launch(const std::string& bundle);
  bool retry_later(const std::string& bundle);
  void read_stderr(Scan& scan);
  void settle(Scan& scan);
  void wait_signals();
  void reap();
  void interrupt(int signal_number);
  int identify_peer(const boost::asio::ip::tcp::endpoint& local,
                    const boost::asio::ip::tcp::endpoint& remote);
  bool take_message(int request, const std::string& payload, bool is_text);
  void stop_working(Scan& scan);
  void finalize(int request);
  bool emit(const ScanLine& line);
  bool write_line(const std::string& text);
  void output_failed(int error);
  void show_progress();
  void finish_when_done();
  void finish();

  boost::asio::io_context& io_;
  RunSettings settings_;
  std::vector<std::string> bundles_;
  std::vector<nlohmann::ordered_json> cached_;
  int out_fd_;
  int err_fd_;
  ReportServer server_;
  boost::asio::signal_set signals_;
  OutputWatch output_watch_;
  std::map<int, std::unique_ptr<Scan>> scans_;  // by request number
  std::size_t next_ = 0;
  std::deque<std::string> retries_;  // bundles to start once more
  std::set<std::string> retried_;
  bool held_ = false;  // a start failed for lack of resources; wait before the next
  boost::asio::steady_timer hold_timer_;
  int working_ = 0;
  int last_request_ = 0;
  int interrupted_ = 0;
  int output_error_ = 0;
  RunSummary summary_;
};
