#include "scanhost/run/serving_scanner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/fd_send.h"
#include "scanner_contract/serve_message.h"

namespace {

std::string status_text(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Waits for one message, up to `wait`; its length, 0 at the end of the
// socket, -1 on failure or when nothing came in time.
ssize_t message_receive(int fd, char* buffer, std::size_t size, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A served scan's process is being set up when its number arrives; an
// answer takes no longer than a fork. The wait only bounds a server that
// hangs.
constexpr std::chrono::milliseconds kAnswerWait{10000};

}  // namespace

ServingScanner::~ServingScanner() {
  if (fd_ >= 0) lose();
}

bool ServingScanner::start(const std::string& program, std::vector<std::string> environment,
                           std::uint64_t memory_limit, std::chrono::milliseconds ready_wait,
                           std::string& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  environment.push_back(std::string(kServeFdVariable) + "=" + std::to_string(ends[1]));
  // Every symbol bound once here, not again in each scan.
  environment.push_back("LD_BIND_NOW=1");
  const ScannerProcess spawned =
      scanner_spawn(program, {program}, environment, memory_limit, SpawnExtras{ends[1], true});
  ::close(ends[1]);
  if (spawned.pid < 0) {
    ::close(ends[0]);
    error = spawned.error;
    return false;
  }
  // What the server itself writes on standard error (lilv's complaints
  // about a specification bundle) belongs to no scan: it goes to scanhost's.
  pid_ = spawned.pid;
  fd_ = ends[0];
  char hello[64];
  const ssize_t n = message_receive(fd_, hello, sizeof hello, ready_wait);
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
  if (fd_ < 0) return fail("scanner server", ESRCH);
  int stderr_pipe[2];
  if (::pipe2(stderr_pipe, O_CLOEXEC) != 0) return fail("pipe", errno);

  ServeRequest wanted;
  wanted.bundle_path = bundle;
  wanted.request_id = request;
  wanted.port = port;
  wanted.token = token;
  wanted.memory_limit = memory_limit;
  const std::string bytes = serve_request_encode(wanted);
  ssize_t sent;
  do {
    sent = fd_send(fd_, bytes.data(), bytes.size(), stderr_pipe[1]);
  } while (sent < 0 && errno == EINTR);
  ::close(stderr_pipe[1]);

  char answer_bytes[16];
  const ssize_t n = sent == static_cast<ssize_t>(bytes.size())
                        ? message_receive(fd_, answer_bytes, sizeof answer_bytes, kAnswerWait)
                        : -1;
  const auto answer =
      n > 0 ? serve_answer_decode(answer_bytes, static_cast<std::size_t>(n)) : std::nullopt;
  if (!answer) {
    ::close(stderr_pipe[0]);
    lose();
    return fail("scanner server", ESRCH);
  }
  if (answer->pid < 0) {
    ::close(stderr_pipe[0]);
    return fail("scanner server: fork", answer->error_number);
  }
  // The scan sets its group itself as well; this call makes sure the group
  // is there before anything here may kill it.
  ::setpgid(answer->pid, answer->pid);
  result.pid = answer->pid;
  result.stderr_fd = stderr_pipe[0];
  return result;
}

std::string ServingScanner::gone() {
  if (fd_ >= 0 || gone_told_) return {};
  gone_told_ = true;
  return gone_;
}

void ServingScanner::lose() {
  ::close(fd_);
  fd_ = -1;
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
