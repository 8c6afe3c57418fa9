#pragma once
// What the summary and the search for duplicate plug-ins take from a line
// with a report, kept beside its text so that a remembered line is counted
// without reading its JSON back.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "scanhost/lines/binary_problems.h"
#include "scanhost/lines/host_problems.h"
#include "scanhost/lines/scan_line.h"

struct LineFacts {
  std::size_t plugins = 0;             // as report_plugin_count counts them
  std::vector<std::string> uris;       // as report_plugin_uris gives them
  std::vector<std::string> problems;   // the line's own
  std::vector<std::string> warnings;   // the line's own
  std::vector<Unloadable> unloadable;  // as report_unloadable gives them, without bundle
  std::vector<HostRefusal> host_refusals;  // as report_host_refusals gives them, without bundle

  bool operator==(const LineFacts& other) const;
};

LineFacts line_facts_of(const ScanLine& line);

// The facts as bytes: numbers as four bytes, least significant first, and
// each text as its length and bytes.
std::string line_facts_encode(const LineFacts& facts);

// The facts back from their bytes; nothing for bytes that are not whole
// facts (a damaged entry).
std::optional<LineFacts> line_facts_decode(const std::string& bytes);
