#include <chrono>

#include "bundlescout/scan/scan_bundle.h"
#include "bundlescout/scanner_entry.h"
#include "scanner_contract/scanner_contract.h"

int main(int argc, char** argv) {
  return scanner_run(
      argc, argv,
      [](const ScanRequest& request) {
        return scan_bundle(request.bundle_path, request.request_id, request.token);
      },
      kScannerDeadline);
}
