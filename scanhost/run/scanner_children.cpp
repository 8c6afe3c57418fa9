#include "scanhost/run/scanner_children.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

// A scanner's standard error ends with the scanner unless something it
// started keeps the pipe open; that is not waited for longer than this.
constexpr auto kStderrWait = std::chrono::seconds(2);

}  // namespace

ScannerChildren::ScannerChildren(boost::asio::io_context& io, const ScannerRunner::Events& events)
    : io_(io), events_(events), child_signal_(io, SIGCHLD) {}

StartResult ScannerChildren::adopt(int request, const ScannerProcess& process) {
  if (process.pid < 0) return process;
  auto child = std::make_unique<Child>();
  child->pid = process.pid;
  child->stderr_pipe =
      std::make_unique<boost::asio::posix::stream_descriptor>(io_, process.stderr_fd);
  children_.emplace(request, std::move(child));
  read_stderr(request);
  if (!waiting_) wait_children();
  return process;
}

void ScannerChildren::kill(int request) {
  const auto it = children_.find(request);
  if (it == children_.end() || it->second->reaped) return;
  ::kill(-it->second->pid, SIGKILL);
}

void ScannerChildren::abandon_all() {
  for (auto& [request, child] : children_) {
    if (child->reaped) continue;
    ::kill(-child->pid, SIGKILL);
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  children_.clear();
  boost::system::error_code ec;
  child_signal_.cancel(ec);
}

void ScannerChildren::read_stderr(int request) {
  Child& child = *children_.at(request);
  child.stderr_pipe->async_read_some(
      boost::asio::buffer(child.buffer),
      [this, request](const boost::system::error_code& ec, std::size_t n) {
        const auto it = children_.find(request);
        if (it == children_.end()) return;
        Child& c = *it->second;
        c.capture.take(c.buffer.data(), n);
        if (!ec) {
          read_stderr(request);
          return;
        }
        c.stderr_done = true;
        end_when_done(request);
      });
}

// Waits for SIGCHLD only while a child is there, so that an idle runner
// leaves the loop free to end; a signal that comes meanwhile is kept.
void ScannerChildren::wait_children() {
  waiting_ = true;
  child_signal_.async_wait([this](const boost::system::error_code& ec, int) {
    waiting_ = false;
    if (ec) return;
    reap();
    if (!children_.empty() && !waiting_) wait_children();
  });
}

void ScannerChildren::reap() {
  std::vector<int> exited;
  for (auto& [request, child] : children_) {
    if (child->reaped) continue;
    int status = 0;
    rusage usage{};
    // Stopped or continued from outside: the scan's ending, whatever it
    // is, may be that stop's doing rather than the bundle's. Its end may
    // have come with the same SIGCHLD, so the child is asked again.
    const int options = WNOHANG | WUNTRACED | WCONTINUED;
    pid_t got;
    while ((got = ::wait4(child->pid, &status, options, &usage)) == child->pid &&
           (WIFSTOPPED(status) || WIFCONTINUED(status))) {
      child->end.stopped = true;
    }
    if (got != child->pid) continue;
    child->reaped = true;
    child->end.wait_status = status;
    child->end.peak_resident = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    child->end.exited = std::chrono::steady_clock::now();
    child->stderr_wait = std::make_unique<boost::asio::steady_timer>(io_, kStderrWait);
    const int r = request;
    child->stderr_wait->async_wait([this, r](const boost::system::error_code& ec) {
      const auto it = children_.find(r);
      if (ec || it == children_.end() || it->second->stderr_done) return;
      it->second->stderr_done = true;
      it->second->stderr_pipe->close();
      end_when_done(r);
    });
    exited.push_back(request);
  }
  // The events may start other scanners, which changes children_.
  for (const int request : exited) {
    if (events_.exited) events_.exited(request);
    end_when_done(request);
  }
}

// A scan ends once its scanner has been reaped and its standard error read
// to the end, so that its last line is never cut off.
void ScannerChildren::end_when_done(int request) {
  const auto it = children_.find(request);
  if (it == children_.end()) return;
  Child& child = *it->second;
  if (!child.reaped || !child.stderr_done) return;
  ScanEnd end = std::move(child.end);
  end.stderr_text = child.capture.take_text();
  end.problems = child.capture.take_problems();
  children_.erase(it);
  if (events_.ended) events_.ended(request, std::move(end));
}
