#pragma once
// --scanner-mode=exec: the runner that starts the scanner program for each
// bundle, with fork and exec (see scanner_spawn).

#include <string>

#include <boost/asio/io_context.hpp>

#include "scanhost/run/scanner_children.h"
#include "scanhost/run/scanner_runner.h"
#include "scanhost/run/scanner_spawn.h"

// Starts `program` for one scan, with scanhost's own environment but for
// the scanner's settings, which the start names.
ScannerProcess scanner_exec(const std::string& program, const ScanStart& start);

class ExecRunner : public ScannerRunner {
 public:
  ExecRunner(boost::asio::io_context& io, std::string program);

  StartResult start(const ScanStart& start) override;
  void kill(int request) override { children_.kill(request); }
  void abandon_all() override { children_.abandon_all(); }

 private:
  std::string program_;
  ScannerChildren children_;
};
