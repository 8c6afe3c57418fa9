#pragma once
// The scanner's command line: bundle, request, port and token.

#include <cstdint>
#include <string>

// The host's port when the command line names none.
inline constexpr int32_t kDefaultPort = 37590;

// The scanner's command line: BUNDLE [REQUEST [PORT [TOKEN]]].
struct ScanRequest {
  std::string bundle_path;
  int32_t request_id = 0;  // -1 when the argument is not a number
  int32_t port = kDefaultPort;  // always 1..65535
  std::string token;
  bool valid = false;  // false when there is no bundle path to scan
};

// Never fails: an unusable command line gives `valid` false; a bad request
// number gives -1 and a bad port gives `default_port`.
ScanRequest scan_request_parse(int argc, const char* const* argv, int32_t default_port);

// Overwrites the token argument's bytes with zeros, so that the token no
// longer shows in the process's command line (which every local user can
// read); parse the request first.
void token_argument_wipe(int argc, char** argv);
