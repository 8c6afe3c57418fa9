#pragma once
// The plug-ins and UIs that a report says a host could not load (the
// scanner's check of binaries), as problems of the bundle's line, and the
// warnings that the check gives libraries that do load.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The one thing to install for a library that would not load: a library
// that is missing, or a version of it.
struct MissingPart {
  std::string library;                 // e.g. "libzita-convolver.so.4"
  std::optional<std::string> version;  // e.g. "GLIBC_2.38"; none: the library itself
};

struct Unloadable {
  bool ui = false;         // a UI's library rather than the plug-in's
  std::string uri;         // the plug-in's URI, or the UI's
  std::string plugin_uri;  // for a UI: its plug-in
  std::string detail;      // the loader's words
  std::string problem;     // the scanner's word for it, e.g. "missing-library"; may be empty
  std::optional<MissingPart> missing;
  std::string bundle;  // whose line it came from; set by the summary
};

// Every plug-in and UI of `report` whose library would not load, in report
// order; members of other types are passed over.
std::vector<Unloadable> report_unloadable(const nlohmann::ordered_json& report);

// The problem line: "plug-in URI cannot load: DETAIL" or
// "UI URI of plug-in URI cannot load: DETAIL".
std::string unloadable_problem(const Unloadable& item);

// The warnings of every plug-in's and UI's library in `report`, in report
// order, each as "plug-in URI: TEXT" or "UI URI of plug-in URI: TEXT".
std::vector<std::string> report_warnings(const nlohmann::ordered_json& report);

// "libzita-convolver.so.4" or "libc.so.6 version GLIBC_2.38": what is missing.
std::string missing_name(const MissingPart& missing);
