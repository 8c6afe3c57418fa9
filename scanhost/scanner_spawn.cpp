/*
 * Finds the scanner program and starts processes of it. The lookup yields a path, or an empty
 * string when nothing executable is found; the start takes such a path as it is and searches no
 * further. Each child gets /dev/null as input and output and a pipe as standard error, whose read
 * end goes back to the caller with the pid.
 */
#include "scanhost/scanner_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string search_path(const std::string& name, const char* path_env) {
  const std::string value = path_env && *path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing colon count as an empty last entry: "/bin:" tries /bin, then the
  // current directory.
  while (start <= value.size()) {
    const size_t end = value.find(':', start);
    std::string folder =
        value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string scanner_locate(const std::string& choice, const std::string& self_exe,
                           const char* path_env) {
  if (!choice.empty()) {
    if (choice.find('/') != std::string::npos) return is_executable_file(choice) ? choice : "";
    return search_path(choice, path_env);
  }
  // With self_exe "/opt/bin/scanhost" this tries "/opt/bin/bundlescout" before PATH.
  const auto slash = self_exe.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = self_exe.substr(0, slash + 1) + "bundlescout";
    if (is_executable_file(beside)) return beside;
  }
  return search_path("bundlescout", path_env);
}

SpawnedScanner scanner_spawn(const std::string& program, const std::vector<std::string>& args) {
  SpawnedScanner result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // Must follow the dup2, which still needs the pipe's write end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  // A child inherits the signal mask, so signals blocked here would stay blocked in the scanner.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 makes the child leader of a new process group, so a terminal's Ctrl-C does not reach
  // it directly.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  // Nothing is put in front of args, so its first element becomes the child's argv[0].
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.error = program + ": " + std::strerror(rc);
    return result;
  }
  // The caller now has to reap the pid and close the descriptor.
  result.pid = pid;
  result.stderr_fd = pipe_fds[0];
  return result;
}
