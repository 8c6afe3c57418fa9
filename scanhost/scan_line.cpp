/*
 * Prints a scan as one line of JSON, its members in the order assigned here.
 */
#include "scanhost/scan_line.h"

#include <cmath>

std::string scan_line_text(const ScanLine& line) {
  nlohmann::ordered_json j;
  j["bundle"] = line.bundle;
  j["ending"] = ending_name(line.ending);
  j["exit_status"] = line.exit_status ? nlohmann::ordered_json(*line.exit_status) : nullptr;
  j["signal"] = line.signal ? nlohmann::ordered_json(signal_name(*line.signal)) : nullptr;
  j["seconds"] = std::round(line.seconds * 1000.0) / 1000.0;
  j["report"] = line.report;
  j["problems"] = line.problems;
  j["stderr"] = line.stderr_text;
  // Bytes that are not valid UTF-8 become U+FFFD; by default dump would throw on them.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
