#pragma once
// scanhost's side of a serving scanner: one bundlescout, started once per
// run, that starts every scan as a copy of itself, already loaded, instead
// of scanhost starting a program per bundle.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "scanhost/run/scanner_spawn.h"

class ServingScanner {
 public:
  ServingScanner() = default;
  ServingScanner(const ServingScanner&) = delete;
  ServingScanner& operator=(const ServingScanner&) = delete;
  // Ends the server, if it still runs, and reaps it.
  ~ServingScanner();

  // Starts `program` in serving mode with `environment` ("NAME=value"
  // each), the stack and memory limits of a scanner, and waits up to
  // `ready_wait` for its greeting. False when it does not serve: it ended,
  // said something else or kept silent (it is then killed). `error` then
  // tells why, for a program that should have.
  bool start(const std::string& program, std::vector<std::string> environment,
             std::uint64_t memory_limit, std::chrono::milliseconds ready_wait, std::string& error);

  // Whether the server has been started and is still serving.
  bool serving() const { return static_cast<bool>(fd_); }

  // Asks for one scan. The process it names is a child of this process,
  // to be reaped like a scanner started here, and already leads its own
  // process group. A refused scan has pid -1 and its reason; when the
  // server is gone, `gone()` says so from then on. A signal that comes
  // while the answer is awaited ends the wait with EINPROGRESS, as does
  // every call until that answer has come: the server is asked nothing
  // meanwhile, and a scan it started for that request is killed. A server
  // that has not answered 10 s after the request is given up.
  ScannerProcess ask_scan(const std::string& bundle, int request, int port,
                          const std::string& token, std::uint64_t memory_limit);

  // After the server went: how it ended, once ("killed by signal 9"); empty
  // while it serves and after the first call.
  std::string gone();

  pid_t pid() const { return pid_; }

 private:
  // The server stopped answering: close, kill and reap it.
  void lose();
  // Takes the answer owed, if it has come, or gives the server up when its
  // time is over; true when the server may be asked again.
  bool settle_owed();

  // A request whose answer a signal kept us from waiting for.
  struct Owed {
    std::chrono::steady_clock::time_point until;  // when the server is given up
    UniqueFd stderr_read;                         // the read end of the scan's pipe
  };
  std::optional<Owed> owed_;

  pid_t pid_ = -1;
  UniqueFd fd_;
  std::string gone_;
  bool gone_told_ = false;
};
