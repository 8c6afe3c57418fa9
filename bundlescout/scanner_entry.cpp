#include "bundlescout/scanner_entry.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bundlescout/hidden_window.h"
#include "bundlescout/steady_expiry.h"
#include "scanner_contract/scanner_contract.h"

void deadline_expired(const boost::system::error_code& error, const HostLink& link,
                      const std::string& tag) {
  if (error) return;                                // cancelled
  if (link.report_sent()) return;                   // the exit delay ends the process
  fmt::print(stderr, kTimeoutPattern, tag);
  std::fflush(stderr);
  std::_Exit(1);
}

int scanner_run(int argc, char** argv, const ScanJob& scan_job,
                std::chrono::nanoseconds deadline_after) {
  // Read and wiped before anything else, the window included: the token
  // shows in the command line only while the process starts.
  const ScanRequest request = parse_scan_request(argc, argv, kDefaultPort);
  token_argument_wipe(argc, argv);

  HiddenWindow::instance();
  const std::string tag = kStatusTag;
  if (!request.valid) return 1;

  HostLink link(request.port);
  link.tag = tag;
  boost::asio::post(link.loop, [&link, &request, &scan_job] { link.deliver(scan_job(request)); });

  boost::asio::steady_timer deadline(link.loop);
  deadline.expires_at(steady_expiry(std::chrono::steady_clock::now(), deadline_after));
  deadline.async_wait([&link, &tag](const boost::system::error_code& error) {
    deadline_expired(error, link, tag);
  });

  link.loop.run();
  return link.report.empty() ? 1 : 0;
}
