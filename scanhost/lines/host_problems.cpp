#include "scanhost/lines/host_problems.h"

#include "scanner_contract/scanner_contract.h"

namespace {

using Json = nlohmann::ordered_json;

std::string text_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void refusals_add(const Json& verdict, const char* key, HostRefusal refusal,
                  std::vector<HostRefusal>& out) {
  const auto list = verdict.find(key);
  if (list == verdict.end() || !list->is_array()) return;
  for (const Json& text : *list) {
    if (!text.is_string()) continue;
    refusal.cause = text.get<std::string>();
    out.push_back(refusal);
  }
}

}  // namespace

bool HostRefusal::operator==(const HostRefusal& other) const {
  return ui == other.ui && uri == other.uri && host == other.host && cause == other.cause &&
         bundle == other.bundle;
}

std::vector<HostRefusal> report_host_refusals(const Json& report) {
  std::vector<HostRefusal> refusals;
  if (!report.is_object()) return refusals;
  const auto plugins = report.find(kReportPluginsKey);
  if (plugins == report.end() || !plugins->is_array()) return refusals;
  for (const Json& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const auto verdict = plugin.find(kPluginInHostKey);
    if (verdict == plugin.end() || !verdict->is_object()) continue;
    HostRefusal refusal;
    refusal.uri = text_of(plugin, kPluginUriKey);
    refusal.host = text_of(*verdict, kInHostHostKey);
    refusals_add(*verdict, kInHostRefusalsKey, refusal, refusals);
    const auto ui = verdict->find(kInHostUiKey);
    refusal.ui = true;
    if (ui == verdict->end() || ui->is_null())
      refusals_add(*verdict, kInHostUiRefusalsKey, refusal, refusals);
  }
  return refusals;
}

std::string host_refusal_problem(const HostRefusal& refusal) {
  return "plug-in " + refusal.uri +
         (refusal.ui ? " shows no UI in " : " will not instantiate in ") + refusal.host + ": " +
         refusal.cause;
}

std::vector<std::string> report_host_problems(const Json& report) {
  std::vector<std::string> problems;
  for (const HostRefusal& refusal : report_host_refusals(report))
    problems.push_back(host_refusal_problem(refusal));
  return problems;
}
