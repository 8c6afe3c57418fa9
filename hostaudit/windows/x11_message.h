#pragma once

#include <cstddef>

// Shows the text in an X11 window of its own until a key is pressed.
// Returns 0 after the key press, 1 when libX11 or the display is unusable.
int show_x11_message(const char* text, size_t length);
