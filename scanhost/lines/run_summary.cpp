#include "scanhost/lines/run_summary.h"

#include <gnu/libc-version.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "common/child_process.h"
#include "hostaudit/distribution.h"
#include "hostaudit/package_table.h"
#include "scanhost/lines/fix_groups.h"
#include "scanhost/lines/package_guess.h"
#include "scanhost/reports/report_check.h"
#include "scanner_contract/scanner_contract.h"

namespace {

constexpr std::size_t kSlowestShown = 3;
// Problem lines shown per bundle; the rest are counted.
constexpr std::size_t kProblemLinesShown = 3;
// A scanner's last line is cut to this many bytes in the summary.
constexpr std::size_t kLastLineBytes = 300;

// The last line of `text` that holds more than blanks, cut after
// kLastLineBytes (before a UTF-8 sequence that would not fit); empty when
// there is none.
std::string last_line(const std::string& text) {
  // Walks back from the end, one line per turn; end is one past the line looked at. For "boom\n
  // \n" it passes the empty rest and the blank line, then returns "boom".
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string line = text.substr(from, end - from);
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      if (line.size() <= kLastLineBytes) return line;
      // A continuation byte at the cut means that a character straddles it, so the cut moves back
      // to its first byte: a character in bytes 299 to 301 leaves 299 bytes, then "...".
      std::size_t cut = kLastLineBytes;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      return line.substr(0, cut) + "...";
    }
    if (start == std::string::npos) break;
    end = start;
  }
  return {};
}

// "256 MiB", "1 GiB", "1000 bytes"
std::string bytes_text(std::uint64_t bytes) {
  const char* const units[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t unit = std::uint64_t{1} << (30 - 10 * i);
    // The largest unit that divides the number exactly wins, so no figure is rounded: 1536 MiB
    // stays "1536 MiB" since 1 GiB does not divide it, and 0 falls through to "0 bytes".
    if (bytes >= unit && bytes % unit == 0) return fmt::format("{} {}", bytes / unit, units[i]);
  }
  return counted(bytes, "byte", "bytes");
}

// The line's own problems, before any that another line's clash gave the
// bundle first.
void problems_add(RunSummary& summary, const std::string& bundle,
                  const std::vector<std::string>& lines) {
  const auto it = std::find_if(summary.problems.begin(), summary.problems.end(),
                               [&](const BundleProblems& b) { return b.bundle == bundle; });
  if (it == summary.problems.end()) {
    summary.problems.push_back({bundle, lines});
  } else {
    it->lines.insert(it->lines.begin(), lines.begin(), lines.end());
  }
}

// The report's plug-ins that have a URI, with their names.
void plugin_rows_add(RunSummary& summary, const ScanLine& line) {
  if (!line.report.is_object()) return;
  const auto plugins = line.report.find(kReportPluginsKey);
  if (plugins == line.report.end() || !plugins->is_array()) return;
  for (const auto& plugin : *plugins) {
    if (!plugin.is_object()) continue;
    const auto uri = plugin.find(kPluginUriKey);
    if (uri == plugin.end() || !uri->is_string()) continue;
    const auto name = plugin.find(kPluginNameKey);
    summary.plugin_rows.push_back(
        {uri->get<std::string>(),
         name != plugin.end() && name->is_string() ? name->get<std::string>() : std::string(),
         line.bundle});
  }
}

void slowest_add(RunSummary& summary, double seconds, const std::string& bundle) {
  summary.slowest.emplace_back(seconds, bundle);
  // The newcomer is at the back and the sort is stable, so of two equal times the earlier bundle
  // stays ahead. Cutting after each add keeps the list at three at most.
  std::stable_sort(summary.slowest.begin(), summary.slowest.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (summary.slowest.size() > kSlowestShown) summary.slowest.resize(kSlowestShown);
}

std::string printable(std::string text) {
  return summary_printable(std::move(text));
}

}  // namespace

