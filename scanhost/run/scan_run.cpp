#include "scanhost/run/scan_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include "scanhost/lines/binary_problems.h"
#include "scanhost/lines/host_problems.h"
#include "scanhost/lines/scan_ending.h"
#include "scanhost/reports/report_check.h"
#include "scanhost/run/scanner_spawn.h"

namespace {

// After a scanner without a report has ended and its standard error has
// been read to the end, a connection it made may still wait to be accepted;
// the line is written after this pause.
constexpr auto kGrace = std::chrono::milliseconds(200);

// A report written before the scanner exited is still read from its
// connection, which ends after it; a connection still open this long after
// (something the scanner started holds it) is not waited for, unless the
// loop has yet to read what it holds (the loop was held up meanwhile): then
// it is looked at again this often, up to kUnreadChecks times.
constexpr auto kConnectionWait = std::chrono::seconds(5);
constexpr auto kUnreadWait = std::chrono::milliseconds(50);
constexpr int kUnreadChecks = 100;

// After a start failed for lack of resources, the next start waits for a
// scanner to end, or this long when none is running.
constexpr auto kHold = std::chrono::milliseconds(100);

// A progress line that has stood still this long names the scan that has
// run longest, and from then on counts its seconds.
constexpr auto kStallAfter = std::chrono::seconds(2);
constexpr auto kStallEvery = std::chrono::seconds(1);

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

ScanRun::ScanRun(boost::asio::io_context& io, RunSettings settings,
                 std::vector<std::string> bundles, ScannerRunner& runner, ReportIntake& reports,
                 ScanOutput& output, std::unique_ptr<RememberedLines> remembered)
    : io_(io),
      settings_(std::move(settings)),
      bundles_(std::move(bundles)),
      remembered_(std::move(remembered)),
      runner_(runner),
      reports_(reports),
      output_(output),
      signals_(io, SIGINT, SIGTERM, SIGHUP),
      hold_timer_(io),
      stall_timer_(io),
      awake_(io),
      owners_(BundleOrder(settings_.order)) {
  output_.order(BundleOrder(settings_.order));
  reports_.on_taken([this](int request) { report_taken(request); });
  reports_.on_closed([this](int request) { scan_end_connection(request); });
  summary_.total =
      bundles_.size() + (remembered_ ? remembered_->size() : 0) + settings_.not_found.size();
  summary_.kill_after = settings_.kill_after;
  summary_.memory_limit = settings_.memory_limit;
  summary_.list_plugins = settings_.list_plugins;
  runner_.set_events(
      {[this](int request) { scan_end_exit(request); },
       [this](int request, ScanEnd end) { scan_end_given(request, std::move(end)); }});
}

int ScanRun::run() {
  signals_wait();
  output_.watch([this] { output_failed(); });
  boost::asio::post(io_, [this] {
    awake_.start();
    not_found_write();
    remembered_write();
    stall_watch(kStallAfter);
    launch_more();
  });
  io_.run();
  // Give closing handshakes a moment; a stranger's connection is not waited
  // for. A run whose output failed ends at once.
  if (output_.error() == 0) {
    io_.restart();
    io_.run_for(std::chrono::seconds(1));
  }
  summary_.rejected = reports_.rejected();
  duplicates_finish();
  output_.clear_progress();
  if (output_.error() == 0) output_.listing_flush();
  return interrupted_;
}

void ScanRun::not_found_write() {
  for (const auto& path : settings_.not_found) {
    ScanLine line;
    line.bundle = path;
    line.ending = Ending::kNotFound;
    line.report = nullptr;
    if (!output_.write(line)) return;
    summary_add_line(summary_, line);
  }
}

// The cached lines go out in chunks of this many bytes of lines or more.
constexpr std::size_t kCachedChunk = 64 * 1024;

// A cached line is written as it was printed and counted by its facts; one
// that a clash, a failure or the text format needs more of is read back.
void ScanRun::remembered_write() {
  if (!remembered_) return;
  const bool json = !output_.text_listing();
  std::vector<RememberedWritten> shown;
  // Its memory, and that of the line read, is reused from chunk to chunk:
  // fresh memory costs a fault per page.
  std::string printed;
  printed.reserve(2 * kCachedChunk);
  RememberedLine cached;
  while (remembered_->next(cached)) {
    if (!cached.readable) {
      bundles_.push_back(cached.bundle);
      continue;
    }
    std::vector<DuplicatePlugin> found = owners_.take(cached.bundle, cached.facts.uris);
    const bool as_printed = json && found.empty();
    RememberedWritten item;
    if (!as_printed || !ending_has_report(cached.ending) || settings_.list_plugins) {
      item.line = scan_line_parse(cached.text);
      if (!item.line) {
        // Its facts were whole; its text is not a line.
        bundles_.push_back(cached.bundle);
        continue;
      }
      item.line->bundle = cached.bundle;
      duplicates_note(std::move(found), *item.line);
    }
    const std::string rewritten = !as_printed && json ? scan_line_text(*item.line) : "";
    const std::string& text = as_printed ? cached.text : rewritten;
    // A line that would outgrow the chunk's memory goes out with the next
    // chunk instead: growing it would copy the chunk into fresh pages.
    if (!printed.empty() && printed.size() + text.size() + 1 > printed.capacity()) {
      if (!remembered_flush(shown, printed)) return;
    }
    if (json) {
      printed += text;
      printed += '\n';
    }
    if (!item.line) {
      item.bundle = std::move(cached.bundle);
      item.ending = cached.ending;
      item.facts = std::move(cached.facts);
    }
    shown.push_back(std::move(item));
    if (printed.size() >= kCachedChunk || shown.size() >= kCachedChunk / 64) {
      if (!remembered_flush(shown, printed)) return;
    }
  }
  remembered_.reset();
  if (!remembered_flush(shown, printed)) return;
  progress_moved();
}

// Writes the chunk, then counts its lines.
bool ScanRun::remembered_flush(std::vector<RememberedWritten>& shown, std::string& printed) {
  if (output_.text_listing()) {
    std::vector<ScanLine> lines;
    for (auto& item : shown) lines.push_back(std::move(*item.line));
    if (!output_.write(lines)) return false;
    for (const auto& line : lines) summary_add_line(summary_, line);
  } else {
    if (!output_.write_printed(printed)) return false;
    // A cached line already carries its problems and warnings.
    for (auto& item : shown) {
      if (item.line) {
        summary_add_line(summary_, *item.line);
      } else {
        summary_add_cached_facts(summary_, item.bundle, item.ending, std::move(item.facts));
      }
    }
  }
  shown.clear();
  printed.clear();
  return true;
}

void ScanRun::launch_more() {
  while (working_ < settings_.jobs &&
         scans_.size() < static_cast<std::size_t>(settings_.alive_max) && !held_ &&
         interrupted_ == 0) {
    if (!retries_.empty()) {
      const std::string bundle = retries_.front();
      retries_.pop_front();
      launch(bundle);
    } else if (next_ < bundles_.size()) {
      launch(bundles_[next_++]);
    } else {
      break;
    }
  }
  run_end_when_done();
}

bool ScanRun::retry_later(const std::string& bundle) {
  if (interrupted_ != 0 || !retried_.insert(bundle).second) return false;
  retries_.push_back(bundle);
  return true;
}

void ScanRun::launch(const std::string& bundle) {
  ScanStart start;
  start.request = ++last_request_;
  start.bundle = bundle;
  start.port = reports_.port();
  start.token = token_generate();
  start.memory_limit = settings_.memory_limit;
  start.scanner = settings_.scanner;
  // Taken before the start: the scanner may stop scanhost before the start
  // returns.
  const auto started_at = std::chrono::steady_clock::now();
  const AwakeClock::duration lost_before = awake_.lost();
  const StartResult started = runner_.start(start);
  if (started.pid < 0) {
    start_failed(bundle, started);
    return;
  }
  reports_.expect(start.request, started.pid, std::move(start.token));
  track(start.request, bundle, started_at, lost_before);
}

// A start that failed for lack of resources is tried once more after a
// pause; any other failure is the bundle's line.
void ScanRun::start_failed(const std::string& bundle, const StartResult& started) {
  if (spawn_error_is_transient(started.error_number) && retry_later(bundle)) {
    held_ = true;
    hold_timer_.expires_after(kHold);
    hold_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || !held_ || working_ > 0) return;
      held_ = false;
      launch_more();
    });
    return;
  }
  ScanOutcome outcome;
  outcome.spawned = false;
  ScanLine line;
  line.bundle = bundle;
  line.ending = ending_classify(outcome);
  line.report = nullptr;
  line.stderr_text = started.error;
  if (!emit(line)) return;
  progress_moved();
}

