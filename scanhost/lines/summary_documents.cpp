#include "scanhost/lines/summary_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/child_process.h"
#include "common/fd_io.h"
#include "common/utf8.h"
#include "scanhost/lines/fix_groups.h"

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json text_or_null(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

}  // namespace

namespace {

// Every ending by name, in their order, so that a reader need not know which
// may be missing; `reports` counts those that came with a report.
Json endings_json(const RunSummary& summary, std::size_t& reports) {
  Json endings = Json::object();
  reports = 0;
  for (int i = 0; ending_from_name(ending_name(static_cast<Ending>(i))); ++i) {
    const auto ending = static_cast<Ending>(i);
    const auto it = summary.endings.find(ending);
    const std::size_t n = it == summary.endings.end() ? 0 : it->second;
    endings[ending_name(ending)] = n;
    if (ending_has_report(ending)) reports += n;
  }
  return endings;
}

Json failed_json(const RunSummary& summary) {
  Json failed = Json::array();
  for (const FailedBundle& bundle : summary.failed) {
    failed.push_back({{"bundle", bundle.bundle},
                      {"ending", ending_name(bundle.ending)},
                      {"cached", bundle.cached},
                      {"detail", bundle.detail}});
  }
  return failed;
}

Json problems_json(const RunSummary& summary) {
  Json problems = Json::array();
  for (const BundleProblems& bundle : summary.problems) {
    problems.push_back({{"bundle", bundle.bundle}, {"lines", bundle.lines}});
  }
  return problems;
}

Json cannot_load_json(const RunSummary& summary) {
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
  return cannot_load;
}

Json missing_json(const RunSummary& summary) {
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
  return missing;
}

Json owner_groups_json(const RunSummary& summary) {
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
  return owner_groups;
}

Json warnings_json(const RunSummary& summary) {
  Json warnings = Json::array();
  for (const auto& [bundle, warning] : summary.warnings) {
    warnings.push_back({{"bundle", bundle}, {"warning", warning}});
  }
  return warnings;
}

Json duplicates_json(const RunSummary& summary) {
  Json duplicates = Json::array();
  for (const DuplicatePlugin& duplicate : summary.duplicates) {
    duplicates.push_back({{"uri", duplicate.uri},
                          {"first_bundle", duplicate.first_bundle},
                          {"bundle", duplicate.bundle}});
  }
  return duplicates;
}

// Null for a run judged for no host.
Json host_json(const RunSummary& summary) {
  if (summary_host_name(summary).empty()) return nullptr;
  Json kinds[2] = {Json::array(), Json::array()};
  for (const HostCauseGroup& group : summary_host_groups(summary))
    kinds[group.ui].push_back({{"cause", group.cause}, {"plugins", group.plugins}});
  return {{"name", summary_host_name(summary)},
          {"will_not_instantiate", std::move(kinds[0])},
          {"no_ui", std::move(kinds[1])}};
}

// Null unless the run lists its plug-ins (for the page).
Json plugin_rows_json(const RunSummary& summary) {
  if (!summary.list_plugins) return nullptr;
  Json plugin_rows = Json::array();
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
  return plugin_rows;
}

}  // namespace

Json summary_json(const RunSummary& summary, double wall_seconds, std::optional<int> exit_status) {
  std::size_t reports = 0;
  Json endings = endings_json(summary, reports);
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
  document["failed"] = failed_json(summary);
  document["problems"] = problems_json(summary);
  document["cannot_load"] = cannot_load_json(summary);
  document["missing"] = missing_json(summary);
  document["owner_groups"] = owner_groups_json(summary);
  document["glibc"] = text_or_null(summary.glibc);
  document["warnings"] = warnings_json(summary);
  document["duplicates"] = duplicates_json(summary);
  document["host"] = host_json(summary);
  document["plugin_rows"] = plugin_rows_json(summary);
  return document;
}

