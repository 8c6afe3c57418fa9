#pragma once
// How scanhost starts the scanner of each scan: through a serving scanner
// while one serves, else as a program of its own per bundle.

#include <cstdint>
#include <memory>
#include <string>

#include "scanhost/scanner_server.h"
#include "scanhost/scanner_spawn.h"

class ScannerStart {
 public:
  // With `serve`, the first scan starts `program` as a server; a program
  // that does not serve is run per bundle from then on, without a word.
  ScannerStart(std::string program, bool serve, std::uint64_t memory_limit);

  // Starts the scanner of one scan. A server that went is replaced by
  // starting the program itself, for this scan and every later one.
  SpawnedScanner start(const std::string& bundle, int request, int port, const std::string& token);

  // Once after the server went: the line that says so; else empty.
  std::string server_lost_line();

  // Whether scans are served (false before the first scan).
  bool serving() const { return server_ && server_->serving(); }

 private:
  std::string program_;
  bool serve_;
  std::uint64_t memory_limit_;
  std::unique_ptr<ScannerServer> server_;
  bool tried_ = false;
  std::string lost_;
};
