#include "scanhost/lines/summary_json.h"

#include <cmath>

#include "common/child_process.h"
#include "scanhost/lines/fix_groups.h"

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) {
  // Parentheses matter: braces would make a one-element array of the text.
  return text ? Json(*text) : Json(nullptr);
}

Json text_or_null(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

}  // namespace

Json summary_json(const RunSummary& summary, double wall_seconds, std::optional<int> exit_status) {
  Json endings = Json::object();
  std::size_t reports = 0;
  // Every ending by name, in their order, so that a reader need not know
  // which may be missing.
  for (int i = 0; ending_from_name(ending_name(static_cast<Ending>(i))); ++i) {
    const auto ending = static_cast<Ending>(i);
    const auto it = summary.endings.find(ending);
    const std::size_t n = it == summary.endings.end() ? 0 : it->second;
    endings[ending_name(ending)] = n;
    if (ending_has_report(ending)) reports += n;
  }
  Json failed = Json::array();
  for (const FailedBundle& bundle : summary.failed) {
    failed.push_back({{"bundle", bundle.bundle},
                      {"ending", ending_name(bundle.ending)},
                      {"cached", bundle.cached},
                      {"detail", bundle.detail}});
  }
  Json problems = Json::array();
  for (const BundleProblems& bundle : summary.problems) {
    problems.push_back({{"bundle", bundle.bundle}, {"lines", bundle.lines}});
  }
  Json cannot_load = Json::array();
  for (const Unloadable& item : summary.unloadable) {
    Json missing = nullptr;
    if (item.missing) {
      missing = {{"library", item.missing->library},
                 {"version", optional_text(item.missing->version)}};
    }
    const auto owner = summary.owners.find(item.bundle);
    const bool known = owner != summary.owners.end();
    cannot_load.push_back(
        {{"bundle", item.bundle},
         {"plugin", item.plugin_uri},
         {"ui", item.ui ? Json(item.uri) : Json(nullptr)},
         {"problem", item.problem.empty() ? Json(nullptr) : Json(item.problem)},
         {"detail", item.detail},
         {"missing", std::move(missing)},
         {"package", known ? text_or_null(owner->second.package) : Json(nullptr)},
         {"package_version", known ? text_or_null(owner->second.version) : Json(nullptr)},
         {"installed_by_hand", known ? Json(owner->second.package.empty()) : Json(nullptr)}});
  }
  Json missing = Json::array();
  for (const MissingGroup& group : summary_missing_groups(summary)) {
    Json install = nullptr;
    const auto hint = summary.install.find(group.missing.library);
    if (!group.missing.version && hint != summary.install.end() && !hint->second.command.empty()) {
      install = {{"package", hint->second.package},
                 {"likely", hint->second.likely},
                 {"command", hint->second.command}};
    }
    missing.push_back({{"library", group.missing.library},
                       {"version", optional_text(group.missing.version)},
                       {"plugins", group.plugins},
                       {"uis", group.uis},
                       {"install", std::move(install)},
                       {"fix", text_or_null(missing_fix(summary, group.missing))}});
  }
  Json owner_groups = Json::array();
  for (const OwnerGroup& group : summary_owner_groups(summary)) {
    Json plugins = Json::array(), uis = Json::array();
    for (const Unloadable& item : group.items) (item.ui ? uis : plugins).push_back(item.uri);
    const bool packaged = group.owner && !group.owner->package.empty();
    owner_groups.push_back(
        {{"package", packaged ? Json(group.owner->package) : Json(nullptr)},
         {"version", packaged ? text_or_null(group.owner->version) : Json(nullptr)},
         {"bundle", packaged ? Json(nullptr) : Json(group.bundle)},
         {"installed_by_hand", group.owner ? Json(!packaged) : Json(nullptr)},
         {"package_fault", group.package_fault},
         {"plugins", std::move(plugins)},
         {"uis", std::move(uis)},
         {"advice", owner_group_headline(group)}});
  }
  Json warnings = Json::array();
  for (const auto& [bundle, warning] : summary.warnings) {
    warnings.push_back({{"bundle", bundle}, {"warning", warning}});
  }
  Json duplicates = Json::array();
  for (const DuplicatePlugin& duplicate : summary.duplicates) {
    duplicates.push_back({{"uri", duplicate.uri},
                          {"first_bundle", duplicate.first_bundle},
                          {"bundle", duplicate.bundle}});
  }
  Json host = nullptr;
  if (!summary_host_name(summary).empty()) {
    Json kinds[2] = {Json::array(), Json::array()};
    for (const HostCauseGroup& group : summary_host_groups(summary))
      kinds[group.ui].push_back({{"cause", group.cause}, {"plugins", group.plugins}});
    host = {{"name", summary_host_name(summary)},
            {"will_not_instantiate", std::move(kinds[0])},
            {"no_ui", std::move(kinds[1])}};
  }
  Json document;
  document["exit_status"] = exit_status ? Json(*exit_status) : Json(nullptr);
  document["interrupted_by"] =
      summary.interrupted_by != 0 ? Json(signal_name(summary.interrupted_by)) : Json(nullptr);
  document["bundles"] = summary.total;
  document["done"] = summary.done;
  document["seconds"] = std::round(wall_seconds * 1000.0) / 1000.0;
  document["reports"] = reports;
  document["failures"] = summary_failures(summary);
  document["plugins"] = summary.plugins;
  document["cached"] = summary.cached;
  document["cached_failures"] = summary.cached_failures;
  document["rejected"] = summary.rejected;
  document["endings"] = std::move(endings);
  document["failed"] = std::move(failed);
  document["problems"] = std::move(problems);
  document["cannot_load"] = std::move(cannot_load);
  document["missing"] = std::move(missing);
  document["owner_groups"] = std::move(owner_groups);
  document["glibc"] = text_or_null(summary.glibc);
  document["warnings"] = std::move(warnings);
  document["duplicates"] = std::move(duplicates);
  document["host"] = std::move(host);
  Json plugin_rows = nullptr;
  if (summary.list_plugins) {
    plugin_rows = Json::array();
    for (const PluginRow& plugin : summary.plugin_rows) {
      const auto owner = summary.owners.find(plugin.bundle);
      const bool known = owner != summary.owners.end();
      plugin_rows.push_back(
          {{"uri", plugin.uri},
           {"name", plugin.name},
           {"bundle", plugin.bundle},
           {"package", known ? text_or_null(owner->second.package) : Json(nullptr)},
           {"installed_by_hand", known ? Json(owner->second.package.empty()) : Json(nullptr)}});
    }
  }
  document["plugin_rows"] = std::move(plugin_rows);
  return document;
}

std::string summary_json_text(const Json& document) {
  // The replace handler keeps dump from throwing on a path or message that is not UTF-8; false
  // leaves valid non-ASCII text unescaped.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