std::string summary_json_text(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Platform fonts, a contrast of at least 7:1 for text in either scheme,
// and rows that stack below 700 px.
constexpr char kStyle[] = R"(
:root { color-scheme: light dark; --fg: #1a1a1a; --bg: #ffffff; --muted: #4a4a4a;
  --line: #c8c8c8; --bad: #9b1111; --warn: #6b4a00; --good: #1f5f1f; --box: #f3f3f3; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #ececec; --bg: #161616; --muted: #bdbdbd; --line: #4a4a4a;
    --bad: #ff9c9c; --warn: #f0c674; --good: #9fdf9f; --box: #232323; } }
* { box-sizing: border-box; }
body { margin: 0 auto; padding: 1rem; max-width: 80rem; font: 1rem/1.45 system-ui, sans-serif;
  color: var(--fg); background: var(--bg); overflow-wrap: break-word; }
h1 { font-size: 1.5rem; margin: 0 0 .75rem; }
h2 { font-size: 1.2rem; margin: 1.5rem 0 .5rem; }
h3 { font-size: 1rem; margin: 1rem 0 .25rem; }
code { font: .9em ui-monospace, monospace; overflow-wrap: anywhere; }
.counts { display: flex; flex-wrap: wrap; gap: .5rem; list-style: none; padding: 0; margin: 0; }
.counts li { padding: .5rem .75rem; border: 1px solid var(--line); border-radius: .4rem;
  background: var(--box); }
.counts b { font-size: 1.4rem; display: block; }
.bad { color: var(--bad); } .warn { color: var(--warn); } .good { color: var(--good); }
.fix { margin: .25rem 0 .5rem; padding: .4rem .6rem; border-left: .25rem solid var(--bad);
  background: var(--box); }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: .35rem .5rem;
  border-bottom: 1px solid var(--line); }
th { color: var(--muted); font-weight: 600; }
details summary { cursor: pointer; font-weight: 600; margin: 1.5rem 0 .5rem; }
#filter { font: inherit; padding: .4rem .6rem; width: 100%; max-width: 30rem; margin: .75rem 0 0;
  color: var(--fg); background: var(--bg); border: 1px solid var(--line); border-radius: .3rem; }
@media (max-width: 700px) {
  thead { display: none; }
  tr { display: block; padding: .4rem 0; border-bottom: 1px solid var(--line); }
  td { display: block; border: 0; padding: .1rem 0; }
  td::before { content: attr(data-label) ": "; color: var(--muted); font-weight: 600; } }
)";

// Hides the rows whose text does not hold what is typed; shows the field
// only where a script runs.
constexpr char kScript[] = R"(
(function () {
  var field = document.getElementById('filter');
  field.hidden = false;
  field.addEventListener('input', function () {
    var words = field.value.toLowerCase();
    document.querySelectorAll('tbody tr').forEach(function (row) {
      row.hidden = words !== '' && row.textContent.toLowerCase().indexOf(words) < 0;
    });
  });
})();
)";

std::string package_of(const RunSummary& summary, const std::string& bundle) {
  const auto owner = summary.owners.find(bundle);
  if (owner == summary.owners.end()) return "";
  if (owner->second.package.empty()) return "installed by hand";
  return owner->second.package + (owner->second.version.empty() ? "" : " " + owner->second.version);
}

struct Cell {
  const char* label;
  std::string text;
  bool code = false;
};

std::string row(const std::vector<Cell>& cells) {
  std::string text = "<tr>";
  for (const Cell& cell : cells) {
    const std::string body = html_escaped(cell.text);
    text += fmt::format("<td data-label=\"{}\">{}</td>", cell.label,
                        cell.code ? "<code>" + body + "</code>" : body);
  }
  return text + "</tr>\n";
}

std::string table(const std::vector<const char*>& heads, const std::string& rows) {
  std::string text = "<table><thead><tr>";
  for (const char* head : heads) text += fmt::format("<th>{}</th>", head);
  return text + "</tr></thead><tbody>\n" + rows + "</tbody></table>\n";
}

const std::vector<const char*> kPluginHeads = {"Name", "URI", "Bundle", "Package", "Words"};

std::string item_row(const RunSummary& summary, const std::map<std::string, std::string>& names,
                     const Unloadable& item) {
  const auto name = names.find(item.plugin_uri);
  const std::string plugin_name = name == names.end() ? "" : name->second;
  return row({{"Name", item.ui ? "UI of " + plugin_name : plugin_name},
              {"URI", item.uri, true},
              {"Bundle", item.bundle, true},
              {"Package", package_of(summary, item.bundle)},
              {"Words", unloadable_problem(item)}});
}

