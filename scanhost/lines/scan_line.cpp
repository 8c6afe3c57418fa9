#include "scanhost/lines/scan_line.h"

#include <cmath>
#include <stdexcept>

#include "common/paths.h"
#include "common/utf8.h"
#include "common/child_process.h"
#include "scanner_contract/scanner_contract.h"

namespace {

// A line far deeper than a report nests is damage; it is not parsed.
constexpr int kMaxLineDepth = 32;

// The string member `key`; empty when it is missing or not a string. (find,
// unlike value, neither throws on another type nor on a line that is not an
// object.)
std::string string_member(const nlohmann::ordered_json& line, const char* key) {
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::ordered_json scan_line_json(const ScanLine& line) {
  nlohmann::ordered_json j;
  j["bundle"] = line.bundle;
  // Printed with U+FFFD in place of its stray bytes, such a path could be
  // another's; its exact form tells them apart.
  if (!utf8_valid(line.bundle)) j["bundle_path"] = path_percent_encode(line.bundle);
  j["ending"] = ending_name(line.ending);
  j["cached"] = line.cached;
  j["exit_status"] = line.exit_status ? nlohmann::ordered_json(*line.exit_status) : nullptr;
  j["signal"] = line.signal ? nlohmann::ordered_json(signal_name(*line.signal)) : nullptr;
  j["seconds"] = std::round(line.seconds * 1000.0) / 1000.0;
  j["report"] = line.report;
  j["problems"] = line.problems;
  if (!line.warnings.empty()) j["warnings"] = line.warnings;
  j["stderr"] = line.stderr_text;
  return j;
}

std::string error_report_problem(const nlohmann::ordered_json& report) {
  return "error-report: " + string_member(report, kReportErrorKey);
}

std::string scan_line_dump(const nlohmann::ordered_json& line) {
  // An indent of -1 puts everything on one line, and replace writes U+FFFD for bytes that are not
  // UTF-8, where the default handler would throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string scan_line_text(const ScanLine& line) {
  return scan_line_dump(scan_line_json(line));
}

ScanLine scan_line_from_json(const nlohmann::ordered_json& line) {
  ScanLine parts;
  parts.bundle = string_member(line, "bundle");
  parts.ending = ending_from_name(string_member(line, "ending")).value_or(Ending::kNoReport);
  const auto cached = line.find("cached");
  parts.cached = cached != line.end() && cached->is_boolean() && cached->get<bool>();
  const auto exit_status = line.find("exit_status");
  if (exit_status != line.end() && exit_status->is_number_integer()) {
    parts.exit_status = exit_status->get<int>();
  }
  const auto signal = line.find("signal");
  for (int number = 1; number < 65 && signal != line.end() && signal->is_string(); ++number) {
    if (signal_name(number) == signal->get<std::string>()) parts.signal = number;
  }
  const auto seconds = line.find("seconds");
  if (seconds != line.end() && seconds->is_number()) parts.seconds = seconds->get<double>();
  const auto report = line.find("report");
  if (report != line.end()) parts.report = *report;
  const auto problems = line.find("problems");
  if (problems != line.end() && problems->is_array()) {
    for (const auto& problem : *problems) {
      if (problem.is_string()) parts.problems.push_back(problem.get<std::string>());
    }
  }
  const auto warnings = line.find("warnings");
  if (warnings != line.end() && warnings->is_array()) {
    for (const auto& warning : *warnings) {
      if (warning.is_string()) parts.warnings.push_back(warning.get<std::string>());
    }
  }
  parts.stderr_text = string_member(line, "stderr");
  return parts;
}

std::optional<ScanLine> scan_line_parse(const std::string& text) {
  nlohmann::ordered_json line;
  try {
    line = nlohmann::ordered_json::parse(
        text, [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
          // Throwing ends the parse at once and lands in the catch below; returning false would
          // only drop the value and read on.
          if (depth > kMaxLineDepth) throw std::length_error("too deep");
          return true;
        });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!line.is_object()) return std::nullopt;
  return scan_line_from_json(line);
}