// A started scan works against the job limit until its report is taken or
// its scanner ends, and is killed if it still runs at the kill time, counted
// in the time scanhost could run.
void ScanRun::track(int request, const std::string& bundle,
                    std::chrono::steady_clock::time_point started_at,
                    AwakeClock::duration lost_before) {
  auto scan = std::make_unique<Scan>();
  scan->bundle = bundle;
  scan->started = started_at;
  scan->working = true;
  ++working_;
  scan->lost_at_start = lost_before;
  scan->kill_at = awake_.now() + std::chrono::duration_cast<AwakeClock::duration>(
                                     std::chrono::duration<double>(settings_.kill_after));
  scan->kill_timer = std::make_unique<boost::asio::steady_timer>(io_);
  scans_.emplace(request, std::move(scan));
  kill_when_due(request);
}

// A timer that runs out late because scanhost was stopped meanwhile is set
// again for the time the scan still has.
void ScanRun::kill_when_due(int request) {
  Scan& scan = *scans_.at(request);
  scan.kill_timer->expires_after(scan.kill_at - awake_.now());
  scan.kill_timer->async_wait([this, request](const boost::system::error_code& ec) {
    if (ec) return;
    const auto it = scans_.find(request);
    if (it == scans_.end() || it->second->exited) return;
    if (awake_.now() < it->second->kill_at) {
      kill_when_due(request);
      return;
    }
    it->second->killed = true;
    runner_.kill(request);
  });
}

