#pragma once

#include <sys/types.h>

#include <cstddef>

// Where the window's bytes from the compositor come from. The program reads
// the socket as it is (SocketReceiver); a test can cut the events into pieces
// of its choosing.
class WaylandReceiver {
 public:
  virtual ~WaylandReceiver() = default;
  // As recv(2): the bytes read into `buffer`, 0 at the end, -1 with errno set.
  virtual ssize_t receive(int socket, void* buffer, size_t room) = 0;
};

class SocketReceiver final : public WaylandReceiver {
 public:
  ssize_t receive(int socket, void* buffer, size_t room) override;
};

// Shows the text in a Wayland window of its own, spoken over the wire protocol
// directly, reading the compositor's events through `receiver`. Never
// returns: every way out ends the process with its status.
[[noreturn]] void show_wayland_message(const char* text, size_t length, WaylandReceiver& receiver);
