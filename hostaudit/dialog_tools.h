#pragma once
// Showing the message through the desktop's dialog tools.

#include <string>

// Offers the text to the desktop dialog tools kdialog, zenity and Xdialog in
// turn, each probed through the shell only when its turn comes. True once a
// tool has shown it and exited with status 0; false when none did.
bool dialog_tools_show(const std::string& text);