void ScanRun::scan_end_exit(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return;
  it->second->exited = true;
  it->second->lost_at_exit = awake_.lost();
  reports_.exited(request);
  it->second->kill_timer->cancel();
  scan_end_work(*it->second);
  launch_more();
}

// A report that is on its way when the scanner has ended without one is
// waited for before the line is written: under load the scanner may exit
// long before this end has read what it wrote, so its open connection is
// read to its end.
void ScanRun::scan_end_given(int request, ScanEnd end) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return;
  Scan& scan = *it->second;
  scan.end = std::move(end);
  std::chrono::steady_clock::duration wait = kGrace;
  const ReportIntake::Connection connection = reports_.connection(request);
  if (scan.reported || connection == ReportIntake::Connection::kEnded) {
    wait = std::chrono::milliseconds(0);
  } else if (connection == ReportIntake::Connection::kOpen) {
    wait = kConnectionWait;
  }
  scan_end_after(request, wait);
}

// The scan's connection ended: all it carried has been read.
void ScanRun::scan_end_connection(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end() || !it->second->end) return;
  scan_end_after(request, std::chrono::milliseconds(0));
}

void ScanRun::scan_end_after(int request, std::chrono::steady_clock::duration wait) {
  Scan& scan = *scans_.at(request);
  // A new timer: the wait of one it replaces is cancelled with it.
  scan.grace_timer = std::make_unique<boost::asio::steady_timer>(io_);
  scan.grace_timer->expires_after(wait);
  scan.grace_timer->async_wait([this, request](const boost::system::error_code& ec) {
    if (ec) return;
    Scan& waited = *scans_.at(request);
    if (waited.unread_checks < kUnreadChecks && reports_.unread(request)) {
      ++waited.unread_checks;
      scan_end_after(request, kUnreadWait);
      return;
    }
    scan_end(request);
  });
}

void ScanRun::signals_wait() {
  signals_.async_wait([this](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    interrupt(signal_number);
    signals_wait();
  });
}

void ScanRun::interrupt(int signal_number) {
  if (interrupted_ == 0) interrupted_ = signal_number;
  summary_.interrupted_by = interrupted_;
  next_ = bundles_.size();
  retries_.clear();
  for (auto& [request, scan] : scans_) {
    if (scan->exited || scan->killed) continue;
    scan->interrupted = true;
    runner_.kill(request);
  }
  run_end_when_done();
}

// A scanner that has delivered only waits to exit; let the next one start.
void ScanRun::report_taken(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return;
  it->second->reported = true;
  scan_end_work(*it->second);
  launch_more();
}

void ScanRun::scan_end_work(Scan& scan) {
  if (!scan.working) return;
  scan.working = false;
  --working_;
  held_ = false;
}

