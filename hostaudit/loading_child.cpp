#include "hostaudit/loading_child.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <utility>

#include "common/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the child writes on standard error is kept to this size, in a memory
// file that cannot grow: room for the loader's own last words.
constexpr off_t kErrorsKept = 16 * 1024;

// The loader's words when it stops the process on a file it cannot handle.
constexpr std::string_view kLoaderStops = "Inconsistency detected by ld.so: ";

// A reply is this kind byte, the text's length and the text.
constexpr char kLoaded = 'L';
constexpr char kRefused = 'E';

bool bytes_send(int socket, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that died gives EPIPE, never SIGPIPE.
    const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// In one send: the peer wakes once for the whole message.
bool message_send(int socket, const std::string& head, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::string message = head;
  message.append(reinterpret_cast<const char*>(&size), sizeof size);
  message += text;
  return bytes_send(socket, message.data(), message.size());
}

// Blocking reads, for the child: the parent bounds it from outside.
bool bytes_receive(int socket, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(socket, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads before `deadline`, for the parent: false at the end of the stream,
// on an error, or when the time is up.
bool bytes_receive_until(int socket, void* data, std::size_t size, Clock::time_point deadline) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const ssize_t got = ::recv(socket, bytes, size, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      // Nothing there yet: waits for it, no longer than is left.
      pollfd ready{socket, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
      if (polled < 0 && errno != EINTR) return false;
      if (polled == 0) return false;
      continue;
    }
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The child: one dlopen per request, every handle kept until it ends.
[[noreturn]] void child_serve(int socket) {
  for (;;) {
    uint32_t size = 0;
    if (!bytes_receive(socket, &size, sizeof size)) ::_exit(0);
    std::string file(size, '\0');
    if (!bytes_receive(socket, file.data(), size)) ::_exit(0);
    // What goes to standard error from here on is this file's load's.
    ::lseek(STDERR_FILENO, 0, SEEK_SET);
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_LAZY);
    std::string text;
    if (handle != nullptr) {
      link_map* map = nullptr;
      if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        text = map->l_name;
    } else if (const char* error = dlerror()) {
      text = error;
    }
    if (!message_send(socket, std::string(1, handle != nullptr ? kLoaded : kRefused), text))
      ::_exit(0);
  }
}

// Nothing the libraries write may reach the audit's own output: standard
// error goes to `errors` (when there is one), the rest to /dev/null. Runs
// in the child, which owns no descriptor by then: it closes what it opened
// and `errors` unless they landed on a standard one.
void output_silence(int errors) {
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    const int to = fd == STDERR_FILENO && errors >= 0 ? errors : null;
    if (to >= 0)
      ::dup2(to, fd);
    else
      ::close(fd);
  }
  if (null > 2) ::close(null);
  if (errors > 2) ::close(errors);
}

// A memory file for the child's standard error that stops growing at
// kErrorsKept bytes; none when there can be none.
UniqueFd errors_file() {
  UniqueFd fd(::memfd_create("hostaudit-loading-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd && ::ftruncate(fd.get(), kErrorsKept) == 0 &&
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW) == 0)
    return fd;
  return UniqueFd();
}

// The loader's line among what the child wrote since its last request
// began; the file's offset is the child's.
std::string loader_words(int errors) {
  if (errors < 0) return "";
  const off_t written = ::lseek(errors, 0, SEEK_CUR);
  if (written <= 0) return "";
  std::string text(static_cast<std::size_t>(written), '\0');
  const ssize_t got = ::pread(errors, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t start = text.rfind(kLoaderStops);
  if (start == std::string::npos) return "";
  std::string line = text.substr(start, text.find('\n', start) - start);
  return line;
}

// A crash is the signal's own end, whatever handlers the audit's process
// has (a sanitizer's among them): the child reports it as the host would die.
void crash_signals_default() {
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
}

std::string bound_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

}  // namespace

LoadingChild::LoadingChild(std::chrono::milliseconds bound) : bound_(bound) {}

LoadingChild::~LoadingChild() {
  stop();
}

void LoadingChild::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  socket_.reset();
  errors_.reset();
  pid_ = -1;
}

bool LoadingChild::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd mine(ends[0]);
  UniqueFd theirs(ends[1]);
  UniqueFd errors = errors_file();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    mine.reset();
    // An audit that is killed takes its loading child with it.
    if (die_with_parent(parent) != ParentTie::kTied) ::_exit(0);
    output_silence(errors.release());
    crash_signals_default();
    child_serve(theirs.get());
  }
  pid_ = pid;
  socket_ = std::move(mine);
  errors_ = std::move(errors);
  return true;
}

std::string LoadingChild::failure_after(Clock::time_point deadline) {
  int status = 0;
  pid_t ended = 0;
  // The end of the stream usually means the child is gone; it may still be
  // on its way out, or have closed the socket and gone on.
  for (;;) {
    ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended != 0 || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string failure;
  const std::string loader = ended == pid_ ? loader_words(errors_.get()) : "";
  if (!loader.empty()) {
    failure = "the loader stopped the process: " + loader;
  } else if (ended == pid_ && WIFSIGNALED(status)) {
    failure = "its initialiser was killed by " + signal_name(WTERMSIG(status));
  } else if (ended == pid_ && WIFEXITED(status)) {
    failure =
        "its initialiser ended the process with status " + std::to_string(WEXITSTATUS(status));
  } else {
    failure = "it did not finish loading within " + bound_text(bound_);
  }
  if (ended == pid_) pid_ = -1;  // already collected
  stop();
  return failure;
}

ChildLoad LoadingChild::ask(const std::string& file) {
  const Clock::time_point deadline = Clock::now() + bound_;
  ChildLoad result;
  char head[1 + sizeof(uint32_t)];
  if (!message_send(socket_.get(), "", file) ||
      !bytes_receive_until(socket_.get(), head, sizeof head, deadline)) {
    result.failure = failure_after(deadline);
    result.error = result.failure;
    return result;
  }
  const char kind = head[0];
  uint32_t size = 0;
  std::memcpy(&size, head + 1, sizeof size);
  // A path or the loader's words; no more, whatever the stream holds.
  constexpr uint32_t kReplyMost = 1u << 20;
  std::string text(size <= kReplyMost ? size : 0, '\0');
  if (size > kReplyMost || !bytes_receive_until(socket_.get(), text.data(), size, deadline)) {
    result.failure = failure_after(deadline);
    result.error = result.failure;
    return result;
  }
  result.loaded = kind == kLoaded;
  (result.loaded ? result.path : result.error) = std::move(text);
  return result;
}

ChildLoad LoadingChild::load(const std::string& file) {
  // A new child first opens what the last one held; one that fails now is
  // left out, so this ends.
  while (pid_ < 0) {
    if (!start()) {
      ChildLoad result;
      result.error = result.failure =
          std::string("no process could be started to load it: ") + std::strerror(errno);
      return result;
    }
    for (std::size_t i = 0; i < loaded_.size(); ++i) {
      if (ask(loaded_[i]).failure.empty()) continue;
      loaded_.erase(loaded_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  ChildLoad result = ask(file);
  if (result.loaded && std::find(loaded_.begin(), loaded_.end(), file) == loaded_.end())
    loaded_.push_back(file);
  return result;
}
