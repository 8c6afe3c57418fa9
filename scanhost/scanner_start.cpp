/*
 * Decides for each scan whether a long-lived server process or a fresh program runs it. The first
 * call of start tries to bring up the server, once only; later calls just ask whether it still
 * serves.
 */
#include "scanhost/scanner_start.h"

#include <chrono>
#include <utility>

namespace {

// A serving scanner is ready in milliseconds; a program that is no server
// and neither ends nor answers is given up after this.
constexpr std::chrono::seconds kReadyWait{10};

}  // namespace

ScannerStart::ScannerStart(std::string program, bool serve, std::uint64_t memory_limit)
    : program_(std::move(program)), serve_(serve), memory_limit_(memory_limit) {}

SpawnedScanner ScannerStart::start(const std::string& bundle, int request, int port,
                                   const std::string& token) {
  if (serve_ && !tried_) {
    tried_ = true;
    server_ = std::make_unique<ScannerServer>();
    std::string error;
    server_->start(program_, memory_limit_, kReadyWait, error);
  }
  if (server_ && server_->serving()) {
    SpawnedScanner served = server_->spawn(bundle, request, port, token, memory_limit_);
    // A failed spawn by a server that still serves is returned as this scan's own failure. Only
    // when the server has stopped serving does the scan fall through to scanner_spawn.
    if (served.pid > 0 || server_->serving()) return served;
    lost_ = "scanhost: the scanner server ended (" + server_->gone() +
            "); the other bundles are scanned by a scanner started for each\n";
  }
  return scanner_spawn(program_, {program_, bundle, std::to_string(request), std::to_string(port),
                                  token},
                       memory_limit_);
}

std::string ScannerStart::server_lost_line() {
  // The exchange empties lost_, so the line is handed out once.
  return std::exchange(lost_, std::string());
}
