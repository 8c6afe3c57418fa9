#pragma once
// What scanhost and a serving scanner say to each other over their socket
// (SOCK_SEQPACKET, one message each): the scanner's hello once it is ready,
// then per scan a request, with the write end of the pipe for the scan's
// standard error attached, and the answer naming the scan's process.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The environment variable that names the socket's descriptor. The host
// application never sets it, so a scanner it starts scans one bundle as
// always.
inline constexpr char kServeFdVariable[] = "BUNDLESCOUT_SERVE_FD";

// Sent by the scanner once its libraries and specification bundles are loaded.
inline constexpr char kServeHello[] = "bundlescout serving 1";

// No request is longer: a path and a token fit many times over.
inline constexpr std::size_t kServeRequestMax = 65536;

struct ServeRequest {
  std::string bundle_path;  // never empty
  int32_t request_id = 0;
  int32_t port = 0;  // 1..65535
  std::string token;
  std::uint64_t memory_limit = 0;  // the scan's address space in bytes; 0: no limit
};

// The answer: the scan's process, or why none could be started.
struct ServeAnswer {
  pid_t pid = -1;
  int error_number = 0;  // when pid is -1
};

std::string serve_request_encode(const ServeRequest& request);

// Nothing when the bytes are not one whole request: a short or overlong
// message, a port outside 1..65535, an empty path or one holding a zero byte.
std::optional<ServeRequest> serve_request_decode(const char* bytes, std::size_t size);

std::string serve_answer_encode(const ServeAnswer& answer);
std::optional<ServeAnswer> serve_answer_decode(const char* bytes, std::size_t size);
