#include "scanhost/lines/host_problems.h"

#include "scanner_contract/scanner_contract.h"

namespace {

using Json = nlohmann::ordered_json;

std::string text_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void texts_add(const Json& object, const char* key, const std::string& lead,
               std::vector<std::string>& out) {
  const auto list = object.find(key);
  if (list == object.end() || !list->is_array()) return;
  for (const Json& text : *list)
    if (text.is_string()) out.push_back(lead + text.get<std::string>());
}

}  // namespace

std::vector<std::string> report_host_problems(const Json& report) {
  std::vector<std::string> problems;
  if (!report.is_object()) return problems;
  const auto plugins = report.find(kReportPluginsKey);
  if (plugins == report.end() || !plugins->is_array()) return problems;
  for (const Json& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const auto verdict = plugin.find(kPluginInHostKey);
    if (verdict == plugin.end() || !verdict->is_object()) continue;
    const std::string uri = text_of(plugin, kPluginUriKey);
    const std::string host = text_of(*verdict, kInHostHostKey);
    texts_add(*verdict, kInHostRefusalsKey,
              "plug-in " + uri + " will not instantiate in " + host + ": ", problems);
    const auto ui = verdict->find(kInHostUiKey);
    if (ui == verdict->end() || ui->is_null())
      texts_add(*verdict, kInHostUiRefusalsKey, "plug-in " + uri + " shows no UI in " + host + ": ",
                problems);
  }
  return problems;
}
