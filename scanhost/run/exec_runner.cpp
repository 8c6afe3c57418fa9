/*
 * Starts scanner programs: each scan's settings become an argument list and environment for a
 * spawned process, which the runner's children object then adopts under the request number.
 */
#include "scanhost/run/exec_runner.h"

#include <vector>

#include "scanner_contract/scanner_contract.h"

extern char** environ;

ScannerProcess scanner_exec(const std::string& program, const ScanStart& start) {
  // Slots are assigned by index, so the vector needs its full size first.
  std::vector<std::string> args(kArgumentCount);
  args[0] = program;
  args[kArgumentBundle] = start.bundle;
  args[kArgumentRequest] = std::to_string(start.request);
  args[kArgumentPort] = std::to_string(start.port);
  args[kArgumentToken] = start.token;
  return scanner_spawn(program, args, scanner_environment(environ, start.scanner),
                       start.memory_limit);
}

ExecRunner::ExecRunner(boost::asio::io_context& io, std::string program)
    : program_(std::move(program)), children_(io, events_) {}

StartResult ExecRunner::start(const ScanStart& start) {
  return children_.adopt(start.request, scanner_exec(program_, start));
}