std::string cannot_load_section(const RunSummary& summary,
                                const std::map<std::string, std::string>& names) {
  std::string text =
      fmt::format("<section id=\"cannot-load\"><h2 class=\"bad\">Cannot load ({})</h2>\n",
                  summary.unloadable.size());
  for (const MissingGroup& group : summary_missing_groups(summary)) {
    text += "<h3>" + html_escaped(missing_name(group.missing)) + " is missing</h3>\n";
    const std::string fix = missing_fix(summary, group.missing);
    if (!fix.empty()) text += "<p class=\"fix\">" + html_escaped(fix) + "</p>\n";
    std::string rows;
    for (const Unloadable& item : summary.unloadable) {
      if (item.missing && item.missing->library == group.missing.library &&
          item.missing->version == group.missing.version)
        rows += item_row(summary, names, item);
    }
    text += table(kPluginHeads, rows);
  }
  for (const OwnerGroup& group : summary_owner_groups(summary)) {
    text += "<h3>" + html_escaped(owner_group_headline(group)) + "</h3>\n";
    std::string rows;
    for (const Unloadable& item : group.items) rows += item_row(summary, names, item);
    text += table(kPluginHeads, rows);
  }
  return text + "</section>\n";
}

// The host's refusals, by cause as the summary groups them; a row for each
// plug-in and cause.
std::string host_section(const RunSummary& summary,
                         const std::map<std::string, std::string>& names) {
  const std::string host = summary_host_name(summary);
  std::string text =
      "<section id=\"host\"><h2 class=\"bad\">Will not instantiate or shows no UI in " +
      html_escaped(host) + "</h2>\n";
  for (const HostCauseGroup& group : summary_host_groups(summary)) {
    text += "<h3>" + html_escaped(host_refused_text(group.plugins.size(), group.ui, host)) + ": " +
            html_escaped(group.cause) + "</h3>\n";
    std::string rows;
    for (const HostRefusal& refusal : summary.host_refusals) {
      if (refusal.ui != group.ui || refusal.cause != group.cause) continue;
      const auto name = names.find(refusal.uri);
      rows += row({{"Name", name == names.end() ? "" : name->second},
                   {"URI", refusal.uri, true},
                   {"Bundle", refusal.bundle, true},
                   {"Package", package_of(summary, refusal.bundle)},
                   {"Words", host_refusal_problem(refusal)}});
    }
    text += table(kPluginHeads, rows);
  }
  return text + "</section>\n";
}

std::string bundles_section(const RunSummary& summary) {
  // Told with the plug-ins that cannot load, or that the host refuses.
  std::set<std::string> grouped;
  for (const Unloadable& item : summary.unloadable) grouped.insert(unloadable_problem(item));
  for (const HostRefusal& refusal : summary.host_refusals)
    grouped.insert(host_refusal_problem(refusal));
  std::string rows;
  std::size_t n = 0;
  for (const FailedBundle& bundle : summary.failed) {
    rows += row({{"Bundle", bundle.bundle, true},
                 {"Package", package_of(summary, bundle.bundle)},
                 {"Words", std::string(ending_name(bundle.ending)) +
                               (bundle.cached ? " (remembered)" : "") + ": " + bundle.detail}});
    ++n;
  }
  for (const BundleProblems& bundle : summary.problems) {
    for (const std::string& line : bundle.lines) {
      if (grouped.count(line)) continue;
      rows += row({{"Bundle", bundle.bundle, true},
                   {"Package", package_of(summary, bundle.bundle)},
                   {"Words", line}});
      ++n;
    }
  }
  if (n == 0) return {};
  return fmt::format("<section id=\"bundles\"><h2 class=\"bad\">Bundle problems ({})</h2>\n", n) +
         table({"Bundle", "Package", "Words"}, rows) + "</section>\n";
}

std::string warnings_section(const RunSummary& summary) {
  if (summary.warnings.empty()) return {};
  std::string rows;
  for (const auto& [bundle, warning] : summary.warnings) {
    rows += row(
        {{"Bundle", bundle, true}, {"Package", package_of(summary, bundle)}, {"Words", warning}});
  }
  return fmt::format("<section id=\"warnings\"><h2 class=\"warn\">Warnings ({})</h2>\n",
                     summary.warnings.size()) +
         table({"Bundle", "Package", "Words"}, rows) + "</section>\n";
}

