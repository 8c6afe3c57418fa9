/*
 * Picks the library checks out of a parsed report and turns them into unloadable items and warning
 * lines. Both report_unloadable and report_warnings go through checks_visit, which finds the check
 * objects and passes each on with its URIs, so the two see the same checks in the same order.
 * Members of an unexpected type are skipped instead of throwing, so a malformed report gives fewer
 * items, not a failure.
 */
#include "scanhost/lines/binary_problems.h"

#include "scanner_contract/scanner_contract.h"

namespace {

using Json = nlohmann::ordered_json;

// An absent member and one that is no string both give an empty text, so callers cannot tell these
// cases apart.
std::string string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A check object that says its library does not load.
bool unloadable(const Json& check) {
  if (!check.is_object()) return false;
  const auto loads = check.find(kBinaryLoadsKey);
  // Only an explicit false counts: a check without this member, or with a null or a number there,
  // is not reported as unloadable.
  return loads != check.end() && loads->is_boolean() && !loads->get<bool>();
}

// The check's "missing" member; nothing when it is null, of another type or
// names no library.
std::optional<MissingPart> missing_of(const Json& check) {
  const auto it = check.find(kBinaryMissingKey);
  if (it == check.end() || !it->is_object()) return std::nullopt;
  MissingPart missing;
  missing.library = string_member(*it, kMissingLibraryKey);
  if (missing.library.empty()) return std::nullopt;
  const auto version = it->find(kMissingVersionKey);
  // A version of another type is dropped, and the item then says that the library itself is
  // missing.
  if (version != it->end() && version->is_string()) missing.version = version->get<std::string>();
  return missing;
}

Unloadable unloadable_of(const Json& check, bool ui, const std::string& uri,
                         const std::string& plugin_uri) {
  // The bundle member stays empty here, since a report's check does not carry it.
  Unloadable item;
  item.ui = ui;
  item.uri = uri;
  item.plugin_uri = plugin_uri;
  item.detail = string_member(check, kBinaryDetailKey);
  item.problem = string_member(check, kBinaryProblemKey);
  item.missing = missing_of(check);
  return item;
}

// Calls `visit(check, ui, uri)` for the plug-in's library check and each of
// its UIs', in report order, for every plug-in object of the report.
template <typename Visit>
void checks_visit(const Json& report, Visit visit) {
  if (!report.is_object()) return;
  const auto plugins = report.find(kReportPluginsKey);
  if (plugins == report.end() || !plugins->is_array()) return;
  for (const Json& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const std::string uri = string_member(plugin, kPluginUriKey);
    const auto binary = plugin.find(kPluginBinaryKey);
    // A plug-in's own check gets its URI twice, so plugin_uri is filled for plug-ins as well as
    // for UIs.
    if (binary != plugin.end() && binary->is_object()) visit(*binary, false, uri, uri);
    const auto uis = plugin.find(kPluginUiBinariesKey);
    // This skips only the UIs; the plug-in's own check has been visited by now.
    if (uis == plugin.end() || !uis->is_array()) continue;
    for (const Json& ui : *uis) {
      if (ui.is_object()) visit(ui, true, string_member(ui, kBinaryUriKey), uri);
    }
  }
}

std::string subject(bool ui, const std::string& uri, const std::string& plugin_uri) {
  return ui ? "UI " + uri + " of plug-in " + plugin_uri : "plug-in " + uri;
}

}  // namespace

std::vector<Unloadable> report_unloadable(const Json& report) {
  std::vector<Unloadable> items;
  checks_visit(report, [&](const Json& check, bool ui, const std::string& uri,
                           const std::string& plugin_uri) {
    if (unloadable(check)) items.push_back(unloadable_of(check, ui, uri, plugin_uri));
  });
  return items;
}

std::string unloadable_problem(const Unloadable& item) {
  return subject(item.ui, item.uri, item.plugin_uri) + " cannot load: " + item.detail;
}

std::vector<std::string> report_warnings(const Json& report) {
  std::vector<std::string> warnings;
  checks_visit(report, [&](const Json& check, bool ui, const std::string& uri,
                           const std::string& plugin_uri) {
    const auto list = check.find(kBinaryWarningsKey);
    // Returning leaves just this check; the visit goes on with the next one.
    if (list == check.end() || !list->is_array()) return;
    for (const Json& text : *list) {
      if (text.is_string())
        warnings.push_back(subject(ui, uri, plugin_uri) + ": " + text.get<std::string>());
    }
  });
  return warnings;
}

std::string missing_name(const MissingPart& missing) {
  return missing.version ? missing.library + " version " + *missing.version : missing.library;
}
