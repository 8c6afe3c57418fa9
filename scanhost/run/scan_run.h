#pragma once
// One run of scanhost: the queue of bundles to scan. It starts scans through
// a runner as the job limits allow, starts a bundle once more after a failed
// connection, holds the starts after a start failed for lack of resources,
// registers each scan with the report intake, and writes one line per bundle
// through the output.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "scanhost/cache/remembered_lines.h"
#include "scanhost/lines/scan_ending.h"
#include "scanhost/lines/plugin_owners.h"
#include "scanhost/lines/run_summary.h"
#include "scanhost/lines/scan_line.h"
#include "scanhost/lines/scan_output.h"
#include "scanhost/reports/report_intake.h"
#include "scanhost/run/awake_clock.h"
#include "scanhost/run/scanner_runner.h"

struct RunSettings {
  int jobs = 1;            // scanners working at once
  int alive_max = 1 << 20;  // scanners alive at once, also those done and about to exit
  double kill_after = kKillAfterDefault;  // seconds
  std::uint64_t memory_limit = 0;  // address-space limit of each scanner in bytes; 0: none
  ScannerSettings scanner;         // handed to each scanner
  // Paths given that name nothing: each gets a line of its own (standard
  // error has said so already) and counts as a failure.
  std::vector<std::string> not_found;
  // The bundles in lilv's order, which decides the copy of a duplicate
  // plug-in that a host loads.
  std::vector<std::string> order;
  // The summary lists every plug-in (for the page): remembered lines are
  // read back for their plug-ins, and printed as they are.
  bool list_plugins = false;
  // Called with each line of a scan of this run as it is written, and whether
  // the run had been interrupted by then.
  std::function<void(const ScanLine& line, bool interrupted)> on_line;
};

class ScanRun {
 public:
  // `remembered` are lines of bundles not to scan, written first and counted as
  // cached; the bundle of a line that cannot be read is scanned.
  // The scans report to `reports`, which tells the run when a report has
  // been taken.
  ScanRun(boost::asio::io_context& io, RunSettings settings, std::vector<std::string> bundles,
          ScannerRunner& runner, ReportIntake& reports, ScanOutput& output,
          std::unique_ptr<RememberedLines> remembered = nullptr);

  // Starts the scans and runs the loop until every bundle has its line.
  // Returns the signal that interrupted the run, or 0. Each line is written
  // whole before it is counted.
  int run();

  const RunSummary& summary() const { return summary_; }

  // The errno of the write to standard output that failed (EPIPE also when
  // the reader went away), or 0. Such a failure ends the run at once: every
  // scanner is killed and reaped, and nothing more is written.
  int output_error() const { return output_.error(); }

 private:
  struct Scan {
    std::string bundle;
    bool working = false;   // counts against the job limit
    bool reported = false;  // the intake has taken its report
    bool exited = false;
    bool killed = false;
    bool interrupted = false;
    std::optional<ScanEnd> end;
    std::chrono::steady_clock::time_point started;
    AwakeClock::time_point kill_at;  // by the time scanhost could run
    // The time scanhost had stood still by the scan's start, and by its
    // scanner's end.
    AwakeClock::duration lost_at_start{};
    AwakeClock::duration lost_at_exit{};
    std::unique_ptr<boost::asio::steady_timer> kill_timer;
    std::unique_ptr<boost::asio::steady_timer> grace_timer;
    int unread_checks = 0;  // times its line waited for bytes the loop had yet to read
  };

  // A cached line written, to be counted once its chunk is out: read back
  // when its facts do not tell all, or else by its facts.
  struct RememberedWritten {
    std::optional<ScanLine> line;
    std::string bundle;
    Ending ending = Ending::kNoReport;
    LineFacts facts;
  };

  ScanLine duplicates_add(const ScanLine& line);
  void duplicates_note(std::vector<DuplicatePlugin> found, ScanLine& shown);
  void duplicates_finish();
  bool remembered_flush(std::vector<RememberedWritten>& shown, std::string& printed);
  void progress_moved();
  void stall_watch(std::chrono::steady_clock::duration after);
  void not_found_write();
  void remembered_write();
  void launch_more();
  void launch(const std::string& bundle);
  void start_failed(const std::string& bundle, const StartResult& started);
  void track(int request, const std::string& bundle,
             std::chrono::steady_clock::time_point started_at, AwakeClock::duration lost_before);
  bool retry_later(const std::string& bundle);
  void kill_when_due(int request);
  void report_taken(int request);
  // A scan's end, step by step: its scanner exits, the runner gives how it
  // ended, its connection ends; after a wait for what is still on its way,
  // the scan ends with its line. It stops counting against the job limit
  // when its report is taken or its scanner exits.
  void scan_end_exit(int request);
  void scan_end_given(int request, ScanEnd end);
  void scan_end_connection(int request);
  void scan_end_after(int request, std::chrono::steady_clock::duration wait);
  void scan_end(int request);
  void scan_end_work(Scan& scan);
  void signals_wait();
  void interrupt(int signal_number);
  bool emit(const ScanLine& line);
  void output_failed();
  void run_end_when_done();
  void run_end();

  boost::asio::io_context& io_;
  RunSettings settings_;
  std::vector<std::string> bundles_;
  std::unique_ptr<RememberedLines> remembered_;
  ScannerRunner& runner_;
  ReportIntake& reports_;
  ScanOutput& output_;
  boost::asio::signal_set signals_;
  std::map<int, std::unique_ptr<Scan>> scans_;  // by request number
  std::size_t next_ = 0;
  std::deque<std::string> retries_;  // bundles to start once more
  std::set<std::string> retried_;
  bool held_ = false;  // a start failed for lack of resources; wait before the next
  boost::asio::steady_timer hold_timer_;
  boost::asio::steady_timer stall_timer_;  // runs out when the progress line stands still
  AwakeClock awake_;
  int working_ = 0;
  int last_request_ = 0;
  int interrupted_ = 0;
  RunSummary summary_;
  PluginOwners owners_;  // of the plug-ins in the lines written so far
  std::set<std::string> told_;  // duplicate problems the lines carry
};
