#include "scanhost/lines/text_listing.h"

#include "common/signal_name.h"
#include "scanner_contract/scanner_contract.h"

namespace {

std::string flattened(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A string member of the report, flattened; empty when it is missing or is
// not a string (the report's shape beyond its request and token is the
// scanner's word only).
std::string field(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? flattened(it->get<std::string>()) : std::string();
}

}  // namespace

std::string listing_rows(const ScanLine& line) {
  if (!line.report.is_object()) return {};
  const auto plugins = line.report.find(kReportPluginsKey);
  if (plugins == line.report.end() || !plugins->is_array()) return {};
  const std::string bundle = flattened(line.bundle);
  std::string rows;
  for (const auto& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    rows += field(plugin, kPluginUriKey) + '\t' + field(plugin, kPluginNameKey) + '\t' +
            field(plugin, kPluginClassKey) + '\t' + bundle + '\n';
  }
  return rows;
}

std::string listing_complaints(const ScanLine& line) {
  const std::string prefix = "scanhost: " + flattened(line.bundle) + ": ";
  std::string text;
  // The search for bundles has said so in its own words.
  if (line.ending == Ending::not_found) return text;
  if (!ending_has_report(line.ending)) {
    text += prefix + ending_name(line.ending);
    if (line.signal) text += " (" + signal_name(*line.signal) + ")";
    text += '\n';
  } else if (line.ending == Ending::error_report) {
    text += prefix + "error-report: " + field(line.report, kReportErrorKey) + '\n';
  }
  for (const auto& problem : line.problems) text += prefix + flattened(problem) + '\n';
  return text;
}
