#include "bundlescout/serve_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/fd_io.h"
#include "common/unique_fd.h"
#include "scanner_contract/scanner_contract.h"

namespace {

bool message_send(int fd, const std::string& bytes) {
  ssize_t n;
  do {
    n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

// After a read of no bytes: whether scanhost has closed its end, rather than
// sent a message of no bytes, which is only a request that says nothing.
bool peer_closed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// What a scan's process could not do before the scan: one line on its
// standard error, then the status of a program that could not start.
[[noreturn]] void setup_failed(const char* step) {
  std::fprintf(stderr, "bundlescout: %s: %s\n", step, std::strerror(errno));
  std::_Exit(kNotStartedStatus);
}

// The scan's process, up to the scan itself.
[[noreturn]] void scan_process(int socket_fd, int stderr_fd, pid_t host,
                               const ServeRequest& request, const ServedScan& scan) {
  ::close(socket_fd);
  // scanhost kills a scan with its whole group; it sets the group too, so
  // whichever of the two comes first, the group exists when it is killed.
  ::setpgid(0, 0);
  const ParentTie tie = die_with_parent(host);
  if (tie == ParentTie::kFailed) setup_failed("prctl");
  if (tie == ParentTie::kParentGone) std::_Exit(kNotStartedStatus);
  if (::dup2(stderr_fd, STDERR_FILENO) < 0) std::_Exit(kNotStartedStatus);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) setup_failed("close_range");
  if (request.memory_limit > 0) {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) != 0) setup_failed("getrlimit");
    space.rlim_cur = request.memory_limit < space.rlim_max ? request.memory_limit : space.rlim_max;
    if (::setrlimit(RLIMIT_AS, &space) != 0) setup_failed("setrlimit");
  }
  std::exit(scan(request));
}

}  // namespace

int serve_fd_take(int argc) {
  const char* value = std::getenv(kServeFdVariable);
  if (value == nullptr) return -1;
  const std::string text = value;
  ::unsetenv(kServeFdVariable);
  // A call with arguments is an ordinary one, whatever the environment says;
  // the number is digits alone (no sign, blank or base), as scanhost writes it.
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (argc > 1 || !digits) return -1;
  const long number = std::stol(text);
  struct stat st;
  if (number > 65535 || ::fstat(static_cast<int>(number), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return -1;
  }
  // Not passed on to anything the scans may start.
  ::fcntl(static_cast<int>(number), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(number);
}

int serve_loop(int fd, const ServedScan& scan) {
  // The scans' parent: the process that started this one.
  const pid_t host = ::getppid();
  if (!message_send(fd, kServeHello)) return 1;
  std::vector<char> buffer(kServeRequestMax + 1);
  for (;;) {
    int passed = -1;
    const ssize_t n = fd_receive(fd, buffer.data(), buffer.size(), passed);
    UniqueFd stderr_fd(passed);
    if (n == 0 && peer_closed(fd)) return 0;
    if (n < 0) return 1;
    auto request = serve_request_decode(buffer.data(), static_cast<std::size_t>(n));
    // Every scan's process is a copy of this one: none keeps the request or
    // the token of the scans before it.
    ::explicit_bzero(buffer.data(), static_cast<std::size_t>(n));
    ServeAnswer answer;
    if (!request || !stderr_fd) {
      answer.error_number = EBADMSG;
    } else {
      // A sibling rather than a child: scanhost reaps it and gets its
      // status and resource use as for any scanner it started itself. The C
      // library has no call for that, hence the system call, which skips the
      // library's own fork bookkeeping: harmless here, as this process runs
      // one thread and holds no lock, and the scan's process starts its own
      // threads afresh. Every scan's process has the server's address layout
      // (libraries, heap, stack canary); that gives nothing away, since no
      // code of a bundle runs and a scan learns nothing of another.
      const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0);
      if (pid == 0) scan_process(fd, stderr_fd.get(), host, *request, scan);
      if (pid < 0) {
        answer.error_number = errno;
      } else {
        answer.pid = static_cast<pid_t>(pid);
      }
    }
    if (request) {
      ::explicit_bzero(request->bundle_path.data(), request->bundle_path.size());
      ::explicit_bzero(request->token.data(), request->token.size());
    }
    // Only the scan's process keeps the pipe open from here.
    stderr_fd.reset();
    if (!message_send(fd, serve_answer_encode(answer))) return 1;
  }
}
