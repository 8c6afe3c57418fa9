#pragma once
// The way scanners are started, killed and seen to end. ScanRun keeps the
// queue and talks to a runner only through this. The real runners are the
// two ways of --scanner-mode: one starts the program per bundle, the other
// has a serving scanner start each scan; tests use a fake.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

// What a scanner fixes at its start, from its environment. A serving scanner
// fixes them once for every scan it starts, so it serves only scans that ask
// for the same.
struct ScannerSettings {
  std::string specs;            // specification bundles, ":"-separated; empty: none
  bool check_binaries = false;  // the scanner judges whether the libraries would load
  std::string host;  // absolute path of the host program it judges that for; empty: none
  std::string host_profile;  // absolute path of the host profile it judges by; empty: none
  // The host process's LD_LIBRARY_PATH, as its launcher sets it; none: the
  // scanner's own.
  std::optional<std::string> host_library_path;

  bool operator==(const ScannerSettings& other) const {
    return specs == other.specs && check_binaries == other.check_binaries && host == other.host &&
           host_profile == other.host_profile && host_library_path == other.host_library_path;
  }
  bool operator!=(const ScannerSettings& other) const { return !(*this == other); }
};

// What one scan needs to start: the scanner's command line and environment
// are made from it.
struct ScanStart {
  int request = 0;  // the scan's number, also its request number
  std::string bundle;
  std::uint16_t port = 0;  // the report port on 127.0.0.1
  std::string token;
  std::uint64_t memory_limit = 0;  // address-space limit in bytes; 0: none
  ScannerSettings scanner;
};

// What a start gave.
struct StartResult {
  // The scanner's process, known before it can connect: the report server
  // asks which scan holds a new connection by it. -1 when it did not start.
  pid_t pid = -1;
  std::string error;     // why it did not start
  int error_number = 0;  // the errno behind `error`
};

// How a started scan ended: given once, after its process has been reaped
// and its standard error read to its end (or given up on).
struct ScanEnd {
  int wait_status = 0;
  std::uint64_t peak_resident = 0;  // bytes
  std::chrono::steady_clock::time_point exited;
  std::string stderr_text;            // the end of it
  std::vector<std::string> problems;  // lilv's lines among all of it
  bool stopped = false;               // the scanner was stopped or continued from outside meanwhile
};

class ScannerRunner {
 public:
  struct Events {
    // The process is gone (reaped): it no longer works, and its number may
    // pass to another process. Comes before `ended`.
    std::function<void(int request)> exited;
    std::function<void(int request, ScanEnd end)> ended;
  };

  virtual ~ScannerRunner() = default;

  // Where the runner reports; set before the first start.
  void set_events(Events events) { events_ = std::move(events); }

  // Starts a scan. A failure is final for this start: no event follows.
  virtual StartResult start(const ScanStart& start) = 0;

  // Kills a started scan's scanner with all it started; its events follow.
  virtual void kill(int request) = 0;

  // Kills every scanner still running and waits until each has gone, before
  // returning; no event follows for them.
  virtual void abandon_all() = 0;

 protected:
  Events events_;
};

// --scanner-mode=exec: starts `program` for each bundle, with fork and exec
// (see scanner_spawn), with scanhost's own environment but for the
// scanner's settings, which each start names.
std::unique_ptr<ScannerRunner> exec_runner_new(boost::asio::io_context& io, std::string program);

// --scanner-mode=server: has one serving scanner start every scan as a copy
// of itself, already loaded, instead of starting the program per bundle. The
// copies are this process's children, reaped and read as those of the exec
// way are. A program that does not serve, and every scan after a server that
// ended, are started per bundle as the exec way does. `tell` writes a line
// for the user, as when the server ended.
std::unique_ptr<ScannerRunner> server_runner_new(boost::asio::io_context& io, std::string program,
                                                 std::function<void(const std::string&)> tell);
