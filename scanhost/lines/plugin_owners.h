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

class PluginOwners {
 public:
  // Notes the plug-ins of the bundle's report (a report's "Plugins" array;
  // anything else holds none) and returns those that a bundle noted before
  // already declared, in the report's order, each once.
  std::vector<DuplicatePlugin> take(const std::string& bundle,
                                    const nlohmann::ordered_json& report);

 private:
  std::map<std::string, std::string> owners_;  // URI, the first bundle that declared it
};
