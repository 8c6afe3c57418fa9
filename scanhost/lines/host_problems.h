#pragma once
// The refusals of the host that the scan was judged for (--host-profile), as
// problems of the bundle's line.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct HostRefusal {
  bool ui = false;     // the host shows none of the plug-in's UIs, rather than
                       // refusing to instantiate it
  std::string uri;     // the plug-in's
  std::string host;    // "jalv.gtk3 1.6.6"
  std::string cause;   // the host's words
  std::string bundle;  // whose line it came from; set by the summary

  bool operator==(const HostRefusal& other) const;
};

// For every plug-in object of `report` with a host verdict, in report order:
// each refusal to instantiate it, and, when the host shows none of its UIs,
// each reason. Members of other types are passed over.
std::vector<HostRefusal> report_host_refusals(const nlohmann::ordered_json& report);

// "plug-in URI will not instantiate in HOST: REFUSAL", or "plug-in URI
// shows no UI in HOST: REASON".
std::string host_refusal_problem(const HostRefusal& refusal);

// The problems of every refusal of `report`, in order.
std::vector<std::string> report_host_problems(const nlohmann::ordered_json& report);