std::string summary_printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return text;
}

void summary_add_line(RunSummary& summary, const ScanLine& line) {
  const std::size_t plugins = report_plugin_count(line.report);
  if (line.cached) {
    summary_add_cached(summary, line.ending, plugins);
  } else {
    summary_add(summary, line.ending, plugins, line.seconds, line.bundle);
  }
  if (!ending_has_report(line.ending)) {
    summary.failed.push_back({line.bundle, line.ending, line.cached,
                              failure_detail(line, summary.kill_after, summary.memory_limit)});
  }
  if (!line.problems.empty()) problems_add(summary, line.bundle, line.problems);
  for (Unloadable& item : report_unloadable(line.report)) {
    item.bundle = line.bundle;
    summary.unloadable.push_back(std::move(item));
  }
  for (HostRefusal& refusal : report_host_refusals(line.report)) {
    refusal.bundle = line.bundle;
    summary.host_refusals.push_back(std::move(refusal));
  }
  for (const std::string& warning : line.warnings)
    summary.warnings.emplace_back(line.bundle, warning);
  if (summary.list_plugins) plugin_rows_add(summary, line);
}

void summary_add_cached_facts(RunSummary& summary, const std::string& bundle, Ending ending,
                              LineFacts facts) {
  summary_add_cached(summary, ending, facts.plugins);
  if (!facts.problems.empty()) problems_add(summary, bundle, facts.problems);
  for (Unloadable& item : facts.unloadable) {
    item.bundle = bundle;
    summary.unloadable.push_back(std::move(item));
  }
  for (HostRefusal& refusal : facts.host_refusals) {
    refusal.bundle = bundle;
    summary.host_refusals.push_back(std::move(refusal));
  }
  for (std::string& warning : facts.warnings)
    summary.warnings.emplace_back(bundle, std::move(warning));
}

void summary_add_problem(RunSummary& summary, const std::string& bundle,
                         const std::string& problem) {
  const auto it = std::find_if(summary.problems.begin(), summary.problems.end(),
                               [&](const BundleProblems& b) { return b.bundle == bundle; });
  if (it == summary.problems.end()) {
    summary.problems.push_back({bundle, {problem}});
  } else {
    it->lines.push_back(problem);
  }
}

void summary_add(RunSummary& summary, Ending ending, std::size_t plugins, double seconds,
                 const std::string& bundle) {
  ++summary.done;
  ++summary.endings[ending];
  summary.plugins += plugins;
  if (ending == Ending::kNotFound) return;  // nothing ran
  slowest_add(summary, seconds, bundle);
}

// The items are copied as they are; their bundle is not filled in here, unlike in the two
// functions that take a line or its facts.
void summary_add_unloadable(RunSummary& summary, const std::vector<Unloadable>& items) {
  summary.unloadable.insert(summary.unloadable.end(), items.begin(), items.end());
}

void summary_add_cached(RunSummary& summary, Ending ending, std::size_t plugins) {
  ++summary.done;
  ++summary.endings[ending];
  summary.plugins += plugins;
  ++summary.cached;
  if (!ending_has_report(ending)) ++summary.cached_failures;
}

void summary_settle(RunSummary& summary) {
  const auto by_bundle = [](auto& items, auto bundle_of) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const auto& a, const auto& b) { return bundle_of(a) < bundle_of(b); });
  };
  by_bundle(summary.failed, [](const FailedBundle& f) -> const std::string& { return f.bundle; });
  by_bundle(summary.problems,
            [](const BundleProblems& p) -> const std::string& { return p.bundle; });
  by_bundle(summary.unloadable, [](const Unloadable& u) -> const std::string& { return u.bundle; });
  by_bundle(summary.host_refusals,
            [](const HostRefusal& r) -> const std::string& { return r.bundle; });
  by_bundle(summary.warnings, [](const auto& w) -> const std::string& { return w.first; });
  by_bundle(summary.duplicates,
            [](const DuplicatePlugin& d) -> const std::string& { return d.bundle; });
  std::sort(summary.plugin_rows.begin(), summary.plugin_rows.end(),
            [](const PluginRow& a, const PluginRow& b) {
              return a.uri != b.uri ? a.uri < b.uri : a.bundle < b.bundle;
            });
}

