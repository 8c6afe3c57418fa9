#include "scanhost/run/scanner_spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/child_process.h"
#include "common/paths.h"
#include "common/unique_fd.h"
#include "scanner_contract/scanner_contract.h"
#include "scanner_contract/serve_message.h"

namespace {

// What a child that could not start the scanner tells scanhost.
struct ChildFailure {
  int error_number;
  char step[16];
};

// Looks at one candidate: true when it can be run. A candidate that is
// there but cannot be run is remembered in `refused` (the first one only).
bool candidate_runs(const std::string& path, std::string& refused) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  std::string reason;
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  } else if (::access(path.c_str(), X_OK) != 0) {
    reason = std::strerror(errno);
  } else {
    return true;
  }
  if (refused.empty()) refused = path + ": " + reason;
  return false;
}

std::string path_search(const std::string& name, const char* path_env, std::string& refused) {
  const char* value = path_env && *path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  for (std::string folder : path_list_split(value)) {
    if (folder.empty()) folder = ".";  // as the shell does: the working folder
    const std::string candidate = folder + "/" + name;
    if (candidate_runs(candidate, refused)) return candidate;
  }
  return {};
}

// The strings as execve takes them: pointers into them, then a null.
std::vector<char*> null_terminated(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// What the child needs between its start and the exec, all made before.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  rlimit stack{};
  rlimit space{};
  int stderr_write = -1;  // -1: standard error stays scanhost's
  int report_write = -1;
  int passed = -1;
  pid_t parent = -1;
};

// Tells scanhost which step failed and why, and ends the child.
[[noreturn]] void child_give_up(const ChildPlan& plan, const char* step) {
  ChildFailure failure{};
  failure.error_number = errno;
  std::strncpy(failure.step, step, sizeof failure.step - 1);
  ssize_t ignored = ::write(plan.report_write, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// The child up to the exec. It may share scanhost's memory (see
// child_start), so it writes to nothing but its own stack and the kernel's
// state of its own process.
int child_run(void* argument) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
  const ParentTie tie = die_with_parent(plan.parent);
  if (tie == ParentTie::kFailed) child_give_up(plan, "prctl");
  if (tie == ParentTie::kParentGone) ::_exit(127);
  if (::setpgid(0, 0) != 0) child_give_up(plan, "setpgid");
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction action;
    if (::sigaction(signal_number, nullptr, &action) != 0) continue;
    // scanhost ignores SIGPIPE for itself; the scanner gets the default.
    const bool keep_ignored = action.sa_handler == SIG_IGN && signal_number != SIGPIPE;
    if (keep_ignored || action.sa_handler == SIG_DFL) continue;
    action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
  }
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) child_give_up(plan, "/dev/null");
  const int null_out = ::open("/dev/null", O_WRONLY);
  if (null_out < 0 || ::dup2(null_out, 1) < 0) child_give_up(plan, "/dev/null");
  if (plan.stderr_write >= 0 && ::dup2(plan.stderr_write, 2) < 0) child_give_up(plan, "dup2");
  if (::setrlimit(RLIMIT_STACK, &plan.stack) != 0) child_give_up(plan, "setrlimit");
  if (::setrlimit(RLIMIT_AS, &plan.space) != 0) child_give_up(plan, "setrlimit");
  // Everything but the report pipe, which closes itself on exec, and the
  // descriptor passed on.
  if (plan.passed >= 0 && ::fcntl(plan.passed, F_SETFD, 0) != 0) child_give_up(plan, "fcntl");
  unsigned keep[2] = {static_cast<unsigned>(plan.report_write),
                      plan.passed >= 0 ? static_cast<unsigned>(plan.passed) : ~0U};
  if (keep[0] > keep[1]) std::swap(keep[0], keep[1]);
  unsigned from = 3;
  for (const unsigned k : keep) {
    if (k > from && ::close_range(from, k - 1, 0) != 0) child_give_up(plan, "close_range");
    if (k == ~0U) break;
    from = std::max(from, k + 1);
  }
  if (keep[1] != ~0U && ::close_range(from, ~0U, 0) != 0) child_give_up(plan, "close_range");
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_give_up(plan, "exec");
}

// Starts the child the way posix_spawn does: in scanhost's memory, on a
// stack of its own, with scanhost waiting until the child has run the
// program or ended. A fork would copy scanhost's page tables only for the
// exec to throw them away; that copy and its undoing cost as much as a
// small scan. AddressSanitizer's code would mark scanhost's memory from the
// child; a build with it forks.
pid_t child_start(ChildPlan& plan) {
#if defined(__SANITIZE_ADDRESS__)
  const pid_t pid = ::fork();
  if (pid == 0) child_run(&plan);
  return pid;
#else
  constexpr std::size_t kChildStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  const pid_t pid = ::clone(child_run, static_cast<char*>(stack) + kChildStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::munmap(stack, kChildStack);
  errno = clone_error;
  return pid;
#endif
}

// A start that failed at `what` for the errno `error_number`.
ScannerProcess spawn_failed(const std::string& what, int error_number) {
  ScannerProcess failed;
  failed.error = what + ": " + std::strerror(error_number);
  failed.error_number = error_number;
  return failed;
}

// The scanner's stack and address-space limits; the errno when scanhost's
// own cannot be read, else 0. A finite stack limit also sizes every
// thread's stack (glibc reserves it whole), which would eat the
// address-space limit; with a memory limit the stack is bounded by that
// limit alone.
int limits_choose(std::uint64_t memory_limit, rlimit& stack, rlimit& space) {
  if (::getrlimit(RLIMIT_STACK, &stack) != 0) return errno;
  if (::getrlimit(RLIMIT_AS, &space) != 0) return errno;
  stack.rlim_cur =
      memory_limit > 0 ? stack.rlim_max : std::min<rlim_t>(kScannerStackBytes, stack.rlim_max);
  if (memory_limit > 0) space.rlim_cur = std::min<rlim_t>(memory_limit, space.rlim_max);
  return 0;
}

// Starts the child with every signal held until it has reset scanhost's
// handlers; errno as the start left it.
pid_t child_start_held(ChildPlan& plan) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = child_start(plan);
  const int start_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = start_error;
  return pid;
}

