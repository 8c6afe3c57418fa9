#pragma once
// The runner that starts each scanner itself, with fork and exec (see
// scanner_spawn), reaps it on SIGCHLD and reads its standard error.

#include <sys/types.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "scanhost/run/scanner_runner.h"
#include "scanhost/run/scanner_spawn.h"
#include "scanhost/run/stderr_capture.h"

class SpawnRunner : public ScannerRunner {
 public:
  // Runs `program` with scanhost's own environment but for the
  // specification bundles, which each start names.
  SpawnRunner(boost::asio::io_context& io, std::string program);

  ScanStarted start(const ScanStart& start) override;
  void kill(int request) override;
  void abandon_all() override;

 protected:
  // Starts the scanner process of one scan, here with fork and exec; what
  // follows (reaping, standard error, the events) is the same however the
  // process was started, as long as it is a child of this process.
  virtual SpawnedScanner spawn(const ScanStart& start);

  const std::string& program() const { return program_; }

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
  std::string program_;
  std::map<int, std::unique_ptr<Child>> children_;  // by request
  boost::asio::signal_set child_signal_;
  bool waiting_ = false;  // for SIGCHLD
};
