#pragma once
// hostaudit's whole run: checks, message, and what shows it.

#include <string>

// The audit's whole run for the command line `argv`: checks, message, and the
// dialog or window that shows it. `has_avx2` is the processor's answer, given
// by the caller. Returns the exit status, except under Wayland, where the
// window ends the process itself.
int audit_run(int argc, const char* const argv[], bool has_avx2);

// `text` made safe for a terminal: control characters other than the line
// feed and the tab (names read from a file may hold escape sequences) become
// "\xNN".
std::string terminal_text(const std::string& text);
