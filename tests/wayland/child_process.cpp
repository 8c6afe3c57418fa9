/*
 * Starts a child with a rebuilt environment and gathers its standard output through a pipe into
 * output_. No thread reads the pipe: wait_output, output and wait_exit move the data through
 * output_drain, so it advances only while the test calls them. stdout_fd_ becomes -1 at end of
 * file and pid_ once wait_exit has reaped the child, and the methods check these before using
 * them.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& set,
                           const std::vector<std::string>& unset, const std::string& folder) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool dropped = false;
    for (const std::string& name : unset) dropped |= text.rfind(name + "=", 0) == 0;
    for (const std::string& assignment : set) {
      // The prefix keeps the "=", so "A=1" in `set` drops an inherited "A=0" but leaves "AB=0"
      // alone.
      dropped |= text.rfind(assignment.substr(0, assignment.find('=') + 1), 0) == 0;
    }
    if (!dropped) env.push_back(text);
  }
  env.insert(env.end(), set.begin(), set.end());

  std::vector<char*> argv_c;
  for (const std::string& arg : argv) argv_c.push_back(const_cast<char*>(arg.c_str()));
  argv_c.push_back(nullptr);
  std::vector<char*> env_c;
  for (const std::string& entry : env) env_c.push_back(const_cast<char*>(entry.c_str()));
  env_c.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  // argv[0] is taken as a path, without a PATH search. On failure pid_ stays -1 and started() is
  // false.
  if (posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data()) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  stdout_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

void ChildProcess::terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

void ChildProcess::output_drain(int timeout_ms) {
  if (stdout_fd_ < 0) return;
  pollfd ready{stdout_fd_, POLLIN, 0};
  while (poll(&ready, 1, timeout_ms) > 0) {
    char chunk[4096];
    const ssize_t got = read(stdout_fd_, chunk, sizeof chunk);
    if (got <= 0) {
      close(stdout_fd_);
      stdout_fd_ = -1;
      return;
    }
    output_.append(chunk, static_cast<size_t>(got));
    // Only the first poll waits; later rounds take just what is already there.
    timeout_ms = 0;
  }
}

int ChildProcess::wait_exit(int seconds) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    // Drained on each turn, since a child blocked on a full pipe would never end.
    output_drain(0);
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The number may be reused after reaping, so the destructor must not signal it. Reading then
  // goes on until end of file, to catch output still in the pipe.
  pid_ = -1;
  while (stdout_fd_ >= 0) output_drain(1000);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM (15) gives 143.
  return 128 + WTERMSIG(status);
}

bool ChildProcess::wait_output(const std::string& needle, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output_.find(needle) == std::string::npos) {
    // The search runs before this test, so text that arrived just before end of file or the
    // deadline still counts.
    if (stdout_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    output_drain(50);
  }
  return true;
}

const std::string& ChildProcess::output() {
  output_drain(0);
  return output_;
}
