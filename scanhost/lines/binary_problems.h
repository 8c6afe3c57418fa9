#pragma once
// The plug-ins and UIs that a report says a host could not load (the
// scanner's check of binaries), as problems of the bundle's line.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Unloadable {
  bool ui = false;          // a UI's library rather than the plug-in's
  std::string uri;          // the plug-in's URI, or the UI's
  std::string plugin_uri;   // for a UI: its plug-in
  std::string detail;       // the loader's words
};

// Every plug-in and UI of `report` whose library would not load, in report
// order; members of other types are passed over.
std::vector<Unloadable> report_unloadable(const nlohmann::ordered_json& report);

// The problem line: "plug-in URI cannot load: DETAIL" or
// "UI URI of plug-in URI cannot load: DETAIL".
std::string unloadable_problem(const Unloadable& item);
