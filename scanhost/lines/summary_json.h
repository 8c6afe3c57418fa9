#pragma once
// The summary of a run as one JSON document, for launchers and scripts
// (--summary-json): what the closing lines say, with every item in full.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scanhost/lines/run_summary.h"

// The document: "exit_status" (null when a signal ends the run), counts,
// "endings" with every ending's name and count (0 included), "failed",
// "problems", "cannot_load" (each with who installed its bundle), "missing"
// (each with what fixes it), "owner_groups" (what names nothing missing,
// by package or bundle), "glibc", "warnings", "duplicates", "host" (the
// refusals of the host judged for, by cause; null without one) and
// "plugin_rows".
nlohmann::ordered_json summary_json(const RunSummary& summary, double wall_seconds,
                                    std::optional<int> exit_status);

// The document as text with a line feed; bytes that are not UTF-8 become
// U+FFFD, as in the lines.
std::string summary_json_text(const nlohmann::ordered_json& document);
