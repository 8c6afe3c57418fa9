#include "bundlescout/bundlescout_entry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bundlescout/deadline_watchdog.h"
#include "bundlescout/hidden_window.h"
#include "scanner_contract/scanner_contract.h"

void deadline_expired(const boost::system::error_code& error, const HostLink& link,
                      const std::string& tag) {
  if (error) return;                                // cancelled
  if (link.report_sent()) return;                   // the exit delay ends the process
  fmt::print(stderr, kTimeoutPattern, tag);
  std::fflush(stderr);
  std::_Exit(1);
}

namespace {

// The run ends here when the machine, not the bundle, failed it: the scanner
// could not make its window holder, event loop, resolver thread, timers or
// connection (no process, descriptor or memory to be had).
[[noreturn]] void resources_lacking(const char* what, const std::string& tag) {
  fmt::print(stderr, "{}: {}\n", tag, what);
  fmt::print(stderr, kResourcesPattern, tag);
  std::fflush(stderr);
  std::_Exit(kResourcesStatus);
}

// The scan job must not throw; one that does ends the process as before,
// rather than passing for a lack of resources.
std::string scan_watched(const ScanJob& scan_job, const ScanRequest& request) noexcept {
  const WatchedScan watched;
  return scan_job(request);
}

}  // namespace

int scanner_run(int argc, char** argv, const ScanJob& scan_job,
                std::chrono::nanoseconds deadline_after) {
  // Read and wiped before anything else, the window included: the token
  // shows in the command line only while the process starts.
  ScanRequest request;
  try {
    request = scan_request_parse(argc, argv, kDefaultPort);
  } catch (const std::exception& error) {
    token_argument_wipe(argc, argv);
    resources_lacking(error.what(), kStatusTag);
  }
  token_argument_wipe(argc, argv);
  return scanner_run_request(request, scan_job, deadline_after);
}

int scanner_run_request(const ScanRequest& request, const ScanJob& scan_job,
                        std::chrono::nanoseconds deadline_after, ReportEnd report_end) {
  const std::string tag = kStatusTag;
  // Everything but the scan job itself is the machine's doing when it
  // throws: the scan job reads the bundle and never throws.
  try {
    HiddenWindow::instance();
    if (!request.valid) return 1;

    HostLink link(request.port);
    link.tag = tag;
    if (report_end == ReportEnd::kOnReceipt) link.end_on_receipt();
    boost::asio::post(
        link.loop, [&link, &request, &scan_job] { link.deliver(scan_watched(scan_job, request)); });

    const auto expiry = steady_expiry(std::chrono::steady_clock::now(), deadline_after);
    boost::asio::steady_timer deadline(link.loop);
    deadline.expires_at(expiry);
    deadline.async_wait([&link, &tag](const boost::system::error_code& error) {
      deadline_expired(error, link, tag);
    });
    deadline_watchdog_arm(expiry, tag);

    link.loop.run();
    return link.report.empty() ? 1 : 0;
  } catch (const std::exception& error) {
    resources_lacking(error.what(), tag);
  }
}
