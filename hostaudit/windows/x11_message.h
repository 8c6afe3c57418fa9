#pragma once
// The message in an X11 window.

#include <cstddef>

// Shows the text in an X11 window of its own, titled `title`, until a key is
// pressed or the window manager's close button is used. Returns 0 after
// either, 1 when libX11 or the display is unusable.
int x11_message_show(const char* text, size_t length, const char* title);
