#pragma once
// Plug-ins that two bundles of one run both declare, by URI: the host loads
// one of them only, so an update of the other seems to do nothing.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct DuplicatePlugin {
  std::string uri;
  std::string first_bundle;  // first in lilv's order: the copy a host loads
  std::string bundle;        // the copy a host passes over
};

// The problem line the passed-over bundle gets: "duplicate plug-in URI: in
// FIRST and in BUNDLE; a host loads the one in FIRST".
std::string duplicate_problem(const DuplicatePlugin& duplicate);

// The URIs of the report's plug-ins (its "Plugins" array; anything else
// holds none) that are non-empty strings, in the report's order, each once.
std::vector<std::string> report_plugin_uris(const nlohmann::ordered_json& report);

// Where each bundle stands in lilv's order (the LV2 path's folders in
// order, then the bundles of each), which decides the copy a host loads.
class BundleOrder {
 public:
  BundleOrder() = default;
  explicit BundleOrder(const std::vector<std::string>& bundles);
  // A bundle not in the list comes after all that are.
  std::size_t rank(const std::string& bundle) const;
  std::size_t size() const { return ranks_.size(); }

 private:
  std::map<std::string, std::size_t> ranks_;
};

// Of the copies of one URI the one earlier in lilv's order is loaded; of two
// that stand alike, the one noted first.
class PluginOwners {
 public:
  explicit PluginOwners(BundleOrder order = {});
  // Notes the plug-ins of the bundle's report and returns, in the report's
  // order, those whose copy here a host passes over for one whose bundle is
  // known to be the one loaded: noted already, and every bundle before it in
  // lilv's order noted too. Lines stream as scans end, so a line may learn
  // of its duplicate only in all().
  std::vector<DuplicatePlugin> take(const std::string& bundle,
                                    const nlohmann::ordered_json& report);
  // The same for the URIs that report_plugin_uris gave.
  std::vector<DuplicatePlugin> take(const std::string& bundle,
                                    const std::vector<std::string>& uris);
  // Every duplicate of the bundles noted, each passed-over copy naming the
  // copy loaded; by URI, then in the order the copies were noted.
  std::vector<DuplicatePlugin> all() const;

 private:
  // The copy of `uri` loaded among those noted.
  const std::string& owner(const std::vector<std::string>& copies) const;

  BundleOrder order_;
  std::map<std::string, std::vector<std::string>> copies_;  // URI, its bundles as noted
  std::vector<bool> noted_;  // by rank in lilv's order
  std::size_t before_ = 0;   // every rank below it is noted
};
