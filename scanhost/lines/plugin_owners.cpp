#include "scanhost/lines/plugin_owners.h"

#include <algorithm>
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

PluginOwners::PluginOwners(BundleOrder order)
    : order_(std::move(order)), noted_(order_.size(), false) {}

const std::string& PluginOwners::owner(const std::vector<std::string>& copies) const {
  const std::string* best = &copies.front();
  for (const std::string& copy : copies)
    if (order_.rank(copy) < order_.rank(*best)) best = &copy;
  return *best;
}

std::vector<DuplicatePlugin> PluginOwners::take(const std::string& bundle,
                                                const std::vector<std::string>& uris) {
  const std::size_t rank = order_.rank(bundle);
  if (rank < noted_.size()) noted_[rank] = true;
  while (before_ < noted_.size() && noted_[before_]) ++before_;
  std::vector<DuplicatePlugin> duplicates;
  for (const std::string& uri : uris) {
    std::vector<std::string>& copies = copies_[uri];
    if (std::find(copies.begin(), copies.end(), bundle) != copies.end()) continue;
    copies.push_back(bundle);
    if (copies.size() < 2) continue;
    const std::string& loaded = owner(copies);
    // Known to be loaded once nothing before it in lilv's order is still to come.
    if (loaded != bundle && order_.rank(loaded) <= before_) duplicates.push_back({uri, loaded, bundle});
  }
  return duplicates;
}

std::vector<DuplicatePlugin> PluginOwners::all() const {
  std::vector<DuplicatePlugin> duplicates;
  for (const auto& [uri, copies] : copies_) {
    if (copies.size() < 2) continue;
    const std::string& loaded = owner(copies);
    for (const std::string& copy : copies)
      if (copy != loaded) duplicates.push_back({uri, loaded, copy});
  }
  return duplicates;
}
