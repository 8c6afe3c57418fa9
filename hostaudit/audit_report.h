#pragma once
// The audit's findings as one JSON document, for scripts.

#include <string>

#include "hostaudit/checks.h"

// The audit's findings for scripts: one JSON document and the exit status
// that goes with it.
struct AuditReport {
  std::string json;  // strict JSON, a line feed at the end
  int status = 0;    // 0 nothing missing, 1 something missing, 2 executable unreadable
};

// Gives the document of the audit's findings to `out` piece by piece and
// returns its exit status; `probes` gives the family.
int audit_report_write(const AuditFindings& findings, const CheckProbes& probes,
                       const TextSink& out);

// The document of the audit's findings; `probes` gives the family.
AuditReport audit_report(const AuditFindings& findings, const CheckProbes& probes);

// Runs the checks and makes their document.
AuditReport audit_report(const std::string& host_executable, bool has_avx2,
                         const CheckProbes& probes);