// Whether the started child reached the scanner: what it reported on
// `report_read` before its exec (nothing, when the exec closed the pipe). A
// child that did not is collected here, and `stderr_read` closed.
ScannerProcess child_outcome(const std::string& program, pid_t pid, UniqueFd report_read,
                             UniqueFd stderr_read) {
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(report_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  const int read_error = errno;
  report_read.reset();
  if (n != 0) {
    stderr_read.reset();
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n < 0) return spawn_failed("read", read_error);
    if (n != static_cast<ssize_t>(sizeof failure)) return spawn_failed("fork", EPIPE);
    return spawn_failed(std::strcmp(failure.step, "exec") == 0 ? program : failure.step,
                        failure.error_number);
  }
  ScannerProcess started;
  started.pid = pid;
  started.stderr_fd = stderr_read.release();
  return started;
}

}  // namespace

ScannerLocation scanner_locate(const std::string& choice, const std::string& self_exe,
                               const char* path_env) {
  const std::string name = choice.empty() ? "bundlescout" : choice;
  std::string refused;
  ScannerLocation found;
  if (name.find('/') != std::string::npos) {
    if (candidate_runs(name, refused)) found.path = name;
  } else {
    const auto slash = self_exe.rfind('/');
    const std::string beside =
        choice.empty() && slash != std::string::npos ? self_exe.substr(0, slash + 1) + name : "";
    if (candidate_runs(beside, refused)) {
      found.path = beside;
    } else {
      found.path = path_search(name, path_env, refused);
    }
  }
  if (found.path.empty()) {
    found.error =
        refused.empty() ? "scanner not found: " + name : "scanner cannot be run: " + refused;
  }
  return found;
}

bool spawn_error_is_transient(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == EAGAIN ||
         error_number == ENOMEM;
}

std::vector<std::string> scanner_environment(const char* const* base,
                                             const ScannerSettings& settings) {
  const std::string prefix = std::string(kSpecsVariable) + "=";
  const std::string check = std::string(kCheckBinariesVariable) + "=";
  const std::string host_prefix = std::string(kHostVariable) + "=";
  const std::string profile_prefix = std::string(kHostProfileVariable) + "=";
  const std::string library_prefix = std::string(kHostLibraryPathVariable) + "=";
  // Only scanhost names a socket to serve on, and only for its own server:
  // one it inherited names none of its own.
  const std::string serve = std::string(kServeFdVariable) + "=";
  std::vector<std::string> environment;
  for (const char* const* entry = base; entry && *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0 &&
        std::strncmp(*entry, check.c_str(), check.size()) != 0 &&
        std::strncmp(*entry, host_prefix.c_str(), host_prefix.size()) != 0 &&
        std::strncmp(*entry, profile_prefix.c_str(), profile_prefix.size()) != 0 &&
        std::strncmp(*entry, library_prefix.c_str(), library_prefix.size()) != 0 &&
        std::strncmp(*entry, serve.c_str(), serve.size()) != 0)
      environment.emplace_back(*entry);
  }
  if (!settings.specs.empty()) environment.push_back(prefix + settings.specs);
  if (settings.check_binaries) environment.push_back(check + "1");
  if (!settings.host.empty()) environment.push_back(host_prefix + settings.host);
  if (!settings.host_profile.empty()) environment.push_back(profile_prefix + settings.host_profile);
  if (settings.host_library_path)
    environment.push_back(library_prefix + *settings.host_library_path);
  return environment;
}

ScannerProcess scanner_spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment,
                             std::uint64_t memory_limit, const SpawnExtras& extras) {
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<char*> argv = null_terminated(args);
  std::vector<char*> envp = null_terminated(environment);
  rlimit stack{}, space{};
  if (const int error = limits_choose(memory_limit, stack, space)) {
    return spawn_failed("getrlimit", error);
  }
  int ends[2];
  UniqueFd stderr_read, stderr_write;
  if (!extras.stderr_shared) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return spawn_failed("pipe", errno);
    stderr_read.reset(ends[0]);
    stderr_write.reset(ends[1]);
  }
  // The child reports a failure before exec here; a successful exec closes it.
  if (::pipe2(ends, O_CLOEXEC) != 0) return spawn_failed("pipe", errno);
  UniqueFd report_read(ends[0]), report_write(ends[1]);
  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.stack = stack;
  plan.space = space;
  plan.stderr_write = stderr_write.get();
  plan.report_write = report_write.get();
  plan.passed = extras.passed;
  plan.parent = ::getpid();
  const pid_t pid = child_start_held(plan);
  const int fork_error = errno;
  stderr_write.reset();
  report_write.reset();
  if (pid < 0) return spawn_failed("fork", fork_error);
  return child_outcome(program, pid, std::move(report_read), std::move(stderr_read));
}
