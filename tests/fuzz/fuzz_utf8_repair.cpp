// Any bytes as report text: the repaired text passes the WebSocket layer's own
// UTF-8 check (it refuses to send anything else), and text that already
// passed it is left unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <websocketpp/utf8_validator.hpp>

#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string repaired = utf8_repair(text);
  if (!websocketpp::utf8_validator::validate(repaired)) std::abort();
  if (websocketpp::utf8_validator::validate(text) && repaired != text) std::abort();
  return 0;
}
