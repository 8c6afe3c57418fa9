// Reading, writing and passing through descriptors: to the end or to the limit,
// files whose size fstat does not tell, reads and writes that fail or are cut
// short, regular files only by path, and a descriptor sent beside bytes. This
// program's own write stands in for the system's where a test asks it to.
#include "common/fd_io.h"
#include "tests/support/temp_dir.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

TEST(FdIo, ReadsToTheEndOrToTheLimit) {
  const TempDir dir;
  struct Case {
    const char* why;
    std::string content;
    std::size_t most;
    std::string text;
  };
  const Case cases[] = {
      {"a small file", "abc", 1000, "abc"},
      {"an empty file", "", 1000, ""},
      {"cut at the limit", "abcdef", 4, "abcd"},
      {"exactly the limit", "abcd", 4, "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int fd = ::open(dir.write("f", c.content).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = "left over";
    EXPECT_TRUE(fd_read_all(fd, c.most, text));
    EXPECT_EQ(text, c.text);
    ::close(fd);
  }
}

TEST(FdIo, FilesOfUnknownSizeAndFailures) {
  // A pipe has no size; what it carries is more than the first buffer, and
  // more than a pipe may hold (one page, here), so it is written while read.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string sent(60000, 'p');
  ssize_t written = 0;
  std::thread writer([&] {
    written = ::write(fds[1], sent.data(), sent.size());
    ::close(fds[1]);
  });
  std::string text;
  EXPECT_TRUE(fd_read_all(fds[0], 1 << 20, text));
  writer.join();
  EXPECT_EQ(written, static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(text, sent);
  ::close(fds[0]);

  // /proc gives its files' size as 0.
  const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(status, 0);
  EXPECT_TRUE(fd_read_all(status, 1 << 20, text));
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_NE(text.find("\nPid:"), std::string::npos) << text;
  ::close(status);

  // A folder opens but cannot be read; nothing of the buffer is left.
  const int folder = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  errno = 0;
  EXPECT_FALSE(fd_read_all(folder, 1 << 20, text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(text, "");
  ::close(folder);
}

TEST(FdIo, RegularFilesOnly) {
  const TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* why;
    std::string path;
    bool ok;
    std::string text;
    std::string reason;  // when not ok
  };
  const Case cases[] = {
      {"a regular file, to the limit", dir.write("f", "abcdef"), true, "abcd", ""},
      {"no file", dir.file("missing"), false, "", ": No such file or directory"},
      {"a folder", dir.path().string(), false, "", " is not a regular file"},
      // Opening it does not wait for a writer.
      {"a FIFO", fifo, false, "", " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string text = "left over", reason;
    EXPECT_EQ(regular_file_read(c.path, 4, text, reason), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace

namespace {

// What the next calls of write give: above 0, the most it writes for real;
// 0 or -1, returned as they are, with `error` in errno.
struct FakeWrite {
  ssize_t result;
  int error;
};
std::deque<FakeWrite> fake_writes;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (fake_writes.empty()) return real_write(fd, data, size);
  const FakeWrite fake = fake_writes.front();
  fake_writes.pop_front();
  if (fake.result > 0)
    return real_write(fd, data, std::min(size, static_cast<size_t>(fake.result)));
  errno = fake.error;
  return fake.result;
}

namespace {

TEST(FdIo, GoesOnOrStops) {
  struct Case {
    const char* why;
    std::deque<FakeWrite> writes;  // then the system's
    bool ok;
    int error;  // errno when not ok
  };
  const Case cases[] = {
      {"partial writes", {{3, 0}, {1, 0}}, true, 0},
      {"an interrupted write", {{-1, EINTR}, {2, 0}}, true, 0},
      {"a failed write", {{2, 0}, {-1, ENOSPC}}, false, ENOSPC},
      // Would otherwise be tried again for ever.
      {"a write of nothing", {{2, 0}, {0, 0}}, false, EIO},
  };
  const std::string text = "hello, pipe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    fake_writes = c.writes;
    errno = 0;
    const bool ok = fd_write_all(fds[1], text);
    const int error = errno;
    fake_writes.clear();
    ::close(fds[1]);
    char got[64];
    const ssize_t n = ::read(fds[0], got, sizeof got);
    ::close(fds[0]);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), text);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace

namespace {

TEST(FdIo, TheBytesAndADescriptorOfTheSameFileArrive) {
  int sockets[2], pipe_ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(fd_send(sockets[0], "abc", 3, pipe_ends[1]), 3);
  char bytes[8];
  int received = -1;
  ASSERT_EQ(fd_receive(sockets[1], bytes, sizeof bytes, received), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  ASSERT_GE(received, 0);
  // The received descriptor writes into the same pipe.
  ASSERT_EQ(::write(received, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(pipe_ends[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  for (const int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1], received}) ::close(fd);
}

TEST(FdIo, APeerThatIsGoneIsAnErrorNotASignal) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ::close(sockets[1]);
  errno = 0;
  EXPECT_EQ(fd_send(sockets[0], "abc", 3, 0), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(sockets[0]);
}

// A message longer than the buffer is cut: its descriptor would belong to a
// request never read whole, so it is closed, not handed on.
TEST(FdIo, AMessageCutShortLosesItsDescriptor) {
  int sockets[2], pipe_ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(fd_send(sockets[0], "abcdef", 6, pipe_ends[1]), 6);
  ::close(pipe_ends[1]);
  char bytes[4];
  int received = 7;
  EXPECT_EQ(fd_receive(sockets[1], bytes, sizeof bytes, received), 4);
  EXPECT_EQ(received, -1);
  // No copy of the write end is left open anywhere: the pipe has ended
  // (a copy left open would make the read wait, hence no waiting).
  ASSERT_EQ(::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK), 0);
  char c;
  EXPECT_EQ(::read(pipe_ends[0], &c, 1), 0);
  for (const int fd : {sockets[0], sockets[1], pipe_ends[0]}) ::close(fd);
}

}  // namespace
