/*
 * Checks fd_send over a Unix socket pair: the bytes and a working copy of the descriptor must
 * reach the other end, and a closed peer must give -1 with EPIPE. fd_receive takes the message
 * apart for the first test.
 */
#include "common/fd_send.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The descriptor received beside the bytes, or -1.
int fd_receive(int socket, std::string& bytes) {
  char data[64];
  iovec part{data, sizeof data};
  // Aligned for cmsghdr because the buffer is read through that type; CMSG_SPACE covers the
  // header, one int and the padding.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket, &message, 0);
  if (n < 0) return -1;
  bytes.assign(data, static_cast<std::size_t>(n));
  const cmsghdr* passed = CMSG_FIRSTHDR(&message);
  if (!passed || passed->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  // Copied as bytes, since CMSG_DATA need not be aligned for an int.
  std::memcpy(&fd, CMSG_DATA(passed), sizeof fd);
  return fd;
}

TEST(FdSend, TheBytesAndADescriptorOfTheSameFileArrive) {
  int sockets[2], pipe_ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(fd_send(sockets[0], "abc", 3, pipe_ends[1]), 3);
  std::string bytes;
  const int received = fd_receive(sockets[1], bytes);
  EXPECT_EQ(bytes, "abc");
  ASSERT_GE(received, 0);
  // The received descriptor writes into the same pipe.
  ASSERT_EQ(::write(received, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(pipe_ends[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  for (const int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1], received}) ::close(fd);
}

// A SIGPIPE would by default end the whole test program here.
TEST(FdSend, APeerThatIsGoneIsAnErrorNotASignal) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ::close(sockets[1]);
  errno = 0;
  EXPECT_EQ(fd_send(sockets[0], "abc", 3, 0), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(sockets[0]);
}

}  // namespace
