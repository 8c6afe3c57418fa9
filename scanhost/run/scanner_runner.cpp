#include "scanhost/run/scanner_runner.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "scanhost/run/scanner_children.h"
#include "scanhost/run/scanner_spawn.h"
#include "scanhost/run/serving_scanner.h"
#include "scanner_contract/scanner_contract.h"

extern char** environ;

namespace {

// A serving scanner is ready in milliseconds; a program that is no server
// and neither ends nor answers is given up after this.
constexpr std::chrono::seconds kReadyWait{10};

// Starts `program` for one scan, with scanhost's own environment but for
// the scanner's settings, which the start names.
ScannerProcess scanner_exec(const std::string& program, const ScanStart& start) {
  std::vector<std::string> args(kArgumentCount);
  args[0] = program;
  args[kArgumentBundle] = start.bundle;
  args[kArgumentRequest] = std::to_string(start.request);
  args[kArgumentPort] = std::to_string(start.port);
  args[kArgumentToken] = start.token;
  return scanner_spawn(program, args, scanner_environment(environ, start.scanner),
                       start.memory_limit);
}

class ExecRunner : public ScannerRunner {
 public:
  ExecRunner(boost::asio::io_context& io, std::string program)
      : program_(std::move(program)), children_(io, events_) {}

  StartResult start(const ScanStart& start) override {
    return children_.adopt(start.request, scanner_exec(program_, start));
  }
  void kill(int request) override { children_.kill(request); }
  void abandon_all() override { children_.abandon_all(); }

 private:
  std::string program_;
  ScannerChildren children_;
};

class ServerRunner : public ScannerRunner {
 public:
  ServerRunner(boost::asio::io_context& io, std::string program,
               std::function<void(const std::string&)> tell)
      : program_(std::move(program)), tell_(std::move(tell)), children_(io, events_) {}

  StartResult start(const ScanStart& start) override {
    return children_.adopt(start.request, process_for(start));
  }
  void kill(int request) override { children_.kill(request); }
  void abandon_all() override { children_.abandon_all(); }

 private:
  // The scan's process: a copy of the serving scanner, or the program
  // started for it when the server does not serve this scan.
  ScannerProcess process_for(const ScanStart& start);

  std::string program_;
  std::function<void(const std::string&)> tell_;
  ScannerChildren children_;
  ServingScanner server_;
  bool tried_ = false;
  ScannerSettings served_;  // those the server fixed at its start
};

ScannerProcess ServerRunner::process_for(const ScanStart& start) {
  // Started with the first scan's settings: it loads the bundles named by
  // BUNDLESCOUT_SPECS once, and every scan copied from it keeps its
  // environment.
  if (!tried_) {
    tried_ = true;
    served_ = start.scanner;
    std::string error;
    server_.start(program_, scanner_environment(environ, served_), start.memory_limit, kReadyWait,
                  error);
  }
  if (!server_.serving() || start.scanner != served_) {
    return scanner_exec(program_, start);
  }
  ScannerProcess served =
      server_.ask_scan(start.bundle, start.request, start.port, start.token, start.memory_limit);
  if (served.pid > 0) return served;
  // The server owes an answer still: the scan is not held up for it.
  if (server_.serving() && served.error_number == EINPROGRESS) return scanner_exec(program_, start);
  if (server_.serving()) return served;
  if (tell_) {
    tell_("scanhost: the scanner server ended (" + server_.gone() +
          "); the other bundles are scanned by a scanner started for each\n");
  }
  return scanner_exec(program_, start);
}

}  // namespace

std::unique_ptr<ScannerRunner> exec_runner_new(boost::asio::io_context& io, std::string program) {
  return std::make_unique<ExecRunner>(io, std::move(program));
}

std::unique_ptr<ScannerRunner> server_runner_new(boost::asio::io_context& io, std::string program,
                                                 std::function<void(const std::string&)> tell) {
  return std::make_unique<ServerRunner>(io, std::move(program), std::move(tell));
}
