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

// Reads at most `most` bytes of the file at `path` into `text`, when it is a
// regular file; opening never waits, also not on a FIFO. False, with `text`
// empty, when it cannot; `reason` then says why in words that follow the
// file's name: ": " and the system's message, or " is not a regular file".
bool regular_file_read(const std::string& path, std::size_t most, std::string& text,
                       std::string& reason);
