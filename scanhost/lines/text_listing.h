#pragma once
// The text form of the output (--format=text): one tab-separated line per
// plug-in for people and line tools, and what went wrong for standard error.

#include <string>

#include "scanhost/lines/scan_line.h"

// "URI\tname\tclass label\tbundle path\n" for each plug-in of the line's
// report, in the report's order; empty without a report. A plug-in whose
// library would not load, or that the host judged for will not
// instantiate, gets a fifth field: "cannot load: DETAIL", then "will not
// instantiate in HOST: REFUSAL" for each refusal, joined by "; ". Tabs,
// line feeds and carriage returns inside a field become spaces, so each
// plug-in stays one line.
std::string listing_rows(const ScanLine& line);

// For standard error: "scanhost: BUNDLE: ENDING" for a scan without a report
// (with the signal that ended it, if any), "scanhost: BUNDLE: error-report:
// MESSAGE" for a report in error form (unless a problem line says just
// that), "scanhost: BUNDLE: PROBLEM" for each problem line (but those that
// the fifth field of a row tells) and
// "scanhost: BUNDLE: warning: WARNING" for each warning; each ends in a line
// feed. Empty for a clean report.
std::string listing_complaints(const ScanLine& line);

// "scanhost: BUNDLE: PROBLEM\n", flattened as a complaint is.
std::string listing_complaint(const std::string& bundle, const std::string& problem);
