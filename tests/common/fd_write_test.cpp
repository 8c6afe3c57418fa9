// Writing whole texts to a descriptor: after partial and interrupted writes,
// and stopping on a write that fails or writes nothing. This program's own
// write stands in for the system's where a test asks it to.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "common/fd_write.h"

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

TEST(ScanhostFdWrite, GoesOnOrStops) {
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
