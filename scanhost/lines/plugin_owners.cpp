#include "scanhost/lines/plugin_owners.h"

#include <set>

#include "scanner_contract/scanner_contract.h"

std::string duplicate_problem(const DuplicatePlugin& duplicate) {
  return "duplicate plug-in " + duplicate.uri + ": in " + duplicate.first_bundle + " and in " +
         duplicate.bundle;
}

std::vector<DuplicatePlugin> PluginOwners::take(const std::string& bundle,
                                                const nlohmann::ordered_json& report) {
  std::vector<DuplicatePlugin> duplicates;
  if (!report.is_object()) return duplicates;
  const auto plugins = report.find(kReportPluginsKey);
  if (plugins == report.end() || !plugins->is_array()) return duplicates;
  std::set<std::string> seen;  // a URI twice in one report is no clash between bundles
  for (const auto& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const auto uri = plugin.find(kPluginUriKey);
    if (uri == plugin.end() || !uri->is_string() || uri->get_ref<const std::string&>().empty())
      continue;
    const std::string& text = uri->get_ref<const std::string&>();
    if (!seen.insert(text).second) continue;
    const auto [owner, added] = owners_.emplace(text, bundle);
    if (!added && owner->second != bundle) duplicates.push_back({text, owner->second, bundle});
  }
  return duplicates;
}
