#include "scanner_contract/serve_message.h"

#include <cstring>

namespace {

// Both ends run on one machine, from one build: numbers travel in the
// machine's own order.
template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool take(const char*& at, const char* end, T& value) {
  if (static_cast<std::size_t>(end - at) < sizeof value) return false;
  // Copied rather than read through a cast pointer, since a field may lie at an unaligned address.
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return true;
}

bool text_take(const char*& at, const char* end, std::uint32_t length, std::string& text) {
  if (static_cast<std::size_t>(end - at) < length) return false;
  text.assign(at, length);
  at += length;
  return true;
}

}  // namespace

std::string serve_request_encode(const ServeRequest& request) {
  std::string out;
  put(out, request.request_id);
  put(out, request.port);
  put(out, request.memory_limit);
  put(out, static_cast<std::uint32_t>(request.bundle_path.size()));
  put(out, static_cast<std::uint32_t>(request.token.size()));
  out += request.bundle_path;
  out += request.token;
  return out;
}

std::optional<ServeRequest> serve_request_decode(const char* bytes, std::size_t size) {
  if (size > kServeRequestMax) return std::nullopt;
  const char* at = bytes;
  const char* end = bytes + size;
  ServeRequest request;
  std::uint32_t path_length = 0, token_length = 0;
  if (!take(at, end, request.request_id) || !take(at, end, request.port) ||
      !take(at, end, request.memory_limit) || !take(at, end, path_length) ||
      !take(at, end, token_length) || !text_take(at, end, path_length, request.bundle_path) ||
      !text_take(at, end, token_length, request.token) || at != end) {
    return std::nullopt;
  }
  if (request.port < 1 || request.port > 65535) return std::nullopt;
  // A command line could carry neither an empty path nor a zero byte in it.
  if (request.bundle_path.empty() || request.bundle_path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return request;
}

std::string serve_answer_encode(const ServeAnswer& answer) {
  std::string out;
  put(out, static_cast<std::int32_t>(answer.pid));
  put(out, static_cast<std::int32_t>(answer.error_number));
  return out;
}

std::optional<ServeAnswer> serve_answer_decode(const char* bytes, std::size_t size) {
  const char* at = bytes;
  const char* end = bytes + size;
  std::int32_t pid = 0, error_number = 0;
  // Of whole 8-byte answers, 120 with error 0 and -1 with error 11 pass; -1 with 0 and 120 with 11
  // contradict themselves.
  if (!take(at, end, pid) || !take(at, end, error_number) || at != end) return std::nullopt;
  // A process the answer names is a real one; a refusal says why.
  if (pid == 0 || pid < -1 || (pid == -1) != (error_number != 0)) return std::nullopt;
  return ServeAnswer{pid, error_number};
}
