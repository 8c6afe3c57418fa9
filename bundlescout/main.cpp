#include <chrono>

#include "bundlescout/scan/scan_bundle.h"
#include "bundlescout/scanner_entry.h"
#include "bundlescout/serve_loop.h"
#include "bundlescout/serving_mode.h"
#include "scanner_contract/scanner_contract.h"

int main(int argc, char** argv) {
  // Only scanhost names a socket to serve on; the host application starts
  // one scanner per bundle with the bundle on the command line.
  const int serve_fd = serve_fd_take();
  if (serve_fd >= 0) return serving_mode_run(serve_fd);
  return scanner_run(
      argc, argv,
      [](const ScanRequest& request) {
        return scan_bundle(request.bundle_path, request.request_id, request.token);
      },
      kScannerDeadline);
}
