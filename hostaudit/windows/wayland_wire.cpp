/*
 * Composes outgoing requests in a fixed array of words and cuts the incoming byte stream into
 * whole messages. A request is begun, filled argument by argument and finished last, when its size
 * is known. In the inbox, the bytes between taken and filled are still to be walked: inbox_next
 * advances over them and inbox_compact brings the remainder to the front.
 */
#include "hostaudit/windows/wayland_wire.h"

#include <cstring>

namespace {

// Rounds up to a multiple of four: 7 becomes 8, 8 stays 8, 0 stays 0.
size_t padded(size_t length) {
  return (length + 3) & ~static_cast<size_t>(3);
}

}  // namespace

void request_begin(WireRequest& request, uint32_t object, uint16_t opcode) {
  std::memset(request.words, 0, sizeof request.words);
  request.words[0] = object;
  request.words[1] = opcode;
  request.size = kWireHeaderSize;
}

void request_put_uint(WireRequest& request, uint32_t value) {
  // The size counts bytes, so a quarter of it is the next free word. Callers must stay within the
  // array.
  request.words[request.size / 4] = value;
  request.size += 4;
}

void request_put_string(WireRequest& request, const char* text) {
  // The terminator counts: "wl_shm" is sent as length 7 and takes 8 bytes.
  const size_t length = std::strlen(text) + 1;
  request_put_uint(request, static_cast<uint32_t>(length));
  // The words were zeroed at the start, so the terminator and padding are there.
  std::memcpy(reinterpret_cast<uint8_t*>(request.words) + request.size, text, length - 1);
  request.size += padded(length);
}

void request_finish(WireRequest& request) {
  // A 12-byte request with opcode 1 gets 0x000C0001.
  request.words[1] = (static_cast<uint32_t>(request.size) << 16) | (request.words[1] & 0xFFFF);
}

void inbox_clear(WireInbox& inbox) {
  std::memset(inbox.bytes, 0, sizeof inbox.bytes);
  inbox.filled = 0;
  inbox.taken = 0;
}

uint8_t* inbox_space(WireInbox& inbox) {
  return inbox.bytes + inbox.filled;
}

size_t inbox_room(const WireInbox& inbox) {
  return sizeof inbox.bytes - inbox.filled;
}

void inbox_add(WireInbox& inbox, size_t received) {
  inbox.filled += received;
}

WireScan inbox_next(WireInbox& inbox, WireMessage& message) {
  const size_t available = inbox.filled - inbox.taken;
  if (available < kWireHeaderSize) return WireScan::kIncomplete;
  const uint8_t* start = inbox.bytes + inbox.taken;
  uint32_t header[2];
  std::memcpy(header, start, sizeof header);
  const uint32_t size = header[1] >> 16;
  // Checked before waiting for more bytes: a message larger than the buffer could never become
  // complete, and a size of 0 would never advance.
  if (size < kWireHeaderSize || size % 4 != 0 || size > kWireReceiveSize) {
    return WireScan::kViolation;
  }
  if (available < size) return WireScan::kIncomplete;
  message.object = header[0];
  message.opcode = static_cast<uint16_t>(header[1] & 0xFFFF);
  message.size = static_cast<uint16_t>(size);
  message.args = start + kWireHeaderSize;
  message.args_size = size - kWireHeaderSize;
  inbox.taken += size;
  return WireScan::kMessage;
}

void inbox_compact(WireInbox& inbox) {
  const size_t tail = inbox.filled - inbox.taken;
  // The two ranges may overlap, which memmove allows.
  std::memmove(inbox.bytes, inbox.bytes + inbox.taken, tail);
  std::memset(inbox.bytes + tail, 0, sizeof inbox.bytes - tail);
  inbox.filled = tail;
  inbox.taken = 0;
}

bool message_uint(const WireMessage& message, size_t offset, uint32_t& value) {
  // The offset is compared first because the unsigned subtraction would wrap if it lay beyond the
  // end.
  if (offset > message.args_size || message.args_size - offset < 4) return false;
  std::memcpy(&value, message.args + offset, 4);
  return true;
}

bool message_string_is(const WireMessage& message, size_t& offset, const char* text, bool& equal) {
  uint32_t length = 0;
  if (!message_uint(message, offset, length)) return false;
  const size_t room = message.args_size - offset - 4;
  // The padding must fit too: length 5 with 6 bytes left is refused, since it takes 8.
  if (length > room || padded(length) > room) return false;
  const char* bytes = reinterpret_cast<const char*>(message.args + offset + 4);
  const size_t wanted = std::strlen(text);
  // The length counts the terminating zero; a string of length 0 is a null string.
  equal = length == wanted + 1 && std::memcmp(bytes, text, wanted) == 0 && bytes[wanted] == '\0';
  offset += 4 + padded(length);
  return true;
}
