#pragma once
// --scanner-mode=server: the runner that has one serving scanner start every
// scan as a copy of itself, already loaded, instead of starting the program
// per bundle. The copies are this process's children, reaped and read as
// those of the exec way are. A program that does not serve, and every scan
// after a server that ended, are started per bundle as the exec way does.

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "scanhost/run/scanner_children.h"
#include "scanhost/run/scanner_runner.h"
#include "scanhost/run/serving_scanner.h"

class ServerRunner : public ScannerRunner {
 public:
  // `tell` writes a line for the user, as when the server ended.
  ServerRunner(boost::asio::io_context& io, std::string program,
               std::function<void(const std::string&)> tell);

  StartResult start(const ScanStart& start) override;
  void kill(int request) override { children_.kill(request); }
  void abandon_all() override { children_.abandon_all(); }

  // Whether scans are being served (false before the first start).
  bool serving() const { return server_.serving(); }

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
