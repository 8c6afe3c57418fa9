/*
 * Builds one message whose bytes sit in an iovec and whose descriptor travels as control data.
 */
#include "common/fd_send.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

ssize_t fd_send(int socket, const void* data, std::size_t size, int fd) {
  iovec part{const_cast<void*>(data), size};
  // CMSG_SPACE counts the padding after the data, while CMSG_LEN below does not; the alignment
  // suits the cmsghdr written here.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* passed = CMSG_FIRSTHDR(&message);
  passed->cmsg_level = SOL_SOCKET;
  passed->cmsg_type = SCM_RIGHTS;
  passed->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(passed), &fd, sizeof(int));
  return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}
