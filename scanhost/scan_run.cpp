#include "scanhost/scan_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/post.hpp>

#include "scanhost/fd_write.h"
#include "scanhost/peer_process.h"
#include "scanhost/report_read.h"
#include "scanhost/scan_ending.h"
#include "scanhost/scan_line.h"
#include "scanhost/scanner_spawn.h"
#include "scanhost/text_listing.h"
#include "scanhost/token.h"

namespace {

// After a scanner without a report has ended and its standard error has
// been read to the end, a report it sent may still be on its way through the
// loop; the line is written after this pause.
constexpr auto kGrace = std::chrono::milliseconds(200);

// A scanner's standard error ends with the scanner unless something it
// started keeps the pipe open; that is not waited for longer than this.
constexpr auto kStderrWait = std::chrono::seconds(2);

// After a start failed for lack of resources, the next start waits for a
// scanner to end, or this long when none is running.
constexpr auto kHold = std::chrono::milliseconds(100);

// Enough of a scanner's standard error to see its last lines.
constexpr std::size_t kStderrKept = 4096;

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

ScanRun::ScanRun(boost::asio::io_context& io, RunSettings settings,
                 std::vector<std::string> bundles, int out_fd, int err_fd,
                 std::vector<nlohmann::ordered_json> cached)
    : io_(io),
      settings_(std::move(settings)),
      bundles_(std::move(bundles)),
      cached_(std::move(cached)),
      out_fd_(out_fd),
      err_fd_(err_fd),
      server_(
          io,
          [this](const auto& local, const auto& remote) { return identify_peer(local, remote); },
          [this](int request, const std::string& payload, bool is_text) {
            return take_message(request, payload, is_text);
          }),
      signals_(io, SIGCHLD, SIGINT, SIGTERM),
      output_watch_(io, out_fd),
      hold_timer_(io) {
  signals_.add(SIGHUP);
  summary_.total = bundles_.size() + cached_.size() + settings_.not_found.size();
}

int ScanRun::run() {
  wait_signals();
  output_watch_.async_wait([this] { output_failed(EPIPE); });
  boost::asio::post(io_, [this] {
    write_not_found();
    write_cached();
    launch_more();
  });
  io_.run();
  // Give closing handshakes a moment; a stranger's connection is not waited
  // for. A run whose output failed ends at once.
  if (output_error_ == 0) {
    io_.restart();
    io_.run_for(std::chrono::seconds(1));
  }
  if (settings_.progress) fd_write_all(err_fd_, "\r\033[K");
  return interrupted_;
}

void ScanRun::write_not_found() {
  for (const auto& path : settings_.not_found) {
    ScanLine line;
    line.bundle = path;
    line.ending = Ending::not_found;
    line.report = nullptr;
    // The text listing has no row for it, and its complaint is said already.
    if (!settings_.text_listing && !write_line(scan_line_text(line) + '\n')) return;
    summary_add(summary_, line.ending, 0, 0, path);
  }
}

void ScanRun::write_cached() {
  if (cached_.empty()) return;
  std::string text;
  for (const auto& line : cached_) {
    if (!settings_.text_listing) {
      text += scan_line_dump(line) + '\n';
      continue;
    }
    const ScanLine parts = scan_line_from_json(line);
    const std::string complaints = listing_complaints(parts);
    if (!complaints.empty()) {
      fd_write_all(err_fd_, settings_.progress ? "\r\033[K" + complaints : complaints);
    }
    text += listing_rows(parts);
  }
  if (!write_line(text)) return;
  for (const auto& line : cached_) {
    const auto ending = ending_from_name(line.value("ending", ""));
    const auto report = line.find("report");
    summary_add_cached(summary_, ending.value_or(Ending::no_report),
                       report == line.end() ? 0 : report_plugin_count(*report));
    const auto problems = line.find("problems");
    if (problems != line.end() && problems->is_array() && !problems->empty()) {
      summary_add_problems(summary_, line.value("bundle", std::string()), problems->size());
    }
  }
  show_progress();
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
  finish_when_done();
}

bool ScanRun::retry_later(const std::string& bundle) {
  if (interrupted_ != 0 || !retried_.insert(bundle).second) return false;
  retries_.push_back(bundle);
  return true;
}

void ScanRun::launch(const std::string& bundle) {
  auto scan = std::make_unique<Scan>();
  scan->request = ++last_request_;
  scan->bundle = bundle;
  scan->token = token_generate();
  scan->started = std::chrono::steady_clock::now();
  const SpawnedScanner spawned =
      scanner_spawn(settings_.scanner,
                    {settings_.scanner, bundle, std::to_string(scan->request),
                     std::to_string(server_.port()), scan->token},
                    settings_.memory_limit);
  if (spawned.pid < 0 && spawn_error_is_transient(spawned.error_number) && retry_later(bundle)) {
    held_ = true;
    hold_timer_.expires_after(kHold);
    hold_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || !held_ || working_ > 0) return;
      held_ = false;
      launch_more();
    });
    return;
  }
  if (spawned.pid < 0) {
    ScanOutcome outcome;
    outcome.spawned = false;
    ScanLine line;
    line.bundle = bundle;
    line.ending = ending_classify(outcome);
    line.report = nullptr;
    line.stderr_text = spawned.error;
    if (!emit(line)) return;
    summary_add(summary_, line.ending, 0, 0, bundle);
    show_progress();
    return;
  }
  scan->pid = spawned.pid;
  scan->working = true;
  ++working_;
  scan->stderr_pipe =
      std::make_unique<boost::asio::posix::stream_descriptor>(io_, spawned.stderr_fd);
  scan->kill_timer = std::make_unique<boost::asio::steady_timer>(io_);
  scan->kill_timer->expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(settings_.kill_after)));
  Scan& ref = *scan;
  scans_.emplace(scan->request, std::move(scan));
  read_stderr(ref);
  const int request = ref.request;
  ref.kill_timer->async_wait([this, request](const boost::system::error_code& ec) {
    if (ec) return;
    const auto it = scans_.find(request);
    if (it == scans_.end() || it->second->reaped) return;
    it->second->killed = true;
    ::kill(-it->second->pid, SIGKILL);
  });
}

