#pragma once
// The scanner processes that are children of this one, however they were
// started: reaped on SIGCHLD, their standard error read to its end, and the
// runner's events given for each. Both ways of starting scans keep one.

#include <sys/types.h>

#include <array>
#include <map>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "scanhost/run/scanner_runner.h"
#include "scanhost/run/scanner_spawn.h"
#include "scanhost/run/stderr_capture.h"

class ScannerChildren {
 public:
  // Gives `events` (the runner's, which may be set later) as children end.
  ScannerChildren(boost::asio::io_context& io, const ScannerRunner::Events& events);

  // Takes a started scanner process as the scan `request`; what the runner
  // answers: its number, or why it did not start (no event follows then).
  StartResult adopt(int request, const ScannerProcess& process);

  // Kills the scan's scanner with its whole process group.
  void kill(int request);

  // Kills every child still running and waits until each has gone; no
  // event follows for them.
  void abandon_all();

 private:
  struct Child {
    pid_t pid = -1;
    bool reaped = false;
    bool stderr_done = false;  // the pipe reached its end (or was given up)
    ScanEnd end;
    StderrCapture capture;
    std::array<char, 4096> buffer{};
    std::unique_ptr<boost::asio::posix::stream_descriptor> stderr_pipe;
    std::unique_ptr<boost::asio::steady_timer> stderr_wait;
  };

  void read_stderr(int request);
  void wait_children();
  void reap();
  void end_when_done(int request);

  boost::asio::io_context& io_;
  const ScannerRunner::Events& events_;
  std::map<int, std::unique_ptr<Child>> children_;  // by request
  boost::asio::signal_set child_signal_;
  bool waiting_ = false;  // for SIGCHLD
};
