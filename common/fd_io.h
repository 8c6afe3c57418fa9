#pragma once
// Reading, writing and passing through file descriptors: every call goes on
// after a signal interrupted it.

#include <sys/types.h>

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

// Writes all of text, going on after partial writes and after writes that a
// signal interrupted (scanhost's signal handlers do not restart calls).
// False, with errno set, when a write fails; a write of nothing counts as
// failed, with EIO.
bool fd_write_all(int fd, const std::string& text);

// Sends `size` bytes and one open descriptor (SCM_RIGHTS) over a UNIX socket
// in one sendmsg, without SIGPIPE; what sendmsg returns, errno as it left it.
ssize_t fd_send(int socket, const void* data, std::size_t size, int fd);

// Receives one message of at most `size` bytes and the descriptor that came
// with it (-1 when none came; close-on-exec). Further descriptors are closed;
// a message cut short, in its bytes or its descriptors, loses its
// descriptor. The message's length, 0 at the end of the socket, -1 (errno
// set) on failure.
ssize_t fd_receive(int socket, void* data, std::size_t size, int& passed);