std::size_t summary_failures(const RunSummary& summary) {
  std::size_t failures = 0;
  for (const auto& [ending, count] : summary.endings) {
    if (!ending_has_report(ending)) failures += count;
  }
  return failures;
}

std::string failure_detail(const ScanLine& line, double kill_after, std::uint64_t memory_limit) {
  std::vector<std::string> parts;
  const std::string last = printable(last_line(line.stderr_text));
  switch (line.ending) {
    case Ending::kKilled:
      parts.push_back(
          fmt::format("still running after {:g} s, the --kill-after limit", kill_after));
      break;
    case Ending::kInterrupted:
      parts.emplace_back("still running when the run was interrupted");
      break;
    case Ending::kOutOfMemory:
      parts.push_back(memory_limit > 0 ? "ran out of the " + bytes_text(memory_limit) +
                                             " that --memory-limit allows"
                                       : std::string("ran out of memory"));
      break;
    case Ending::kReportTooLarge:
      parts.emplace_back("sent a message over the 4 MiB that a report may have");
      break;
    case Ending::kNotFound:
      return "does not exist";
    case Ending::kSpawnFailed:
      // Its standard error is scanhost's own word for why.
      return last.empty() ? "could not be started" : last;
    default:
      break;
  }
  // The signal that scanhost sent itself tells nothing more.
  if (line.ending != Ending::kKilled && line.ending != Ending::kInterrupted) {
    if (line.signal) {
      parts.push_back(signal_name(*line.signal));
    } else if (line.exit_status) {
      parts.push_back(fmt::format("exit status {}", *line.exit_status));
    }
  }
  parts.push_back(last.empty() ? "nothing on standard error" : "last line: " + last);
  std::string detail;
  for (const auto& part : parts) detail += (detail.empty() ? "" : "; ") + part;
  return detail;
}

std::vector<MissingGroup> summary_missing_groups(const RunSummary& summary) {
  std::vector<MissingGroup> groups;
  for (const Unloadable& item : summary.unloadable) {
    // Items that name nothing missing stay out of the groups; summary_text still lists them among
    // those that cannot load.
    if (!item.missing) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const MissingGroup& g) {
      return g.missing.library == item.missing->library &&
             g.missing.version == item.missing->version;
    });
    if (group == groups.end())
      group = groups.insert(groups.end(), MissingGroup{*item.missing, {}, {}});
    (item.ui ? group->uis : group->plugins).push_back(item.uri);
  }
  // Plug-ins and UIs count alike: a group with one plug-in and two UIs goes before one with two
  // plug-ins.
  std::stable_sort(groups.begin(), groups.end(), [](const MissingGroup& a, const MissingGroup& b) {
    return a.plugins.size() + a.uis.size() > b.plugins.size() + b.uis.size();
  });
  return groups;
}

std::vector<HostCauseGroup> summary_host_groups(const RunSummary& summary) {
  std::vector<HostCauseGroup> groups;
  for (const HostRefusal& refusal : summary.host_refusals) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const HostCauseGroup& g) {
      return g.ui == refusal.ui && g.cause == refusal.cause;
    });
    if (group == groups.end())
      group = groups.insert(groups.end(), HostCauseGroup{refusal.ui, refusal.cause, {}});
    // A plug-in of two bundles is one plug-in to the host.
    if (std::find(group->plugins.begin(), group->plugins.end(), refusal.uri) ==
        group->plugins.end())
      group->plugins.push_back(refusal.uri);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const HostCauseGroup& a, const HostCauseGroup& b) {
                     if (a.ui != b.ui) return !a.ui;
                     return a.plugins.size() > b.plugins.size();
                   });
  return groups;
}

