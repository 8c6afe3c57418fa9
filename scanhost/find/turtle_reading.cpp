#include "scanhost/find/turtle_reading.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/child_process.h"
#include "common/fd_io.h"
#include "common/unique_fd.h"

std::string turtle_uri(const SerdEnv* env, const SerdNode* node) {
  if (!node || (node->type != SERD_URI && node->type != SERD_CURIE)) return {};
  SerdNode full = serd_env_expand_node(env, node);
  std::string text =
      full.buf ? std::string(reinterpret_cast<const char*>(full.buf), full.n_bytes) : std::string();
  serd_node_free(&full);
  return text;
}

SerdStatus turtle_on_error(void*, const SerdError*) {
  return SERD_SUCCESS;
}

namespace {

constexpr rlim_t kStackBytes = rlim_t{8} << 20;

// The child's side: runs the work and writes its answer to `answer_fd`;
// any failure is its exit status 1.
[[noreturn]] void child_side(const std::function<std::string()>& work, int answer_fd,
                             pid_t parent) {
  if (die_with_parent(parent) != ParentTie::kTied) ::_exit(1);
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
    if (!fd_write_all(answer_fd, work())) ::_exit(1);
  } catch (const std::exception&) {
    ::_exit(1);
  }
  // No exit handlers: they belong to scanhost, and buffered output would
  // be written twice.
  ::_exit(0);
}

// What was read of the child's answer, and why the reading stopped early.
struct Reading {
  std::string answer;
  bool timed_out = false;
  std::string unreadable;  // why the answer could not be read
};

// Reads the answer to its end; kills the child when `limit` passes first, or
// when the answer cannot be read (the work may never end by itself then,
// and the wait for it would last for ever).
Reading answer_read(int fd, pid_t pid, std::chrono::milliseconds limit) {
  Reading reading;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      reading.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ready < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reading.unreadable = std::string(ready < 0 ? "poll: " : "read: ") + std::strerror(errno);
      ::kill(pid, SIGKILL);
      break;
    }
    if (n == 0) break;
    reading.answer.append(buffer, static_cast<size_t>(n));
  }
  return reading;
}

// Why the call gave no answer, from the reading and the child's wait
// status; empty when the work ran to its end.
std::string failure_of(const Reading& reading, int status, std::chrono::milliseconds limit) {
  if (reading.timed_out) return "still running after " + std::to_string(limit.count()) + " ms";
  if (!reading.unreadable.empty()) {
    return "stopped: cannot read its answer (" + reading.unreadable + ")";
  }
  if (WIFSIGNALED(status)) return "ended by " + signal_name(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(WEXITSTATUS(status));
  return {};
}

}  // namespace

ChildAnswer child_call(const std::function<std::string()>& work, std::chrono::milliseconds limit) {
  ChildAnswer result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    read_end.reset();
    child_side(work, write_end.get(), parent);
  }
  const int fork_error = errno;
  write_end.reset();
  if (pid < 0) {
    result.failure = std::string("fork: ") + std::strerror(fork_error);
    return result;
  }
  Reading reading = answer_read(read_end.get(), pid, limit);
  read_end.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.failure = failure_of(reading, status, limit);
  result.ok = result.failure.empty();
  if (result.ok) result.answer = std::move(reading.answer);
  return result;
}
