#include "scanhost/run/serving_scanner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fd_io.h"
#include "scanner_contract/serve_message.h"

namespace {

std::string status_text(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Waits for one message until `until`, also across signals that interrupt
// the wait; its length, 0 at the end of the socket, -1 on failure or when
// nothing came in time. With `interrupted`, a signal past `patient_until`
// ends the wait instead (-1, and `*interrupted` set), so that the caller's
// loop can handle it.
ssize_t message_receive(int fd, char* buffer, std::size_t size,
                        std::chrono::steady_clock::time_point until, bool* interrupted = nullptr,
                        std::chrono::steady_clock::time_point patient_until = {}) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) break;
    if (interrupted && std::chrono::steady_clock::now() >= patient_until) {
      *interrupted = true;
      return -1;
    }
  }
  if (ready <= 0) return -1;
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A served scan's process is being set up when its number arrives; an
// answer takes no longer than a fork. The wait only bounds a server that
// hangs, and counts from the request, whatever comes meanwhile.
constexpr std::chrono::milliseconds kAnswerWait{10000};
// Signals (another scan's end, mostly) that come within this of the request
// do not end the wait: the answer is near, and a scan given up on here is
// started a second time by a scanner of its own while its served copy runs
// until the server is next asked.
constexpr std::chrono::milliseconds kAnswerPatience{200};

}  // namespace

ServingScanner::~ServingScanner() {
  if (fd_) lose();
}

bool ServingScanner::start(const std::string& program, std::vector<std::string> environment,
                           std::uint64_t memory_limit, std::chrono::milliseconds ready_wait,
                           std::string& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  UniqueFd own_end(ends[0]), server_end(ends[1]);
  environment.push_back(std::string(kServeFdVariable) + "=" + std::to_string(server_end.get()));
  // Every symbol bound once here, not again in each scan.
  environment.push_back("LD_BIND_NOW=1");
  const ScannerProcess spawned = scanner_spawn(program, {program}, environment, memory_limit,
                                               SpawnExtras{server_end.get(), true});
  server_end.reset();
  if (spawned.pid < 0) {
    error = spawned.error;
    return false;
  }
  // What the server itself writes on standard error (lilv's complaints
  // about a specification bundle) belongs to no scan: it goes to scanhost's.
  pid_ = spawned.pid;
  fd_ = std::move(own_end);
  char hello[64];
  const ssize_t n = message_receive(fd_.get(), hello, sizeof hello,
                                    std::chrono::steady_clock::now() + ready_wait);
  if (n != static_cast<ssize_t>(std::strlen(kServeHello)) ||
      std::memcmp(hello, kServeHello, static_cast<std::size_t>(n)) != 0) {
    error = n < 0 ? "no greeting" : "no serving scanner";
    lose();
    gone_told_ = true;
    return false;
  }
  return true;
}

ScannerProcess ServingScanner::ask_scan(const std::string& bundle, int request, int port,
                                        const std::string& token, std::uint64_t memory_limit) {
  ScannerProcess result;
  const auto fail = [&result](const std::string& what, int error_number) {
    result.error = what + ": " + std::strerror(error_number);
    result.error_number = error_number;
    return result;
  };
  // Still no answer to the request before: the server is not asked again
  // until it has given it, or is given up at the end of that wait.
  if (owed_ && !settle_owed()) {
    return fd_ ? fail("scanner server", EINPROGRESS) : fail("scanner server", ESRCH);
  }
  if (!fd_) return fail("scanner server", ESRCH);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe", errno);
  UniqueFd stderr_read(ends[0]), stderr_write(ends[1]);

  ServeRequest wanted;
  wanted.bundle_path = bundle;
  wanted.request_id = request;
  wanted.port = port;
  wanted.token = token;
  wanted.memory_limit = memory_limit;
  const std::string bytes = serve_request_encode(wanted);
  ssize_t sent;
  do {
    sent = fd_send(fd_.get(), bytes.data(), bytes.size(), stderr_write.get());
  } while (sent < 0 && errno == EINTR);
  stderr_write.reset();

  char answer_bytes[16];
  const auto asked = std::chrono::steady_clock::now();
  const auto until = asked + kAnswerWait;
  bool interrupted = false;
  const ssize_t n = sent == static_cast<ssize_t>(bytes.size())
                        ? message_receive(fd_.get(), answer_bytes, sizeof answer_bytes, until,
                                          &interrupted, asked + kAnswerPatience)
                        : -1;
  if (interrupted) {
    // A signal (a scan that ended, an interrupt) is for the caller's loop to
    // handle now; the answer is taken later.
    owed_ = Owed{until, std::move(stderr_read)};
    return fail("scanner server", EINPROGRESS);
  }
  const auto answer =
      n > 0 ? serve_answer_decode(answer_bytes, static_cast<std::size_t>(n)) : std::nullopt;
  if (!answer) {
    stderr_read.reset();
    lose();
    return fail("scanner server", ESRCH);
  }
  if (answer->pid < 0) {
    return fail("scanner server: fork", answer->error_number);
  }
  // The scan sets its group itself as well; this call makes sure the group
  // is there before anything here may kill it.
  ::setpgid(answer->pid, answer->pid);
  result.pid = answer->pid;
  result.stderr_fd = stderr_read.release();
  return result;
}

std::string ServingScanner::gone() {
  if (fd_ || gone_told_) return {};
  gone_told_ = true;
  return gone_;
}

bool ServingScanner::settle_owed() {
  char answer_bytes[16];
  const bool late = std::chrono::steady_clock::now() >= owed_->until;
  const ssize_t n = message_receive(fd_.get(), answer_bytes, sizeof answer_bytes,
                                    std::chrono::steady_clock::now());
  if (n < 0 && !late) return false;
  const auto answer =
      n > 0 ? serve_answer_decode(answer_bytes, static_cast<std::size_t>(n)) : std::nullopt;
  owed_.reset();
  if (!answer) {
    lose();
    return false;
  }
  // The scan was started elsewhere meanwhile: this copy is not wanted.
  if (answer->pid > 0) {
    ::kill(answer->pid, SIGKILL);
    while (::waitpid(answer->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return true;
}

void ServingScanner::lose() {
  // An answer owed may name a scan that is already running.
  if (owed_) {
    owed_->until = std::chrono::steady_clock::now();
    settle_owed();
    if (!fd_) return;
  }
  fd_.reset();
  // A server that has ended, or that answers wrongly, serves no more.
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  gone_ = status_text(status);
}
