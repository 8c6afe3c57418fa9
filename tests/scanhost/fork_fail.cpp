// Preloaded into scanhost by its tests: the first FORK_FAIL_COUNT calls of
// fork fail with EAGAIN, as they do when the system runs out of processes.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" pid_t fork() {
  static int failed = 0;
  const char* count = std::getenv("FORK_FAIL_COUNT");
  if (count && failed < std::atoi(count)) {
    ++failed;
    errno = EAGAIN;
    return -1;
  }
  using Fork = pid_t (*)();
  static const auto real_fork = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  return real_fork();
}