void ScanRun::scan_end(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return;
  Scan& scan = *it->second;
  ScanEnd& end = *scan.end;
  ReportIntake::Delivery delivery = reports_.collect(request);
  ScanOutcome outcome;
  outcome.killed = scan.killed;
  outcome.interrupted = scan.interrupted;
  outcome.report_too_large = delivery.too_large;
  outcome.wait_status = end.wait_status;
  outcome.has_report = delivery.has_report;
  outcome.report_is_error = report_is_error(delivery.report);
  outcome.stderr_text = end.stderr_text;
  outcome.memory_limit = settings_.memory_limit;
  outcome.peak_resident = end.peak_resident;
  const Ending ending = ending_classify(outcome);
  // A connection that failed, a machine without resources for the scanner,
  // a scanner that never began its work, or a failure while scanhost stood
  // still, says nothing about the bundle: start it again.
  const bool host_stopped = !ending_has_report(ending) && scan.lost_at_exit > scan.lost_at_start;
  if ((ending == Ending::kSocketError || ending == Ending::kNoResources ||
       ending == Ending::kSpawnFailed || host_stopped) &&
      retry_later(scan.bundle)) {
    scans_.erase(it);
    launch_more();
    return;
  }

  ScanLine line;
  line.bundle = scan.bundle;
  line.ending = ending;
  if (WIFEXITED(end.wait_status)) line.exit_status = WEXITSTATUS(end.wait_status);
  if (WIFSIGNALED(end.wait_status)) line.signal = WTERMSIG(end.wait_status);
  line.seconds = seconds_between(scan.started, end.exited);
  line.report = delivery.has_report ? std::move(delivery.report) : nlohmann::ordered_json(nullptr);
  line.stderr_text = std::move(end.stderr_text);
  line.problems = std::move(end.problems);
  // A report in error form has lost the bundle's plug-ins: a failure of its line.
  if (line.ending == Ending::kErrorReport)
    line.problems.push_back(error_report_problem(line.report));
  for (const Unloadable& item : report_unloadable(line.report))
    line.problems.push_back(unloadable_problem(item));
  for (std::string& problem : report_host_problems(line.report))
    line.problems.push_back(std::move(problem));
  line.warnings = report_warnings(line.report);
  line.transient = host_stopped || (end.stopped && !ending_has_report(ending));
  if (!emit(line)) return;
  scans_.erase(it);
  progress_moved();
  launch_more();
}

// The cache keeps the line as the scan found it: a clash with another bundle
// is this run's finding, and goes with the bundles of this run.
bool ScanRun::emit(const ScanLine& line) {
  const ScanLine shown = duplicates_add(line);
  if (!output_.write(shown)) return false;
  if (settings_.on_line) settings_.on_line(line, interrupted_ != 0);
  summary_add_line(summary_, shown);
  return true;
}

// The line with a problem for each plug-in that a line written before
// declared too, when this line's copy is the one a host passes over and the
// copy loaded is known already.
ScanLine ScanRun::duplicates_add(const ScanLine& line) {
  ScanLine shown = line;
  duplicates_note(owners_.take(line.bundle, line.report), shown);
  return shown;
}

void ScanRun::duplicates_note(std::vector<DuplicatePlugin> found, ScanLine& shown) {
  for (const DuplicatePlugin& duplicate : found) {
    shown.problems.push_back(duplicate_problem(duplicate));
    told_.insert(shown.problems.back());
  }
}

// Once every line is in, the copy loaded is known for each URI: the summary
// and the text format tell every duplicate, also those whose passed-over
// copy's JSON line went out before it was known (lines are not rewritten).
void ScanRun::duplicates_finish() {
  for (DuplicatePlugin& duplicate : owners_.all()) {
    const std::string problem = duplicate_problem(duplicate);
    if (told_.count(problem) == 0) {
      output_.add_problem(duplicate.bundle, problem);
      summary_add_problem(summary_, duplicate.bundle, problem);
    }
    summary_.duplicates.push_back(std::move(duplicate));
  }
}

// Standard output failed: nothing more can be said, so the scanners are
// ended at once rather than left behind.
void ScanRun::output_failed() {
  next_ = bundles_.size();
  runner_.abandon_all();
  run_end();
}

void ScanRun::progress_moved() {
  summary_.stalled_bundle.clear();
  output_.show_progress(summary_);
  stall_watch(kStallAfter);
}

void ScanRun::stall_watch(std::chrono::steady_clock::duration after) {
  if (!output_.shows_progress()) return;
  stall_timer_.expires_after(after);
  stall_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    const Scan* longest = nullptr;
    for (const auto& [request, scan] : scans_) {
      if (!longest || scan->started < longest->started) longest = scan.get();
    }
    if (longest) {
      summary_.stalled_bundle = longest->bundle;
      summary_.stalled_seconds =
          seconds_between(longest->started, std::chrono::steady_clock::now());
      output_.show_progress(summary_);
    }
    stall_watch(kStallEvery);
  });
}

void ScanRun::run_end_when_done() {
  if (scans_.empty() && next_ >= bundles_.size() && retries_.empty()) run_end();
}

void ScanRun::run_end() {
  boost::system::error_code ec;
  signals_.cancel(ec);
  hold_timer_.cancel();
  stall_timer_.cancel();
  awake_.stop();
  output_.cancel();
  reports_.shut();
  io_.stop();
}
