#include "scanhost/find/child_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/fd_write.h"
#include "common/signal_name.h"

namespace {

constexpr rlim_t kStackBytes = rlim_t{8} << 20;

}  // namespace

ChildAnswer child_call(const std::function<std::string()>& work, std::chrono::milliseconds limit) {
  ChildAnswer result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    // What the work or its crash prints is not scanhost's to show.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDERR_FILENO) < 0) ::_exit(1);
    // Recursion as deep as the work may go on a common 8 MiB stack, and no
    // deeper, whatever the limit scanhost was started with.
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur > kStackBytes) {
      stack.rlim_cur = kStackBytes;
      ::setrlimit(RLIMIT_STACK, &stack);
    }
    try {
      if (!fd_write_all(fds[1], work())) ::_exit(1);
    } catch (const std::exception&) {
      ::_exit(1);
    }
    // No exit handlers: they belong to scanhost, and buffered output would
    // be written twice.
    ::_exit(0);
  }
  const int fork_error = errno;
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    result.failure = std::string("fork: ") + std::strerror(fork_error);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  std::string unreadable;  // why the answer could not be read
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ready < 0 ? -1 : ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The answer is lost, and the work may never end by itself: the wait
      // below would last for ever.
      unreadable = std::string(ready < 0 ? "poll: " : "read: ") + std::strerror(errno);
      ::kill(pid, SIGKILL);
      break;
    }
    if (n == 0) break;
    result.answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    result.failure = "still running after " + std::to_string(limit.count()) + " ms";
  } else if (!unreadable.empty()) {
    result.failure = "stopped: cannot read its answer (" + unreadable + ")";
  } else if (WIFSIGNALED(status)) {
    result.failure = "ended by " + signal_name(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    result.failure = "ended with status " + std::to_string(WEXITSTATUS(status));
  } else {
    result.ok = true;
  }
  if (!result.ok) result.answer.clear();
  return result;
}
