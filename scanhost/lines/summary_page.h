#pragma once
// The summary as one page to open in a browser (--summary-html): the few
// counts that matter, then the plug-ins by what the user must do. The page
// is whole in itself: no network, no file beside it; its small script only
// filters, and the page reads the same without it.

#include <string>

#include "scanhost/lines/run_summary.h"

// Text for HTML: "&", "<", ">", '"' and "'" as references, and bytes that
// are not UTF-8 as U+FFFD (as in the summary document).
std::string html_escaped(const std::string& text);

// The page of a run whose summary listed its plug-ins (list_plugins).
std::string summary_page(const RunSummary& summary, double wall_seconds);
