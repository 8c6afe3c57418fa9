#pragma once
// Reading whole files from a file descriptor.

#include <cstddef>
#include <string>

// Reads from `fd` to its end, or to `most` bytes, into `text`, going on after
// reads that a signal interrupted. The buffer starts one byte past the size
// that fstat gives, so that a file is read in one go and its end seen
// without growing it, and grows for files whose size is not known ahead
// (those of /proc, pipes). False, with errno set and `text` empty, when a
// read fails.
bool fd_read_all(int fd, std::size_t most, std::string& text);
