#pragma once
// The lines that the cache answers bundles with, handed to the run one at
// a time, so that a run over many bundles does not hold them all at once.

#include <cstddef>
#include <string>

#include "scanhost/lines/line_facts.h"
#include "scanhost/lines/scan_ending.h"

struct RememberedLine {
  std::string bundle;
  Ending ending = Ending::kNoReport;
  bool readable = false;  // false: the line could not be read; its bundle is to be scanned
  std::string text;       // as printed, without its line feed
  LineFacts facts;        // of a line with a report
};

class RememberedLines {
 public:
  virtual ~RememberedLines() = default;
  // How many lines there are.
  virtual std::size_t size() const = 0;
  // The next line, in their order; false after the last.
  virtual bool next(RememberedLine& line) = 0;
};
