#pragma once
// The Wayland wire format in host byte order: a header of the object id and a
// word of size (high 16 bits, header included) and opcode (low 16 bits),
// followed by 32-bit arguments; strings carry their length with the zero and
// are padded to whole words.

#include <cstddef>
#include <cstdint>

constexpr size_t kWireHeaderSize = 8;
constexpr size_t kWireReceiveSize = 4096;

// One request being composed; the largest one this client sends is a bind.
struct WireRequest {
  uint32_t words[32];
  size_t size;  // bytes, a multiple of 4
};

void request_begin(WireRequest& request, uint32_t object, uint16_t opcode);
void request_put_uint(WireRequest& request, uint32_t value);
void request_put_string(WireRequest& request, const char* text);
// Writes the total size into the header; the bytes are then request.words.
void request_finish(WireRequest& request);

// One event as it lies in the receive buffer; args points into that buffer.
struct WireMessage {
  uint32_t object;
  uint16_t opcode;
  uint16_t size;
  const uint8_t* args;
  size_t args_size;
};

enum class WireScan {
  kMessage,     // a whole message was taken
  kIncomplete,  // the rest of the message has not arrived yet
  kViolation,   // the header's size cannot be a message of this connection
};

// Receive buffer that keeps an incomplete tail for the next read, so that a
// message the compositor split anywhere is still read whole.
struct WireInbox {
  uint8_t bytes[kWireReceiveSize];
  size_t filled;  // bytes received and not yet moved out
  size_t taken;   // bytes of whole messages already walked
};

void inbox_clear(WireInbox& inbox);
// Where the next read goes and how much room it has: never zero after
// inbox_compact, since every accepted message fits the buffer.
uint8_t* inbox_space(WireInbox& inbox);
size_t inbox_room(const WireInbox& inbox);
void inbox_add(WireInbox& inbox, size_t received);
WireScan inbox_next(WireInbox& inbox, WireMessage& message);
// Moves the incomplete tail to the front and zeroes the rest.
void inbox_compact(WireInbox& inbox);

// Argument readers: false when the argument does not lie inside the message.
bool message_uint(const WireMessage& message, size_t offset, uint32_t& value);
// Reads the string at offset; on success offset moves past its padding.
bool message_string_is(const WireMessage& message, size_t& offset, const char* text, bool& equal);
