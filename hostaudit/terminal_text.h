#pragma once
// Text made safe to show on a terminal.

#include <string>

// `text` made safe for a terminal: control characters other than the line
// feed and the tab (names read from a file may hold escape sequences) become
// "\xNN".
std::string terminal_text(const std::string& text);