std::size_t summary_host_refused(const RunSummary& summary, bool ui) {
  std::set<std::string> plugins;
  for (const HostRefusal& refusal : summary.host_refusals) {
    if (refusal.ui == ui) plugins.insert(refusal.uri);
  }
  return plugins.size();
}

std::string progress_text(const RunSummary& summary) {
  std::string text =
      fmt::format("{}/{} {}, {}, {} failed", summary.done, summary.total,
                  summary.total == 1 ? "bundle" : "bundles",
                  counted(summary.plugins, "plug-in", "plug-ins"), summary_failures(summary));
  if (summary.cached > 0) text += fmt::format(", {} cached", summary.cached);
  if (!summary.stalled_bundle.empty()) {
    // floor keeps the format from rounding up: 14.7 s shows as 14, the whole seconds that have
    // passed.
    text += fmt::format("; running longest: {}, {:.0f} s", summary.stalled_bundle,
                        std::floor(summary.stalled_seconds));
  }
  return text;
}

namespace {

// The problems of one bundle's line, but those told once in the groups that
// follow the summary.
std::string bundle_problems_text(const RunSummary& summary, const std::string& bundle,
                                 const std::vector<std::string>& lines) {
  std::string text;
  text += fmt::format("scanhost: problems: {} from {}\n", counted(lines.size(), "line", "lines"),
                      bundle);
  // Those of plug-ins and UIs that cannot load are told once, in the
  // groups below.
  std::set<std::string> grouped;
  std::size_t plugins = 0, uis = 0;
  for (const Unloadable& item : summary.unloadable) {
    if (item.bundle != bundle || !grouped.insert(unloadable_problem(item)).second) continue;
    ++(item.ui ? uis : plugins);
  }
  // And so are the host's refusals: the plug-ins of each kind, each once.
  std::set<std::string> refused[2];
  for (const HostRefusal& refusal : summary.host_refusals) {
    if (refusal.bundle != bundle || !grouped.insert(host_refusal_problem(refusal)).second) continue;
    refused[refusal.ui].insert(refusal.uri);
  }
  std::size_t shown = 0, more = 0;
  for (const std::string& line : lines) {
    if (grouped.count(line)) continue;
    if (shown < kProblemLinesShown) {
      text += "scanhost:   " + printable(line) + "\n";
      ++shown;
    } else {
      ++more;
    }
  }
  if (more > 0) text += fmt::format("scanhost:   and {} more\n", more);
  if (plugins + uis > 0) {
    text += "scanhost:   " + items_counted(plugins, uis) + " that cannot load: below\n";
  }
  for (const bool ui : {false, true}) {
    if (refused[ui].empty()) continue;
    text += "scanhost:   " +
            host_refused_text(refused[ui].size(), ui, summary_host_name(summary), true) +
            ": below\n";
  }
  return text;
}

}  // namespace

