#pragma once
// The scanner's whole run around one scan: window, connection, deadline.

#include <chrono>
#include <functional>
#include <string>

#include <boost/system/error_code.hpp>

#include "bundlescout/host_link.h"
#include "bundlescout/scan_request.h"

// Produces the report text for a request; must not throw.
using ScanJob = std::function<std::string(const ScanRequest&)>;

// The scanner's whole run: hidden window, command line, connection, the scan
// job on the event loop and a deadline `deadline_after` from the start, which
// also ends a scan job still running then. Returns only when the command line
// is rejected or the loop runs out of work; otherwise the process ends from
// inside the loop, or with the out-of-resources line and status when the
// machine failed the run outside the scan job. The token argument is wiped
// once read.
int scanner_run(int argc, char** argv, const ScanJob& scan_job,
                std::chrono::nanoseconds deadline_after);

// How a run ends once its report is out: after the exit delay, or also as
// soon as the host says the report arrived (a scan served to scanhost, which
// has no use for the delay).
enum class ReportEnd { kExitDelay, kOnReceipt };

// The same run for a request that did not come on the command line.
int scanner_run_request(const ScanRequest& request, const ScanJob& scan_job,
                        std::chrono::nanoseconds deadline_after,
                        ReportEnd report_end = ReportEnd::kExitDelay);

// The deadline: ends the process with the timeout line and status 1 unless
// the report has already been handed to an open connection and written.
void deadline_expired(const boost::system::error_code& error, const HostLink& link,
                      const std::string& tag);
