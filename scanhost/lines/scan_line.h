#pragma once
// One line of the JSON Lines output: how one bundle's scan ended.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanhost/lines/scan_ending.h"

struct ScanLine {
  std::string bundle;
  Ending ending = Ending::kNoReport;
  bool cached = false;             // repeated from an earlier run
  std::optional<int> exit_status;  // when the scanner exited
  std::optional<int> signal;       // when a signal ended it
  double seconds = 0;              // from start to end of the process
  nlohmann::ordered_json report;   // null without a verified report
  std::vector<std::string> problems;  // lilv's error and warning lines
  // What the check of binaries warns of, for libraries that may still load;
  // they do not count against the run.
  std::vector<std::string> warnings;
  std::string stderr_text;         // the end of the scanner's standard error
  // The ending says nothing about the bundle (scanhost or the scanner was
  // stopped meanwhile, or the scanner never began its work): never
  // remembered. Not part of the line.
  bool transient = false;
};

// The line as a JSON object, in the order of its members. A bundle path
// that is not UTF-8 also gets "bundle_path", its exact percent-encoded form
// (see path_percent_encode), after "bundle"; a line with warnings gets
// "warnings" after "problems" (lines without keep their shape).
nlohmann::ordered_json scan_line_json(const ScanLine& line);

// The line without its line feed. Bytes that are not UTF-8 (in the bundle
// path or the scanner's messages) become U+FFFD, so the line is always JSON.
std::string scan_line_dump(const nlohmann::ordered_json& line);

std::string scan_line_text(const ScanLine& line);

// The problem that a report in error form is for its line:
// "error-report: MESSAGE", MESSAGE being the report's own.
std::string error_report_problem(const nlohmann::ordered_json& report);

// The parts of a line read back from its JSON (a line of an earlier run),
// for the text listing. Members that are missing or of another type stay
// empty; an ending not known here reads as no-report.
ScanLine scan_line_from_json(const nlohmann::ordered_json& line);

// A line's text read back (see scan_line_from_json); nothing for a text
// that is not a JSON object, or nests far deeper than a line does.
std::optional<ScanLine> scan_line_parse(const std::string& text);
