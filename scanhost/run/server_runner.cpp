#include "scanhost/run/server_runner.h"

#include <cerrno>
#include <chrono>

#include "scanhost/run/exec_runner.h"

extern char** environ;

namespace {

// A serving scanner is ready in milliseconds; a program that is no server
// and neither ends nor answers is given up after this.
constexpr std::chrono::seconds kReadyWait{10};

}  // namespace

ServerRunner::ServerRunner(boost::asio::io_context& io, std::string program,
                           std::function<void(const std::string&)> tell)
    : program_(std::move(program)), tell_(std::move(tell)), children_(io, events_) {}

StartResult ServerRunner::start(const ScanStart& start) {
  return children_.adopt(start.request, process_for(start));
}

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
