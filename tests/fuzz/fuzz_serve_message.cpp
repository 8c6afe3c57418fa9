// Any message on the serving scanner's socket, either way: decoding must
// never crash, and whatever it accepts encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanner_contract/serve_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string whole(bytes, size);
  if (const auto request = serve_request_decode(bytes, size)) {
    if (serve_request_encode(*request) != whole) std::abort();
  }
  if (const auto answer = serve_answer_decode(bytes, size)) {
    if (serve_answer_encode(*answer) != whole) std::abort();
  }
  return 0;
}
