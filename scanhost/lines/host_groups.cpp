#include "scanhost/lines/host_groups.h"

#include <fmt/format.h>

#include "scanhost/lines/fix_groups.h"

std::string summary_host_name(const RunSummary& summary) {
  if (!summary.host.empty() || summary.host_refusals.empty()) return summary.host;
  return summary.host_refusals.front().host;
}

std::string host_refused_text(std::size_t plugins, bool ui, const std::string& host, bool that) {
  const bool one = plugins == 1;
  const char* verb = ui ? (one ? "shows no UI" : "show no UI") : "will not instantiate";
  return fmt::format("{}{} {} in {}", items_counted(plugins, 0), that ? " that" : "", verb, host);
}

std::string host_groups_text(const RunSummary& summary) {
  const std::string host = summary_host_name(summary);
  std::string text;
  bool headed[2] = {false, false};
  for (const HostCauseGroup& group : summary_host_groups(summary)) {
    if (!headed[group.ui]) {
      text += "scanhost: " +
              host_refused_text(summary_host_refused(summary, group.ui), group.ui, host) + "\n";
      headed[group.ui] = true;
    }
    std::string uris;
    for (const std::string& uri : group.plugins) uris += (uris.empty() ? "" : ", ") + uri;
    text += "scanhost:   " + summary_printable(group.cause) + ": " +
            items_counted(group.plugins.size(), 0) + " (" + summary_printable(uris) + ")\n";
  }
  return text;
}
