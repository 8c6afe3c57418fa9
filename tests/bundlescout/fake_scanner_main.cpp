// The scanner's entry with a stand-in scan job and a short deadline, for the
// endings that a real scan cannot produce on demand. Environment:
//   FAKE_SCAN_SLEEP_MS  how long the scan job keeps the event loop busy (0)
//   FAKE_SCAN_REPORT    the report text, possibly empty; unset: a fixed text
//                       naming the request
//   FAKE_SCAN_REPORT_BYTES  instead, a report of this many 'x'
//   FAKE_DEADLINE_MS    the deadline (60000)
//   FAKE_SCAN_REAL      set: the real scan of the bundle instead, under the
//                       deadline above
//   FAKE_SERVED         set: the run ends as a scan served to scanhost does,
//                       also on the host's word that the report arrived
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bundlescout/scan/bundle_scan.h"
#include "bundlescout/bundlescout_entry.h"

namespace {

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtol(text, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const auto sleep = std::chrono::milliseconds(env_number("FAKE_SCAN_SLEEP_MS", 0));
  const auto deadline = std::chrono::milliseconds(env_number("FAKE_DEADLINE_MS", 60000));
  if (std::getenv("FAKE_SCAN_REAL") != nullptr) {
    return scanner_run(
        argc, argv,
        [](const ScanRequest& request) {
          return bundle_scan(request.bundle_path, request.request_id, request.token);
        },
        deadline);
  }
  const ScanJob fake = [sleep](const ScanRequest& request) {
    std::this_thread::sleep_for(sleep);
    const long bytes = env_number("FAKE_SCAN_REPORT_BYTES", -1);
    if (bytes >= 0) return std::string(static_cast<std::size_t>(bytes), 'x');
    const char* fixed = std::getenv("FAKE_SCAN_REPORT");
    if (fixed != nullptr) return std::string(fixed);
    return fmt::format("fake report {} {} {}", request.bundle_path, request.request_id,
                       request.token);
  };
  if (std::getenv("FAKE_SERVED") != nullptr) {
    return scanner_run_request(scan_request_parse(argc, argv, kDefaultPort), fake, deadline,
                               ReportEnd::kOnReceipt);
  }
  return scanner_run(argc, argv, fake, deadline);
}
