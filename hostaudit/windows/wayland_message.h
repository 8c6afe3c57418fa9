#pragma once

#include <cstddef>

// Shows the text in a Wayland window of its own, spoken over the wire protocol
// directly. Never returns: every way out ends the process with its status.
[[noreturn]] void show_wayland_message(const char* text, size_t length);
