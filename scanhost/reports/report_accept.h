#pragma once
// Whether a message is the report of the scan its connection belongs to.

#include <optional>
#include <string>

#include "scanhost/reports/report_read.h"

// What a started scan holds that its report must match.
struct ReportExpectation {
  int request = 0;
  std::string token;
  bool has_report = false;  // one already taken
};

// A message counts as the report of `scan` (null: its connection belongs to
// no scan still waiting) when it reads as a report, answers that scan's own
// request with that scan's token, and is the scan's first.
bool report_accept(const std::optional<ReportClaim>& claim, const ReportExpectation* scan);
