#pragma once
// Sending bytes and one descriptor over a UNIX socket.

#include <sys/types.h>

#include <cstddef>

// Sends `size` bytes and one open descriptor (SCM_RIGHTS) over a UNIX socket
// in one sendmsg, without SIGPIPE; what sendmsg returns, errno as it left it.
ssize_t fd_send(int socket, const void* data, std::size_t size, int fd);
