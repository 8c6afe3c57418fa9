#include <dlfcn.h>

#include <chrono>

#include "bundlescout/bundlescout_entry.h"
#include "bundlescout/scan/bundle_scan.h"
#include "bundlescout/serve_loop.h"
#include "common/program_info.h"
#include "scanner_contract/scanner_contract.h"

namespace {

constexpr char kUsage[] =
    "Usage: bundlescout BUNDLE [REQUEST [PORT [TOKEN]]]\n"
    "Describes the plug-ins of the LV2 bundle BUNDLE, without running any of its\n"
    "code, and sends the report as one JSON text message to the host's WebSocket\n"
    "server at ws://127.0.0.1:PORT.\n"
    "\n"
    "  REQUEST    the request number the report answers (default 0)\n"
    "  PORT       the host's port on 127.0.0.1 (default 37590)\n"
    "  TOKEN      a secret the report carries back (default empty)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the report was sent, 1 when it was not, 75 when the\n"
    "machine lacked the resources to run. See bundlescout(1).\n";

// The serving mode: loads once what every scan needs, then scans the bundles
// scanhost asks for on `fd`, each in a process of its own, with the report,
// status lines, deadline and exit of a scanner started for one bundle.
// Returns the status of the serving process.
int serving_mode_run(int fd) {
  // Loading starts no thread, so every scan's process is a whole copy. The
  // display is opened, and the event loop with its resolver thread is made,
  // by each scan's process for itself.
  dlopen("libX11.so.6", RTLD_LAZY);
  LilvWorld* const specifications = specification_world_new();
  binary_check_prepare();
  return serve_loop(fd, [specifications](const ServeRequest& served) {
    ScanRequest request;
    request.bundle_path = served.bundle_path;
    request.request_id = served.request_id;
    request.port = served.port;
    request.token = served.token;
    request.valid = !served.bundle_path.empty();
    // The scan's process has its own copy of the world and frees it.
    return scanner_run_request(
        request,
        [specifications](const ScanRequest& r) {
          return bundle_scan_in(specifications, r.bundle_path, r.request_id, r.token);
        },
        kScannerDeadline, ReportEnd::kOnReceipt);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window and the connection: neither is needed.
  if (const auto status = program_info_answer(argc, argv, "bundlescout", kUsage)) return *status;
  // Only scanhost names a socket to serve on; the host application starts
  // one scanner per bundle with the bundle on the command line.
  const int serve_fd = serve_fd_take(argc);
  if (serve_fd >= 0) return serving_mode_run(serve_fd);
  return scanner_run(
      argc, argv,
      [](const ScanRequest& request) {
        return bundle_scan(request.bundle_path, request.request_id, request.token);
      },
      kScannerDeadline);
}
