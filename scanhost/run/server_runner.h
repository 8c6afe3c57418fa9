#pragma once
// The runner that has one serving scanner start every scan as a copy of
// itself, already loaded, instead of starting the program per bundle. The
// copies are this process's children, reaped and read as SpawnRunner's are.
// A program that does not serve, and every scan after a server that ended,
// are started per bundle as SpawnRunner does.

#include <functional>
#include <memory>
#include <string>

#include "scanhost/run/scanner_server.h"
#include "scanhost/run/spawn_runner.h"

class ServerRunner : public SpawnRunner {
 public:
  // `tell` writes a line for the user, as when the server ended.
  ServerRunner(boost::asio::io_context& io, std::string program,
               std::function<void(const std::string&)> tell);

  // Whether scans are being served (false before the first start).
  bool serving() const { return server_.serving(); }

 protected:
  SpawnedScanner spawn(const ScanStart& start) override;

 private:
  std::function<void(const std::string&)> tell_;
  ScannerServer server_;
  bool tried_ = false;
  std::string specs_;  // those the server loaded
  bool check_binaries_ = false;
};
