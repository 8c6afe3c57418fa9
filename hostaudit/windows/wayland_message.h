#pragma once

#include <sys/types.h>

#include <cstddef>

// Shows the text in a Wayland window of its own, spoken over the wire protocol
// directly. Never returns: every way out ends the process with its status.
[[noreturn]] void show_wayland_message(const char* text, size_t length);

// Every read from the compositor goes through this call (recv by default), so
// that a test can cut the compositor's events into pieces of its choosing.
extern ssize_t (*wayland_recv)(int socket, void* buffer, size_t length, int flags);