std::string summary_text(const RunSummary& summary, double wall_seconds) {
  const auto count = [&](Ending e) {
    const auto it = summary.endings.find(e);
    return it == summary.endings.end() ? std::size_t{0} : it->second;
  };
  const std::size_t reports = count(Ending::kReport) + count(Ending::kErrorReport);
  std::string text = fmt::format("scanhost: {} in {:.1f} s: {} ({} in error form), {}\n",
                                 counted(summary.done, "bundle", "bundles"), wall_seconds,
                                 counted(reports, "report", "reports"), count(Ending::kErrorReport),
                                 counted(summary.plugins, "plug-in", "plug-ins"));
  if (summary.interrupted_by != 0) {
    text += fmt::format(
        "scanhost: interrupted by {}: {} of {} done\n", signal_name(summary.interrupted_by),
        summary.done - count(Ending::kInterrupted), counted(summary.total, "bundle", "bundles"));
  }
  if (summary.cached > 0) {
    text +=
        fmt::format("scanhost: {} from the cache ({})\n", summary.cached,
                    counted(summary.cached_failures, "remembered failure", "remembered failures"));
  }
  if (summary.cached_failures > 0) {
    text +=
        "scanhost:   a remembered failure is not started again while its bundle is "
        "unchanged; --retry-failed starts it\n";
  }
  std::string failed;
  for (const auto& [ending, n] : summary.endings) {
    if (ending_has_report(ending) || n == 0) continue;
    failed += fmt::format("{}{} {}", failed.empty() ? "" : ", ", n, ending_name(ending));
  }
  if (!failed.empty()) text += "scanhost: failed: " + failed + "\n";
  for (const FailedBundle& bundle : summary.failed) {
    text += fmt::format("scanhost:   {}: {}{}: {}\n", bundle.bundle, ending_name(bundle.ending),
                        bundle.cached ? " (remembered)" : "", bundle.detail);
  }
  if (summary.rejected > 0)
    text += fmt::format("scanhost: rejected messages: {}\n", summary.rejected);
  for (const auto& [bundle, lines] : summary.problems)
    text += bundle_problems_text(summary, bundle, lines);
  std::size_t uis = 0;
  for (const Unloadable& item : summary.unloadable) uis += item.ui ? 1 : 0;
  if (!summary.unloadable.empty()) {
    text += "scanhost: " + items_counted(summary.unloadable.size() - uis, uis) + " cannot load\n";
    text += fix_groups_text(summary);
  }
  text += host_groups_text(summary);
  if (!summary.warnings.empty()) {
    text += fmt::format("scanhost: {}\n", counted(summary.warnings.size(), "warning", "warnings"));
    for (const auto& [bundle, warning] : summary.warnings) text += "scanhost:   " + warning + "\n";
  }
  for (const auto& duplicate : summary.duplicates) {
    text += "scanhost: " + duplicate_problem(duplicate) + "\n";
  }
  for (const auto& [seconds, bundle] : summary.slowest) {
    text += fmt::format("scanhost: slowest: {:.2f} s {}\n", seconds, bundle);
  }
  return text;
}

namespace {

bool debian_family(DistroFamily family) {
  return family == DistroFamily::kDebianOlder || family == DistroFamily::kDebianNewer;
}

// The audit's table first: it knows the names that the naming rule misses
// (libv4l2.so.0 is in libv4l-0). Then, on Debian, the local records.
InstallHint install_hint(DistroFamily family, const std::string& lists,
                         const std::string& library) {
  InstallHint hint;
  hint.package = std::string(package_lookup(library, family));
  if (hint.package.empty() && debian_family(family)) {
    const PackageGuess guess = package_guess(lists, library);
    hint.package = guess.package;
    hint.likely = guess.likely;
  }
  std::string command = std::string(install_template(family));
  if (hint.package.empty() || command.empty()) return hint;
  command = fmt::format(fmt::runtime(command), hint.package);
  if (!command.empty() && command.back() == '\n') command.pop_back();
  hint.command = command;
  return hint;
}

}  // namespace

void summary_fixes_find(RunSummary& summary, const std::vector<std::string>& bundles,
                        const FixPlaces& places) {
  std::set<std::string> all(bundles.begin(), bundles.end());
  std::set<std::string> libraries;
  for (const Unloadable& item : summary.unloadable) {
    all.insert(item.bundle);
    if (item.missing && !item.missing->version) libraries.insert(item.missing->library);
  }
  summary.owners = dpkg_owners(places.dpkg, {all.begin(), all.end()});
  summary.glibc = gnu_get_libc_version();
  if (libraries.empty()) return;
  const DistroFamily family = detect_distribution(places.os_release, places.root);
  for (const std::string& library : libraries) {
    summary.install[library] = install_hint(family, places.apt_lists, library);
  }
}
