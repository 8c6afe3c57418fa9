// Running work in a child process: when its answer cannot be read, the child
// is stopped rather than waited for. This program's own poll stands in for
// the system's where the test asks it to.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/find/turtle_reading.h"

namespace {

// How many of the next calls of poll fail with ENOMEM.
int poll_failures = 0;

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const auto real_poll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  if (poll_failures == 0) return real_poll(fds, count, timeout);
  --poll_failures;
  errno = ENOMEM;
  return -1;
}

namespace {

TEST(TurtleReading, AChildWhoseAnswerCannotBeReadIsStopped) {
  poll_failures = 1;
  const auto start = std::chrono::steady_clock::now();
  // Waited for, it would take 20 s.
  const ChildAnswer called = child_call(
      [] {
        ::sleep(20);
        return std::string("late");
      },
      std::chrono::seconds(60));
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(poll_failures, 0);
  EXPECT_FALSE(called.ok);
  EXPECT_EQ(called.answer, "");
  EXPECT_EQ(called.failure, "stopped: cannot read its answer (poll: Cannot allocate memory)");
  EXPECT_LT(took_ms.count(), 10000);
}

}  // namespace
