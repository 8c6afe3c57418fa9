#pragma once
// Writing whole texts to a file descriptor.

#include <string>

// Writes all of text, going on after partial writes and after writes that a
// signal interrupted (scanhost's signal handlers do not restart calls).
// False, with errno set, when a write fails; a write of nothing counts as
// failed, with EIO.
bool fd_write_all(int fd, const std::string& text);
