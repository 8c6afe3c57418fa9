// Preloaded into scanhost by its tests: the first FORK_FAIL_COUNT calls of
// fork or clone (scanhost starts scanners with either) fail with EAGAIN, as
// they do when the system runs out of processes.
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

bool fail_now() {
  static int failed = 0;
  const char* count = std::getenv("FORK_FAIL_COUNT");
  if (count && failed < std::atoi(count)) {
    ++failed;
    errno = EAGAIN;
    return true;
  }
  return false;
}

}  // namespace

extern "C" pid_t fork() {
  if (fail_now()) return -1;
  using Fork = pid_t (*)();
  static const auto real_fork = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  return real_fork();
}

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  if (fail_now()) return -1;
  // The optional arguments, passed on whether the caller gave them or not,
  // as the system call reads them only for the flags that ask for them.
  va_list more;
  va_start(more, arg);
  pid_t* parent_tid = va_arg(more, pid_t*);
  void* tls = va_arg(more, void*);
  pid_t* child_tid = va_arg(more, pid_t*);
  va_end(more);
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  static const auto real_clone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  return real_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
