/*
 * Builds one JSON document from a run's summary and prints it. The lists and the tally of endings
 * are built first, then moved into the document along with the plain counts. A value that does not
 * apply is written as null rather than left out, so the members are the same for every run.
 */
#include "scanhost/lines/summary_json.h"

#include <cmath>

#include "common/signal_name.h"

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) {
  // Parentheses matter: braces would make a one-element array of the text.
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json summary_json(const RunSummary& summary, double wall_seconds, std::optional<int> exit_status) {
  // The loop below counts up from 0 and stops at the first number whose name does not read back as
  // an ending, so the values of Ending must run without gaps.
  Json endings = Json::object();
  std::size_t reports = 0;
  // Every ending by name, in their order, so that a reader need not know
  // which may be missing.
  for (int i = 0; ending_from_name(ending_name(static_cast<Ending>(i))); ++i) {
    const auto ending = static_cast<Ending>(i);
    const auto it = summary.endings.find(ending);
    // The map may lack an ending that did not occur; find leaves the const summary alone and gives
    // 0.
    const std::size_t n = it == summary.endings.end() ? 0 : it->second;
    endings[ending_name(ending)] = n;
    if (ending_has_report(ending)) reports += n;
  }
  Json failed = Json::array();
  for (const FailedBundle& bundle : summary.failed) {
    // Every inner pair starts with a string, so the library reads the outer braces as an object,
    // not as an array of arrays.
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
    // Stays null unless the item names a missing library; the version inside may be null on its
    // own.
    Json missing = nullptr;
    if (item.missing) {
      missing = {{"library", item.missing->library},
                 {"version", optional_text(item.missing->version)}};
    }
    cannot_load.push_back({{"bundle", item.bundle},
                           {"plugin", item.plugin_uri},
                           {"ui", item.ui ? Json(item.uri) : Json(nullptr)},
                           {"problem", item.problem.empty() ? Json(nullptr) : Json(item.problem)},
                           {"detail", item.detail},
                           {"missing", std::move(missing)}});
  }
  Json missing = Json::array();
  // The same missing libraries as above, but grouped, with the plug-ins and UIs of each group.
  for (const MissingGroup& group : summary_missing_groups(summary)) {
    missing.push_back({{"library", group.missing.library},
                       {"version", optional_text(group.missing.version)},
                       {"plugins", group.plugins},
                       {"uis", group.uis}});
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
  Json document;
  // ordered_json keeps the order of insertion, so the order of these assignments is the order in
  // the file.
  document["exit_status"] = exit_status ? Json(*exit_status) : Json(nullptr);
  // 0 stands for no signal.
  document["interrupted_by"] =
      summary.interrupted_by != 0 ? Json(signal_name(summary.interrupted_by)) : Json(nullptr);
  document["bundles"] = summary.total;
  document["done"] = summary.done;
  // Rounded to milliseconds: 12.34567 becomes 12346 / 1000, which is 12.346.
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
  document["warnings"] = std::move(warnings);
  document["duplicates"] = std::move(duplicates);
  return document;
}

std::string summary_json_text(const Json& document) {
  // The replace handler keeps dump from throwing on a path or message that is not UTF-8; false
  // leaves valid non-ASCII text unescaped.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
