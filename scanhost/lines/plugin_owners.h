#pragma once
// Plug-ins that two bundles of one run both declare, by URI: the host loads
// one of them only, so an update of the other seems to do nothing.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct DuplicatePlugin {
  std::string uri;
  std::string first_bundle;  // whose line came first and keeps the URI
  std::string bundle;        // whose line came later
};

// The problem line the later bundle gets: "duplicate plug-in URI: in FIRST
// and in BUNDLE".
std::string duplicate_problem(const DuplicatePlugin& duplicate);

// The URIs of the report's plug-ins (its "Plugins" array; anything else
// holds none) that are non-empty strings, in the report's order, each once.
std::vector<std::string> report_plugin_uris(const nlohmann::ordered_json& report);

class PluginOwners {
 public:
  // Notes the plug-ins of the bundle's report and returns those that a
  // bundle noted before already declared, in the report's order.
  std::vector<DuplicatePlugin> take(const std::string& bundle,
                                    const nlohmann::ordered_json& report);
  // The same for the URIs that report_plugin_uris gave.
  std::vector<DuplicatePlugin> take(const std::string& bundle,
                                    const std::vector<std::string>& uris);

 private:
  std::map<std::string, std::string> owners_;  // URI, the first bundle that declared it
};