std::string fine_section(const RunSummary& summary) {
  // Those with a row above.
  std::set<std::string> above;
  for (const Unloadable& item : summary.unloadable) {
    if (!item.ui) above.insert(item.bundle + '\n' + item.uri);
  }
  for (const HostRefusal& refusal : summary.host_refusals)
    above.insert(refusal.bundle + '\n' + refusal.uri);
  std::string rows;
  std::size_t n = 0;
  for (const PluginRow& plugin : summary.plugin_rows) {
    if (above.count(plugin.bundle + '\n' + plugin.uri)) continue;
    rows += row({{"Name", plugin.name},
                 {"URI", plugin.uri, true},
                 {"Bundle", plugin.bundle, true},
                 {"Package", package_of(summary, plugin.bundle)}});
    ++n;
  }
  return fmt::format("<details id=\"fine\"><summary class=\"good\">Loads ({})</summary>\n", n) +
         table({"Name", "URI", "Bundle", "Package"}, rows) + "</details>\n";
}

}  // namespace

std::string html_escaped(const std::string& text) {
  std::string out;
  for (const char c : utf8_repair(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string summary_page(const RunSummary& summary, double wall_seconds) {
  std::map<std::string, std::string> names;  // plug-in URI, its name
  for (const PluginRow& plugin : summary.plugin_rows) names.emplace(plugin.uri, plugin.name);
  std::size_t bundle_problems = summary.failed.size();
  for (const BundleProblems& bundle : summary.problems) bundle_problems += bundle.lines.size();
  const std::string title =
      fmt::format("LV2 plug-ins: {}, {} cannot load",
                  counted(summary.plugins, "plug-in", "plug-ins"), summary.unloadable.size());
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      title + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
  page += "<header><h1>" + title + "</h1>\n<ul class=\"counts\">\n";
  page += fmt::format("<li><b>{}</b>plug-ins</li>\n", summary.plugins);
  page += fmt::format("<li class=\"bad\"><b>{}</b>cannot load</li>\n", summary.unloadable.size());
  const std::string host = summary_host_name(summary);
  if (!host.empty()) {
    page += fmt::format("<li class=\"bad\"><b>{}</b>will not instantiate in {}</li>\n",
                        summary_host_refused(summary, false), html_escaped(host));
    page += fmt::format("<li><b>{}</b>show no UI in {}</li>\n", summary_host_refused(summary, true),
                        html_escaped(host));
  }
  page += fmt::format("<li class=\"warn\"><b>{}</b>warnings</li>\n", summary.warnings.size());
  page += fmt::format("<li><b>{}</b>bundles failed</li>\n", summary_failures(summary));
  page += fmt::format("<li><b>{}</b>bundles in {:.1f} s</li>\n", summary.done, wall_seconds);
  page +=
      "</ul>\n<input id=\"filter\" type=\"search\" placeholder=\"Filter the rows\" "
      "aria-label=\"Filter the rows\" hidden>\n</header>\n<main>\n";
  if (!summary.unloadable.empty()) page += cannot_load_section(summary, names);
  if (!summary.host_refusals.empty()) page += host_section(summary, names);
  page += bundles_section(summary);
  page += warnings_section(summary);
  page += fine_section(summary);
  page += "</main>\n<script>" + std::string(kScript) + "</script>\n</body></html>\n";
  return page;
}

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string summary_file_check(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Another user's file is theirs to keep, also when this user (root, or
    // the owner of a sticky folder) could rename over it.
    if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
      return fmt::format("belongs to another user (uid {}), whose file is not replaced", st.st_uid);
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is not followed";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    return "is not a regular file";
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  return {};
}

std::string summary_file_write(const std::string& path, const std::string& text) {
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // A name taken by chance, or planted, is passed over for another.
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    temporary = fmt::format("{}.tmp.{}.{:08x}", path, ::getpid(), random());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::strerror(errno);
  }
  if (fd < 0) return std::strerror(EEXIST);
  const bool written = fd_write_all(fd, text);
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : write_error;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  return {};
}
