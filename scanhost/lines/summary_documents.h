#pragma once
// The summary as documents beside the lines, each written to the file its
// option names, whole or not at all and never through a symbolic link: one
// JSON document for launchers and scripts (--summary-json), with every item
// in full, and one page to open in a browser (--summary-html): the few
// counts that matter, then the plug-ins by what the user must do. The page
// is whole in itself: no network, no file beside it; its small script only
// filters, and the page reads the same without it.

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

// Text for HTML: "&", "<", ">", '"' and "'" as references, and bytes that
// are not UTF-8 as U+FFFD (as in the summary document).
std::string html_escaped(const std::string& text);

// The page of a run whose summary listed its plug-ins (list_plugins).
std::string summary_page(const RunSummary& summary, double wall_seconds);

// Whether `path` may become the summary: absent in a folder that exists, or
// a regular file. A symbolic link, a folder, a device or a FIFO is refused.
// Returns the reason, or empty text.
std::string summary_file_check(const std::string& path);

// Writes `text` to a new file beside `path` (created exclusively, so no
// link planted there is followed) and renames it over `path`: a reader sees
// the old file or the whole new one. Returns the reason it failed, or
// empty text; a failed write leaves no file of its own behind.
std::string summary_file_write(const std::string& path, const std::string& text);
