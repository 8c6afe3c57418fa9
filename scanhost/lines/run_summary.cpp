#include "scanhost/lines/run_summary.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/signal_name.h"

namespace {

constexpr std::size_t kSlowestShown = 3;

// "1 bundle", "2 bundles"
std::string counted(std::size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

void summary_add(RunSummary& summary, Ending ending, std::size_t plugins, double seconds,
                 const std::string& bundle) {
  ++summary.done;
  ++summary.endings[ending];
  summary.plugins += plugins;
  if (ending == Ending::not_found) return;  // nothing ran
  summary.slowest.emplace_back(seconds, bundle);
  std::stable_sort(summary.slowest.begin(), summary.slowest.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (summary.slowest.size() > kSlowestShown) summary.slowest.resize(kSlowestShown);
}

void summary_add_unloadable(RunSummary& summary, const std::vector<Unloadable>& items) {
  summary.unloadable.insert(summary.unloadable.end(), items.begin(), items.end());
}

void summary_add_problems(RunSummary& summary, const std::string& bundle, std::size_t lines) {
  summary.problems.emplace_back(bundle, lines);
}

void summary_add_cached(RunSummary& summary, Ending ending, std::size_t plugins) {
  ++summary.done;
  ++summary.endings[ending];
  summary.plugins += plugins;
  ++summary.cached;
  if (!ending_has_report(ending)) ++summary.cached_failures;
}

std::size_t summary_failures(const RunSummary& summary) {
  std::size_t failures = 0;
  for (const auto& [ending, count] : summary.endings) {
    if (!ending_has_report(ending)) failures += count;
  }
  return failures;
}

std::string progress_text(const RunSummary& summary) {
  std::string text =
      fmt::format("{}/{} {}, {}, {} failed", summary.done, summary.total,
                  summary.total == 1 ? "bundle" : "bundles",
                  counted(summary.plugins, "plug-in", "plug-ins"), summary_failures(summary));
  if (summary.cached > 0) text += fmt::format(", {} cached", summary.cached);
  if (!summary.stalled_bundle.empty()) {
    text += fmt::format("; running longest: {}, {:.0f} s", summary.stalled_bundle,
                        std::floor(summary.stalled_seconds));
  }
  return text;
}

std::string summary_text(const RunSummary& summary, double wall_seconds) {
  const auto count = [&](Ending e) {
    const auto it = summary.endings.find(e);
    return it == summary.endings.end() ? std::size_t{0} : it->second;
  };
  const std::size_t reports = count(Ending::report) + count(Ending::error_report);
  std::string text = fmt::format("scanhost: {} in {:.1f} s: {} ({} in error form), {}\n",
                                 counted(summary.done, "bundle", "bundles"), wall_seconds,
                                 counted(reports, "report", "reports"), count(Ending::error_report),
                                 counted(summary.plugins, "plug-in", "plug-ins"));
  if (summary.interrupted_by != 0) {
    text += fmt::format(
        "scanhost: interrupted by {}: {} of {} done\n", signal_name(summary.interrupted_by),
        summary.done - count(Ending::interrupted), counted(summary.total, "bundle", "bundles"));
  }
  if (summary.cached > 0) {
    text +=
        fmt::format("scanhost: {} from the cache ({})\n", summary.cached,
                    counted(summary.cached_failures, "remembered failure", "remembered failures"));
  }
  std::string failed;
  for (const auto& [ending, n] : summary.endings) {
    if (ending_has_report(ending) || n == 0) continue;
    failed += fmt::format("{}{} {}", failed.empty() ? "" : ", ", n, ending_name(ending));
  }
  if (!failed.empty()) text += "scanhost: failed: " + failed + "\n";
  if (summary.rejected > 0)
    text += fmt::format("scanhost: rejected messages: {}\n", summary.rejected);
  for (const auto& [bundle, lines] : summary.problems) {
    text +=
        fmt::format("scanhost: problems: {} from {}\n", counted(lines, "line", "lines"), bundle);
  }
  for (const bool ui : {false, true}) {
    std::size_t n = 0;
    for (const Unloadable& item : summary.unloadable) n += item.ui == ui ? 1 : 0;
    if (n == 0) continue;
    text += fmt::format("scanhost: {} cannot load\n",
                        ui ? counted(n, "UI", "UIs") : counted(n, "plug-in", "plug-ins"));
    for (const Unloadable& item : summary.unloadable)
      if (item.ui == ui) text += "scanhost:   " + unloadable_problem(item) + "\n";
  }
  for (const auto& duplicate : summary.duplicates) {
    text += "scanhost: " + duplicate_problem(duplicate) + "\n";
  }
  for (const auto& [seconds, bundle] : summary.slowest) {
    text += fmt::format("scanhost: slowest: {:.2f} s {}\n", seconds, bundle);
  }
  return text;
}