void ScanRun::read_stderr(Scan& scan) {
  const int request = scan.request;
  scan.stderr_pipe->async_read_some(
      boost::asio::buffer(scan.buffer),
      [this, request](const boost::system::error_code& ec, std::size_t n) {
        const auto it = scans_.find(request);
        if (it == scans_.end()) return;
        Scan& s = *it->second;
        s.stderr_text.append(s.buffer.data(), n);
        s.problems.take(s.buffer.data(), n);
        if (s.stderr_text.size() > 2 * kStderrKept) {
          s.stderr_text.erase(0, s.stderr_text.size() - kStderrKept);
        }
        if (!ec) {
          read_stderr(s);
          return;
        }
        s.problems.finish();
        s.stderr_done = true;
        settle(s);
      });
}

// The line is written once the scanner has been reaped and its standard
// error read to the end, so that its last line is never cut off.
void ScanRun::settle(Scan& scan) {
  if (!scan.reaped || !scan.stderr_done || scan.settling) return;
  scan.settling = true;
  const int request = scan.request;
  // Resetting the timer also ends the wait for standard error.
  scan.grace_timer->expires_after(scan.has_report ? std::chrono::milliseconds(0) : kGrace);
  scan.grace_timer->async_wait([this, request](const boost::system::error_code& ec) {
    if (!ec) finalize(request);
  });
}

void ScanRun::wait_signals() {
  signals_.async_wait([this](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    if (signal_number == SIGCHLD) {
      reap();
    } else {
      interrupt(signal_number);
    }
    wait_signals();
  });
}

void ScanRun::reap() {
  for (auto& [request, scan] : scans_) {
    if (scan->reaped) continue;
    int status = 0;
    rusage usage{};
    if (::wait4(scan->pid, &status, WNOHANG, &usage) != scan->pid) continue;
    scan->reaped = true;
    scan->wait_status = status;
    scan->peak_resident = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    scan->ended = std::chrono::steady_clock::now();
    scan->kill_timer->cancel();
    stop_working(*scan);
    scan->grace_timer = std::make_unique<boost::asio::steady_timer>(io_, kStderrWait);
    const int r = request;
    scan->grace_timer->async_wait([this, r](const boost::system::error_code& ec) {
      const auto it = scans_.find(r);
      if (ec || it == scans_.end() || it->second->settling) return;
      it->second->stderr_done = true;
      it->second->stderr_pipe->close();
      settle(*it->second);
    });
    settle(*scan);
  }
  launch_more();
}

void ScanRun::interrupt(int signal_number) {
  if (interrupted_ == 0) interrupted_ = signal_number;
  summary_.interrupted_by = interrupted_;
  next_ = bundles_.size();
  retries_.clear();
  for (auto& [request, scan] : scans_) {
    if (scan->reaped || scan->killed) continue;
    scan->interrupted = true;
    ::kill(-scan->pid, SIGKILL);
  }
  finish_when_done();
}

// The scan whose scanner holds the far end of a new connection. The check
// runs when the connection is accepted, before its handshake: the scanner is
// then waiting for the handshake's answer (for up to 5 s) and cannot have
// exited, whereas by the time its report has been read it may have (it exits
// once its report is written and 500 ms have passed). A process of ours is
// never reaped before this scan's entry says so, so its number cannot have
// passed to another process.
int ScanRun::identify_peer(const boost::asio::ip::tcp::endpoint& local,
                           const boost::asio::ip::tcp::endpoint& remote) {
  const auto peer = tcp_peer_socket(local, remote);
  // Another user's socket is no scanner of ours; spare the search.
  if (!peer || peer->uid != ::geteuid()) return 0;
  for (auto& [request, scan] : scans_) {
    if (scan->reaped || scan->connected) continue;
    if (process_holds_socket(scan->pid, peer->inode)) {
      scan->connected = true;
      return request;
    }
  }
  return 0;
}

