#include "bundlescout/serving_mode.h"

#include <dlfcn.h>

#include <chrono>

#include "bundlescout/scan/scan_bundle.h"
#include "bundlescout/scanner_entry.h"
#include "bundlescout/serve_loop.h"
#include "scanner_contract/scanner_contract.h"

int serving_mode_run(int fd) {
  // Loading starts no thread, so every scan's process is a whole copy. The
  // display is opened, and the event loop with its resolver thread is made,
  // by each scan's process for itself.
  dlopen("libX11.so.6", RTLD_LAZY);
  LilvWorld* const specifications = specification_world_new();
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
          return scan_bundle_in(specifications, r.bundle_path, r.request_id, r.token);
        },
        kScannerDeadline);
  });
}
