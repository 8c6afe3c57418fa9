// Any byte stream as the compositor's events, arriving in pieces of any size:
// the inbox must keep every message inside its buffer, and the argument
// readers must never read outside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostaudit/windows/wayland_wire.h"

namespace {

// The strings the client compares event arguments with.
const char* const kInterfaces[] = {"wl_compositor", "wl_shm", "xdg_wm_base", "wl_seat", ""};

void message_walk(const WireInbox& inbox, const WireMessage& message) {
  const uint8_t* end = inbox.bytes + sizeof inbox.bytes;
  if (message.args < inbox.bytes || message.args + message.args_size > end) std::abort();
  if (message.args_size + kWireHeaderSize != message.size) std::abort();
  uint32_t value = 0;
  for (size_t offset = 0; offset <= message.args_size + 4; offset += 4) {
    if (message_uint(message, offset, value) != (offset + 4 <= message.args_size)) std::abort();
  }
  for (const char* text : kInterfaces) {
    size_t offset = 0;
    bool equal = false;
    while (message_string_is(message, offset, text, equal)) {
      if (offset > message.args_size) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the stream arrives in.
  const size_t piece = 1 + data[0] % 64 * 67;
  ++data;
  --size;
  static WireInbox inbox;
  inbox_clear(inbox);
  while (size > 0) {
    const size_t room = inbox_room(inbox);
    if (room == 0) std::abort();
    size_t n = piece < size ? piece : size;
    if (n > room) n = room;
    std::memcpy(inbox_space(inbox), data, n);
    inbox_add(inbox, n);
    data += n;
    size -= n;
    WireMessage message;
    WireScan scan;
    while ((scan = inbox_next(inbox, message)) == WireScan::kMessage) message_walk(inbox, message);
    if (scan == WireScan::kViolation) return 0;
    inbox_compact(inbox);
  }
  return 0;
}