bool ScanRun::take_message(int request, const std::string& payload, bool is_text) {
  auto claim = is_text ? report_read(payload) : std::nullopt;
  const auto it = scans_.find(request);
  Scan* scan = it != scans_.end() ? it->second.get() : nullptr;
  // One report per scan, from its own scanner's connection, answering its
  // own request with the token that scan was given.
  if (!claim || !scan || claim->request != request || scan->has_report ||
      !token_equal(scan->token, claim->token)) {
    ++summary_.rejected;
    return false;
  }
  scan->has_report = true;
  scan->report = std::move(claim->report);
  stop_working(*scan);
  // A scanner that has delivered only waits to exit; let the next one start.
  launch_more();
  return true;
}

void ScanRun::stop_working(Scan& scan) {
  if (!scan.working) return;
  scan.working = false;
  --working_;
  held_ = false;
}

void ScanRun::finalize(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return;
  Scan& scan = *it->second;
  ScanOutcome outcome;
  outcome.killed = scan.killed;
  outcome.interrupted = scan.interrupted;
  outcome.wait_status = scan.wait_status;
  outcome.has_report = scan.has_report;
  outcome.report_is_error = report_is_error(scan.report);
  if (scan.stderr_text.size() > kStderrKept) {
    scan.stderr_text.erase(0, scan.stderr_text.size() - kStderrKept);
  }
  outcome.stderr_text = scan.stderr_text;
  outcome.memory_limit = settings_.memory_limit;
  outcome.peak_resident = scan.peak_resident;
  const Ending ending = ending_classify(outcome);
  // A connection that failed says nothing about the bundle: start it again.
  if (ending == Ending::socket_error && retry_later(scan.bundle)) {
    scans_.erase(it);
    launch_more();
    return;
  }

  ScanLine line;
  line.bundle = scan.bundle;
  line.ending = ending;
  if (WIFEXITED(scan.wait_status)) line.exit_status = WEXITSTATUS(scan.wait_status);
  if (WIFSIGNALED(scan.wait_status)) line.signal = WTERMSIG(scan.wait_status);
  line.seconds = seconds_between(scan.started, scan.ended);
  line.report = scan.has_report ? scan.report : nlohmann::ordered_json(nullptr);
  line.stderr_text = scan.stderr_text;
  scan.problems.finish();
  line.problems = scan.problems.lines();
  if (!emit(line)) return;
  summary_add(summary_, line.ending, scan.has_report ? report_plugin_count(scan.report) : 0,
              line.seconds, scan.bundle);
  if (!line.problems.empty()) summary_add_problems(summary_, scan.bundle, line.problems.size());
  scans_.erase(it);
  show_progress();
  launch_more();
}

bool ScanRun::emit(const ScanLine& line) {
  const nlohmann::ordered_json json = scan_line_json(line);
  bool written = false;
  if (!settings_.text_listing) {
    written = write_line(scan_line_dump(json) + '\n');
  } else {
    const std::string complaints = listing_complaints(line);
    if (!complaints.empty()) {
      fd_write_all(err_fd_, settings_.progress ? "\r\033[K" + complaints : complaints);
    }
    written = write_line(listing_rows(line));
  }
  if (written && settings_.on_line) settings_.on_line(line.bundle, json, interrupted_ != 0);
  return written;
}

bool ScanRun::write_line(const std::string& text) {
  if (output_error_ != 0) return false;
  if (text.empty()) return true;
  if (settings_.progress && settings_.progress_shares_output) fd_write_all(err_fd_, "\r\033[K");
  // Written at once, so that whatever ends scanhost finds no line held back.
  if (!fd_write_all(out_fd_, text)) {
    output_failed(errno);
    return false;
  }
  return true;
}

void ScanRun::output_failed(int error) {
  if (output_error_ != 0) return;
  output_error_ = error;
  next_ = bundles_.size();
  for (auto& [request, scan] : scans_) {
    if (scan->reaped) continue;
    ::kill(-scan->pid, SIGKILL);
    int status = 0;
    while (::waitpid(scan->pid, &status, 0) < 0 && errno == EINTR) {
    }
    scan->reaped = true;
  }
  finish();
}

void ScanRun::show_progress() {
  if (settings_.progress) fd_write_all(err_fd_, "\r\033[K" + progress_text(summary_));
}

void ScanRun::finish_when_done() {
  if (scans_.empty() && next_ >= bundles_.size() && retries_.empty()) finish();
}

void ScanRun::finish() {
  boost::system::error_code ec;
  signals_.cancel(ec);
  hold_timer_.cancel();
  output_watch_.cancel();
  server_.shut();
  io_.stop();
}
