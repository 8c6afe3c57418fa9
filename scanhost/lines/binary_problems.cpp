#include "scanhost/lines/binary_problems.h"

#include "scanner_contract/scanner_contract.h"

namespace {

using Json = nlohmann::ordered_json;

std::string string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A check object that says its library does not load.
bool unloadable(const Json& check) {
  if (!check.is_object()) return false;
  const auto loads = check.find(kBinaryLoadsKey);
  return loads != check.end() && loads->is_boolean() && !loads->get<bool>();
}

}  // namespace

std::vector<Unloadable> report_unloadable(const Json& report) {
  std::vector<Unloadable> items;
  if (!report.is_object()) return items;
  const auto plugins = report.find(kReportPluginsKey);
  if (plugins == report.end() || !plugins->is_array()) return items;
  for (const Json& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const std::string uri = string_member(plugin, kPluginUriKey);
    const auto binary = plugin.find(kPluginBinaryKey);
    if (binary != plugin.end() && unloadable(*binary))
      items.push_back({false, uri, uri, string_member(*binary, kBinaryDetailKey)});
    const auto uis = plugin.find(kPluginUiBinariesKey);
    if (uis == plugin.end() || !uis->is_array()) continue;
    for (const Json& ui : *uis)
      if (unloadable(ui))
        items.push_back({true, string_member(ui, kBinaryUriKey), uri,
                         string_member(ui, kBinaryDetailKey)});
  }
  return items;
}

std::string unloadable_problem(const Unloadable& item) {
  if (item.ui) return "UI " + item.uri + " of plug-in " + item.plugin_uri + " cannot load: " + item.detail;
  return "plug-in " + item.uri + " cannot load: " + item.detail;
}
