#include "scanhost/lines/text_listing.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/child_process.h"
#include "scanhost/lines/binary_problems.h"
#include "scanhost/lines/host_problems.h"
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
  // Plug-in URI, what stops it: the loader's words, then the host's.
  std::map<std::string, std::string> unusable;
  for (const Unloadable& item : report_unloadable(line.report)) {
    if (!item.ui) unusable.emplace(item.uri, "cannot load: " + item.detail);
  }
  for (const HostRefusal& refusal : report_host_refusals(line.report)) {
    if (refusal.ui) continue;
    std::string& words = unusable[refusal.uri];
    words += (words.empty() ? "" : "; ") + std::string("will not instantiate in ") + refusal.host +
             ": " + refusal.cause;
  }
  std::string rows;
  for (const auto& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    rows += field(plugin, kPluginUriKey) + '\t' + field(plugin, kPluginNameKey) + '\t' +
            field(plugin, kPluginClassKey) + '\t' + bundle;
    // Only such a row has a fifth field, so that the rows of plug-ins that
    // load keep their four.
    const auto it = unusable.find(field(plugin, kPluginUriKey));
    if (it != unusable.end()) rows += '\t' + flattened(it->second);
    rows += '\n';
  }
  return rows;
}

std::string listing_complaint(const std::string& bundle, const std::string& problem) {
  return "scanhost: " + flattened(bundle) + ": " + flattened(problem) + '\n';
}

std::string listing_complaints(const ScanLine& line) {
  const std::string prefix = "scanhost: " + flattened(line.bundle) + ": ";
  std::string text;
  // The search for bundles has said so in its own words.
  if (line.ending == Ending::kNotFound) return text;
  if (!ending_has_report(line.ending)) {
    text += prefix + ending_name(line.ending);
    if (line.signal) text += " (" + signal_name(*line.signal) + ")";
    text += '\n';
  } else if (line.ending == Ending::kErrorReport &&
             std::find(line.problems.begin(), line.problems.end(),
                       error_report_problem(line.report)) == line.problems.end()) {
    // A line whose problems name the error form says it once, below.
    text += prefix + "error-report: " + field(line.report, kReportErrorKey) + '\n';
  }
  // The row of a plug-in that cannot load, or that the host will not
  // instantiate, says so in its fifth field.
  std::set<std::string> on_rows;
  for (const Unloadable& item : report_unloadable(line.report)) {
    if (!item.ui) on_rows.insert(unloadable_problem(item));
  }
  for (const HostRefusal& refusal : report_host_refusals(line.report)) {
    if (!refusal.ui) on_rows.insert(host_refusal_problem(refusal));
  }
  for (const auto& problem : line.problems) {
    if (on_rows.count(problem) == 0) text += prefix + flattened(problem) + '\n';
  }
  for (const auto& warning : line.warnings) text += prefix + "warning: " + flattened(warning) + '\n';
  return text;
}
