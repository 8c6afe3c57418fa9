#include "scanhost/lines/plugin_owners.h"

#include <set>

#include "scanner_contract/scanner_contract.h"

std::string duplicate_problem(const DuplicatePlugin& duplicate) {
  return "duplicate plug-in " + duplicate.uri + ": in " + duplicate.first_bundle + " and in " +
         duplicate.bundle + "; a host loads the one in " + duplicate.first_bundle;
}

std::vector<std::string> report_plugin_uris(const nlohmann::ordered_json& report) {
  std::vector<std::string> uris;
  if (!report.is_object()) return uris;
  const auto plugins = report.find(kReportPluginsKey);
  if (plugins == report.end() || !plugins->is_array()) return uris;
  std::set<std::string> seen;  // a URI twice in one report is no clash between bundles
  for (const auto& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const auto uri = plugin.find(kPluginUriKey);
    if (uri == plugin.end() || !uri->is_string() || uri->get_ref<const std::string&>().empty())
      continue;
    const std::string& text = uri->get_ref<const std::string&>();
    if (seen.insert(text).second) uris.push_back(text);
  }
  return uris;
}

BundleOrder::BundleOrder(const std::vector<std::string>& bundles) {
  for (std::size_t i = 0; i < bundles.size(); ++i) ranks_.emplace(bundles[i], i);
}

std::size_t BundleOrder::rank(const std::string& bundle) const {
  const auto it = ranks_.find(bundle);
  return it == ranks_.end() ? ranks_.size() : it->second;
}

std::vector<DuplicatePlugin> PluginOwners::take(const std::string& bundle,
                                                const nlohmann::ordered_json& report) {
  return take(bundle, report_plugin_uris(report));
}

std::vector<DuplicatePlugin> PluginOwners::take(const std::string& bundle,
                                                const std::vector<std::string>& uris) {
  std::vector<DuplicatePlugin> duplicates;
  for (const std::string& uri : uris) {
    const auto [owner, added] = owners_.emplace(uri, bundle);
    if (added || owner->second == bundle) continue;
    if (order_.rank(bundle) < order_.rank(owner->second)) {
      duplicates.push_back({uri, bundle, owner->second});
      owner->second = bundle;
    } else {
      duplicates.push_back({uri, owner->second, bundle});
    }
  }
  return duplicates;
}
