#pragma once
// The host's refusals in the closing summary: said once, grouped by the
// host's words, as the plug-ins that cannot load are.

#include <cstddef>
#include <string>

#include "scanhost/lines/run_summary.h"

// The host the run was judged for: the profile's, else that of its
// refusals; empty when there is none.
std::string summary_host_name(const RunSummary& summary);

// "1 plug-in will not instantiate in jalv 1.6.6", "2 plug-ins show no UI in
// jalv 1.6.6"; with `that`, "2 plug-ins that show no UI in jalv 1.6.6".
std::string host_refused_text(std::size_t plugins, bool ui, const std::string& host,
                              bool that = false);

// The closing lines of the refusals, each after "scanhost: ": a headline of
// each kind, then each cause with the plug-ins it refuses.
std::string host_groups_text(const RunSummary& summary);
