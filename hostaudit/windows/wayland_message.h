#pragma once
// The message in a Wayland window, through the project's own wire client.

#include <sys/types.h>

#include <cstddef>

// Where the window's bytes from the compositor come from, as recv(2) without
// flags: the bytes read into `buffer`, 0 at the end, -1 with errno set. The
// program reads the socket as it is (socket_receive); a test can cut the
// events into pieces of its choosing. It keeps nothing back: until the window
// is drawn, the socket is polled before each read, to bound the wait.
using WaylandReceive = ssize_t (*)(int socket, void* buffer, size_t room);

ssize_t socket_receive(int socket, void* buffer, size_t room);

// Shows the text in a Wayland window of its own, spoken over the wire protocol
// directly, reading the compositor's events through `receive`. Never returns:
// every way out ends the process with its status.
[[noreturn]] void wayland_message_show(const char* text, size_t length, WaylandReceive receive);
