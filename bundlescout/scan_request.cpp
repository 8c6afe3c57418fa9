#include "bundlescout/scan_request.h"

#include <cstring>

#include "scanner_contract/scanner_contract.h"

namespace {

// Accepts an optional '-' and one or more decimal digits, nothing else, within
// the signed 32-bit range. No '+', blanks or base prefixes: the host writes
// plain numbers, and anything else is treated as malformed.
bool int32_parse(const char* text, int32_t& value) {
  const char* p = text;
  const bool negative = (*p == '-');
  if (negative) ++p;
  if (*p == '\0') return false;
  // Accumulate the magnitude in 64 bits and stop as soon as it leaves the range.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

ScanRequest scan_request_parse(int argc, const char* const* argv, int32_t default_port) {
  ScanRequest request;
  request.port = default_port;
  if (argc <= kArgumentBundle) return request;
  request.bundle_path = argv[kArgumentBundle];
  if (request.bundle_path.empty()) return request;
  request.valid = true;

  if (argc <= kArgumentRequest) return request;
  if (!int32_parse(argv[kArgumentRequest], request.request_id)) request.request_id = -1;

  if (argc <= kArgumentPort) return request;
  int32_t port = 0;
  int32_parse(argv[kArgumentPort], port);  // left at 0 when malformed, so the default stays
  if (port >= 1 && port <= 65535) request.port = port;

  if (argc <= kArgumentToken) return request;
  request.token = argv[kArgumentToken];
  return request;
}

void token_argument_wipe(int argc, char** argv) {
  if (argc <= kArgumentToken) return;
  std::memset(argv[kArgumentToken], 0, std::strlen(argv[kArgumentToken]));
}
